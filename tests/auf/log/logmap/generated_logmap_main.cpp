// Built by the logmap test together with the source that the library wrote: writes what the generated
// function returns to the file that it is given.
#include <cstdio>

#include "tests/auf/log/logmap/logmap_dump.hpp"

namespace calls::media {
const auf::logmap_t& logmap();
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::FILE* const out = std::fopen(argv[1], "wb");
    if (!out) return 3;
    const std::string dump = test::dumpLogmap(calls::media::logmap());
    const bool written = std::fwrite(dump.data(), 1, dump.size(), out) == dump.size();
    return std::fclose(out) == 0 && written ? 0 : 4;
}
