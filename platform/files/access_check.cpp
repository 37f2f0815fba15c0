// Whether the process may read and write a path, asked of the file's security rather than by trying.
#include <windows.h>

#include "platform/core/log.hpp"
#include "platform/core/owned.hpp"
#include "platform/files/file_layer.hpp"
#include "platform/system/handle.hpp"

namespace qel {
namespace {

// AccessCheck rejects a descriptor without an owner and a group. Both GetFileSecurityW calls must
// ask for the same parts, or the size from the first would not fit the second.
constexpr SECURITY_INFORMATION kDescriptorParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

}  // namespace

// Succeeds if the file's security grants both reading and writing. A read-only attribute or
// another process's lock plays no part, and a path that does not exist gives FE_OTHER.
FileError pathIsReadWritable(const Path& path) {
    if (!path.isGood()) return FE_INVALID_ARGUMENT;
    DWORD size = 0;
    // With no buffer this call is expected to fail with ERROR_INSUFFICIENT_BUFFER and to store the
    // needed size.
    if (!GetFileSecurityW(path.wideValue(), kDescriptorParts, nullptr, 0, &size) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::isWritable(): GetFileSecurity() failed, error code %d",
                GetLastError());
        return FE_OTHER;
    }
    const internal::OwnedMemory<void> descriptor(memMalloc(size));
    if (!descriptor) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::isWritable(): couldn't allocate memory for the SECURITY_DESCRIPTOR structure");
        return FE_OTHER;
    }
    // Fails if the descriptor has outgrown the buffer since it was measured.
    if (!GetFileSecurityW(path.wideValue(), kDescriptorParts, descriptor.get(), size, &size)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::isWritable(): GetFileSecurity() failed, error code %d",
                GetLastError());
        return FE_OTHER;
    }

    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(),
                          TOKEN_IMPERSONATE | TOKEN_QUERY | TOKEN_DUPLICATE | STANDARD_RIGHTS_READ, &token)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::isWritable(): OpenProcessToken() failed, error code %d",
                GetLastError());
        return FE_OTHER;
    }
    const internal::OwnedHandle processToken(token);
    HANDLE duplicate = nullptr;
    // AccessCheck accepts only an impersonation token, and the process has a primary one.
    if (!DuplicateToken(processToken.get(), SecurityImpersonation, &duplicate)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::isWritable(): DuplicateToken() failed, error code %d",
                GetLastError());
        return FE_OTHER;
    }
    const internal::OwnedHandle impersonation(duplicate);

    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    // AccessCheck does not take generic bits, so they become FILE_GENERIC_READ and
    // FILE_GENERIC_WRITE first.
    MapGenericMask(&access, &mapping);
    PRIVILEGE_SET privileges;
    DWORD privilegesSize = sizeof privileges;
    DWORD granted = 0;
    BOOL allowed = FALSE;
    if (!AccessCheck(descriptor.get(), impersonation.get(), access, &mapping, &privileges, &privilegesSize,
                     &granted, &allowed)) {
        AUF_LOG(g_qelLog, auf::LL_Debug4, "qel::isWritable(): AccessCheck() failed, error code %d\n",
                GetLastError());
        return FE_OTHER;
    }
    // The return value of AccessCheck told whether the check could be made; the verdict is in
    // allowed, and a right to read alone is not enough.
    return allowed ? FE_NONE : FE_ACCESS_DENIED;
}

}  // namespace qel
