/*
 * Writes bytes to a log file, and shifts earlier files to numbered names when a new one is
 * started. The constructor splits the path into folder, base name and extension; the file is not
 * touched until open, which moves an existing one aside, creates the next and writes the header.
 * After that a caller asks for room before it writes, and decides itself whether to reopen when
 * there is none. A path without a usable name leaves named_ false, so that open fails and writes
 * are dropped.
 */
#include "auf/log/file/file_layer.hpp"

#include <utility>

#include "auf/lifecycle/log.hpp"
#include "qel/file.hpp"

namespace auf::internal {
namespace {

constexpr int kOpenMode = qel::FOM_CREATE_ALWAYS | qel::FOA_WRITEONLY;

}  // namespace

FileWriterLayer::FileWriterLayer(const qel::Path& path, std::uint64_t maxSize, int maxRotations,
                                 std::string header)
    : maxSize_(maxSize), maxRotations_(maxRotations), header_(std::move(header)), file_(qel::kInvalidFile) {
    const char* const name = qel::pathFileName(path);
    if (!name || *name == '\0') {
        AUF_LOG(g_aufLog, LL_Error, "No file name for logging: %s", qel::pathStringValue(path));
        return;
    }
    const char* const text = qel::pathStringValue(path);
    const char* const extension = qel::pathFileExt(path);
    // For "logs/calls.log" the extension is "log", so the dot before it is left out and the base
    // name becomes "calls".
    const bool dotted = extension > name && extension[-1] == '.';
    baseName_.assign(name, dotted ? extension - 1 : extension);
    extension_ = extension;
    // A folder of one character, such as "/", is kept whole, and a bare file name gives ".", the
    // current folder.
    std::string folder(text, name);
    if (folder.size() > 1) folder.pop_back();  // the separator, which appending a name puts back
    named_ = qel::pathFromFilename(directory_, folder.empty() ? "." : folder.c_str()) && numbered(0).isGood();
    if (!named_) AUF_LOG(g_aufLog, LL_Error, "No file name for logging: %s", text);
}

FileWriterLayer::~FileWriterLayer() { close(); }

qel::Path FileWriterLayer::numbered(int number) const {
    qel::Path path = directory_;
    const std::string name = number == 0 ? baseName_ : baseName_ + "-" + std::to_string(number);
    if (!qel::pathAppendComponent(path, name.c_str(), extension_.c_str())) path.reset();
    return path;
}

bool FileWriterLayer::open() {
    close();
    full_ = false;
    written_ = 0;
    if (!named_) return false;
    const qel::Path path = numbered(0);
    qel::Stat stat = {};
    if (qel::pathStat(path, stat) == qel::FE_NONE) {
        if (stat.kind != qel::kStatFile) {
            AUF_LOG(g_aufLog, LL_Error, "Not a normal file for logging: %s", path.stringValue());
            return false;
        }
        rotate();
    }
    qel::FileError error = qel::FE_NONE;
    file_ = qel::fileOpen(path, qel::FS_APPEND_FILE, kOpenMode, error);
    if (file_ == qel::kInvalidFile) {
        AUF_LOG(g_aufLog, LL_Error, "Failed to open log file %i : %s", static_cast<int>(error),
                path.stringValue());
        return false;
    }
    write(header_.data(), header_.size());
    return true;
}

void FileWriterLayer::rotate() {
    // The first gap among the numbered files stops the shift, so files beyond it stay where they are.
    int last = 1;
    while (last < maxRotations_ && qel::pathExists(numbered(last))) ++last;
    // Goes from the highest number down, so that a file has moved on before its name is taken.
    // With at most 3 rotations, and "calls.log" and "calls-1.log" there, last is 2: "calls-1.log"
    // becomes "calls-2.log", then "calls.log" becomes "calls-1.log". When the numbers are used up,
    // the oldest file is replaced.
    for (int number = last; number >= 1; --number) {
        const qel::Path from = numbered(number - 1);
        const qel::FileError error = qel::pathReplace(from, numbered(number));
        if (error != qel::FE_NONE) {
            AUF_LOG(g_aufLog, LL_Warning, "Could not rotate log file %s, error %d", from.stringValue(),
                    static_cast<int>(error));
        }
    }
    written_ = 0;
}

void FileWriterLayer::close() {
    if (file_ == qel::kInvalidFile) return;
    qel::fileClose(file_);
    file_ = qel::kInvalidFile;
}

bool FileWriterLayer::reopen() {
    close();
    return open();
}

void FileWriterLayer::flush() {
    if (isOpen()) qel::fileFlush(file_);
}

void FileWriterLayer::write(const void* data, std::size_t length) {
    if (!isOpen() || length == 0) return;
    qel::fileWrite(file_, data, static_cast<unsigned>(length));
    written_ += length;
}

bool FileWriterLayer::room(std::size_t length) {
    if (maxSize_ == 0) return true;
    // With a maximum of 100 and 90 written, 10 more bytes fit and 11 do not. After that refusal
    // full_ turns down even 1 byte, so a short line cannot slip in behind a longer one that was
    // left out.
    if (!full_ && written_ + length <= maxSize_) return true;
    full_ = true;
    return false;
}

bool FileWriterLayer::isOpen() const { return file_ != qel::kInvalidFile; }

}  // namespace auf::internal
