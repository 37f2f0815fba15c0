// Lines of logmap files; each line that reads is written again and reads back the same.
#include "auf/log/logmap/logmap_text.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auf/log/appender.hpp"
#include "auf/log/logmap.hpp"
#include "fuzz/fuzz_input.hpp"

namespace logmap = auf::internal::logmap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    constexpr unsigned kFlags[] = {0, auf::kLogmapSourceFiles, auf::kLogmapSourceLines, auf::kLogmapAll};
    // A byte of 6 picks index 2, the source lines alone. The same flags serve both reads and the
    // write, as the round trip compares like with like.
    const unsigned flags = kFlags[input.takeByte() % std::size(kFlags)];
    const std::string_view line = input.rest();

    unsigned key = 0;
    auf::LogInfo info;
    // Null means that the line was read; anything else ends the run, since there is nothing to
    // write back.
    if (logmap::parseLine(line, flags, key, info) != nullptr) return 0;

    std::string written;
    logmap::appendLine(written, key, info, flags);
    unsigned keyAgain = 0;
    auf::LogInfo infoAgain;
    FUZZ_CHECK(logmap::parseLine(written, flags, keyAgain, infoAgain) == nullptr);
    FUZZ_CHECK(keyAgain == key && infoAgain.format == info.format);
    // Measured against what these flags let through to the written line, not against
    // `info.locations` itself, while key and format must come back unchanged.
    FUZZ_CHECK(infoAgain.locations == logmap::writtenLocations(info, flags));
    return 0;
}
