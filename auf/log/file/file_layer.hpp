// A log file that is moved aside when it is full, as the last stage of a log appender.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "auf/log/file/writer_layer.hpp"
#include "qel/path.hpp"

namespace auf::internal {

// Writes "calls.log" and keeps earlier files as "calls-1.log" (the newest) to "calls-R.log", R being the most
// rotations. Opening moves an existing file aside first, so each open starts an empty file.
class FileWriterLayer final : public LogWriterLayer {
public:
    // `header` starts every file, and counts towards its size. A maximum size of 0 means no limit.
    FileWriterLayer(const qel::Path& path, std::uint64_t maxSize, int maxRotations, std::string header = {});
    ~FileWriterLayer() override;
    FileWriterLayer(const FileWriterLayer&) = delete;
    FileWriterLayer& operator=(const FileWriterLayer&) = delete;

    bool open() override;
    void close() override;
    void flush() override;
    void write(const void* data, std::size_t length) override;
    // Once it has said no, it says no until the next open.
    bool room(std::size_t length) override;
    bool isOpen() const override;

    // Closes the file and starts the next one.
    bool reopen();

    int maxRotations() const { return maxRotations_; }

private:
    // Number 0 is the file itself.
    qel::Path numbered(int number) const;
    void rotate();

    qel::Path directory_;
    std::string baseName_;
    std::string extension_;
    bool named_ = false;
    const std::uint64_t maxSize_;
    const int maxRotations_;
    const std::string header_;
    void* file_;
    std::uint64_t written_ = 0;
    bool full_ = false;
};

}  // namespace auf::internal
