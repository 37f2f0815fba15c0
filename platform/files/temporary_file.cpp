/*
 * Writes a new text to a uniquely named file next to the target and then moves it over the target
 * in one step. The constructor creates the file, write appends to it, and commit flushes, closes
 * and replaces; the destructor deletes a file that was created but not committed. Commit does not
 * remember a failed write, so a caller commits only after its writes have returned true.
 */
#include "platform/files/temporary_file.hpp"

#include <windows.h>

#include <atomic>
#include <string>
#include <utility>

#include "platform/files/write_all.hpp"
#include "qel/file.hpp"

namespace qel::internal {
namespace {

constexpr int kNameAttempts = 100;

std::atomic<unsigned> g_temporaryCount = 0;

}  // namespace

TemporaryFile::TemporaryFile(const Path& target) : target_(target), file_(kInvalidFile) {
    const char* const targetName = target.stringValue();
    if (!targetName) return;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // The process ID separates processes and the counter separates objects within one, so a
        // target a.xml may give a.xml.4120.1.tmp.
        const std::string name = std::string(targetName) + "." + std::to_string(GetCurrentProcessId()) + "." +
                                 std::to_string(++g_temporaryCount) + ".tmp";
        if (!pathFromFilename(path_, name.c_str())) break;
        FileError error = FE_NONE;
        file_ = fileOpen(path_, FS_EXCL_FILE, FOM_CREATE_NEW | FOA_WRITEONLY, error);
        created_ = file_ != kInvalidFile;
        if (error != FE_ALREADY_EXISTS) break;  // left behind by a process with our ID
    }
}

TemporaryFile::~TemporaryFile() {
    fileClose(file_);
    if (created_ && !committed_) fileDelete(path_);
}

bool TemporaryFile::isOpen() const { return file_ != kInvalidFile; }

bool TemporaryFile::write(std::string_view bytes) { return isOpen() && fileWriteAll(file_, bytes); }

bool TemporaryFile::commit() {
    if (!isOpen() || !fileFlush(file_)) return false;
    // The member is reset along with the close, so that the destructor does not close the same
    // handle again and later writes fail.
    fileClose(std::exchange(file_, kInvalidFile));
    committed_ = pathReplace(path_, target_) == FE_NONE;
    return committed_;
}

}  // namespace qel::internal
