// Replacing a whole file so that a crash leaves either the old text or the new one, never half of either.
#pragma once

#include <string_view>

#include "qel/path.hpp"

namespace qel::internal {

// A file of this process's own beside `target`, which goes again unless it is committed.
class TemporaryFile {
public:
    explicit TemporaryFile(const Path& target);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool isOpen() const;
    bool write(std::string_view bytes);

    // Puts the whole file in the place of the target, or leaves the target as it was.
    bool commit();

private:
    Path target_;
    Path path_;
    void* file_;
    bool created_ = false;
    bool committed_ = false;
};

}  // namespace qel::internal
