/*
 * Turns an errno into the error object that file calls report, and back again. fromErrno wraps the
 * POSIX error in a Cocoa one, whose code cocoaCode picks from the errno and the kind of access.
 * posixCode undoes that, so callers can still test for a precise errno.
 */
#include "platform/fs/FileError.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

int64_t cocoaCode(int err, FileAccess access) {
    const bool read = access == FileAccess::Read;
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return read ? CocoaError::FileReadNoSuchFile : CocoaError::FileNoSuchFile;
    case EACCES:
    case EPERM:
        return read ? CocoaError::FileReadNoPermission : CocoaError::FileWriteNoPermission;
    case EEXIST:
    case ENOTEMPTY:
        // Codes with no read counterpart fall back to FileReadUnknown, here and below.
        return read ? CocoaError::FileReadUnknown : CocoaError::FileWriteFileExists;
    case ENOSPC:
    case EDQUOT:
        return read ? CocoaError::FileReadUnknown : CocoaError::FileWriteOutOfSpace;
    case EROFS:
        return read ? CocoaError::FileReadUnknown : CocoaError::FileWriteVolumeReadOnly;
    case EFBIG:
        return read ? CocoaError::FileReadTooLarge : CocoaError::FileWriteUnknown;
    case EILSEQ:
        return read ? CocoaError::FileReadInvalidFileName : CocoaError::FileWriteInvalidFileName;
    default:
        return read ? CocoaError::FileReadUnknown : CocoaError::FileWriteUnknown;
    }
}

}  // namespace

Error FileError::fromErrno(int err, FileAccess access, const std::string& path) {
    Error posix = Error::fromErrno(err, path);
    if (err == ENAMETOOLONG) return posix;
    std::string what = std::strerror(err);
    std::string description = path.empty() ? what : "\xE2\x80\x9C" + path + "\xE2\x80\x9D: " + what;
    Error e(Error::kCocoaDomain, cocoaCode(err, access), {{Error::kDescriptionKey, description}});
    if (!path.empty()) e.setInfo(Error::kFilePathKey, path);
    e.setUnderlying(posix);
    return e;
}

// Looks one level down only. EACCES and EPERM share a Cocoa code, so this is how to tell them
// apart after fromErrno.
int FileError::posixCode(const Error& error) {
    if (error.domain() == Error::kPOSIXDomain) return static_cast<int>(error.code());
    if (const Error* u = error.underlying(); u && u->domain() == Error::kPOSIXDomain)
        return static_cast<int>(u->code());
    return 0;
}

}  // namespace platform
