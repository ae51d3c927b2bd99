#pragma once

#include <string>

#include "platform/foundation/Error.h"

namespace platform {

// Whether a failed file call was reading or changing the file system; it picks between the
// read and the write codes of the Cocoa domain.
enum class FileAccess { Read, Write };

class FileError {
public:
    // The one place where an errno value becomes the file error callers compare against. The
    // POSIX error is kept as the underlying error; a name that is too long stays a POSIX-domain
    // error (ENAMETOOLONG) because callers test for exactly that.
    static Error fromErrno(int err, FileAccess access, const std::string& path = "");

    // The errno behind an error: the code of a POSIX-domain error, else that of its underlying
    // POSIX error; 0 when there is none.
    static int posixCode(const Error& error);
};

}  // namespace platform
