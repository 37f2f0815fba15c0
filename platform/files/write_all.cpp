/*
 * Repeats fileWrite until the whole text is taken or a call makes no progress.
 */
#include "platform/files/write_all.hpp"

#include <algorithm>
#include <climits>

#include "qel/file.hpp"

namespace qel::internal {

bool fileWriteAll(void* file, std::string_view bytes, int& failure) {
    while (!bytes.empty()) {
        // fileWrite reports its count as an int, so one call is never asked for more than an int
        // can hold.
        const auto size = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), INT_MAX));
        const int written = fileWrite(file, bytes.data(), size);
        if (written <= 0) {
            failure = written;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace qel::internal
