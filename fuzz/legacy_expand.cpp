// Compact trace records, expanded into a buffer of any size.
#include "auf/log/plain/legacy_expand.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.hpp"

using auf::internal::ExpandResult;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    // Exactly as large as asked for, so that a write past it is caught.
    std::vector<char> out(input.takeByte() * 4u + 1u);
    const std::vector<char> record(input.rest().begin(), input.rest().end());

    const ExpandResult result = auf::internal::expandTraceRecord(out, record);
    FUZZ_CHECK(result == ExpandResult::kMalformed || result == ExpandResult::kTooSmall ||
               result == ExpandResult::kDone);
    FUZZ_CHECK(std::memchr(out.data(), '\0', out.size()) != nullptr);
    return 0;
}
