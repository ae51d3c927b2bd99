/*
 * Maps a service name to the path of its Unix-domain socket and looks after the folder around it.
 * directory() picks the folder and socketPath() adds the checked name; prepareDirectory() creates
 * or adjusts the folder, while isOwnedSocket() inspects what exists and changes nothing.
 */
#include "platform/ipc/ServiceLocation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace fs = std::filesystem;

namespace {
Error invalid(const std::string& why) {
    return Error(Error::kPOSIXDomain, EINVAL, {{Error::kDescriptionKey, why}});
}
}  // namespace

bool ServiceLocation::isOwnedSocket(const fs::path& socket, uid_t owner, std::string* reason) {
    auto refuse = [&](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    struct stat st{};
    const auto dir = socket.parent_path();
    // lstat looks at the link itself, so a symbolic link in the folder's place is refused even
    // when its target is a folder.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return refuse(dir.string() + " is no folder");
    if (st.st_uid != owner) return refuse(dir.string() + " has another owner");
    // Whoever can write to the folder can swap the socket inside it, so the socket's own owner
    // would prove little without this.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refuse(dir.string() + " is writable by others");
    if (::lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return refuse(socket.string() + " is no socket");
    if (st.st_uid != owner) return refuse(socket.string() + " has another owner");
    return true;
}

bool ServiceLocation::isValidName(const std::string& name) {
    // The name becomes a file name, so its length is limited and a leading dot, which would hide
    // the file, is refused.
    if (name.empty() || name.size() > 80 || name.front() == '.') return false;
    for (char c : name) {
        // A slash is not in the set, so a name cannot lead out of the folder. Bytes of non-ASCII
        // characters fall outside the ranges too.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<fs::path> ServiceLocation::directory(Error* error) const {
    // An explicit folder wins over the scope, and the environment is read only when neither
    // decides.
    if (!baseDirectory.empty()) return baseDirectory;
    if (scope == Scope::System) return fs::path("/run/plexodrive");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative folder would depend on the working directory, and two processes could then look
    // for the same service in different places.
    if (!runtime || !*runtime || runtime[0] != '/') {
        if (error) *error = invalid("XDG_RUNTIME_DIR is not set to an absolute folder");
        return std::nullopt;
    }
    return fs::path(runtime) / "plexodrive";
}

std::optional<fs::path> ServiceLocation::socketPath(const std::string& name, Error* error) const {
    if (!isValidName(name)) {
        if (error) *error = invalid("not an acceptable service name: \"" + name + "\"");
        return std::nullopt;
    }
    auto dir = directory(error);
    if (!dir) return std::nullopt;
    // The fixed system folder has 15 characters; with a slash, an 80-character name and the suffix
    // that makes 101, which fits. A longer base folder leaves less room for the name.
    fs::path path = *dir / (name + ".sock");
    // sun_path holds 108 bytes including the terminating zero.
    if (path.native().size() >= 108) {
        if (error) *error = Error::fromErrno(ENAMETOOLONG, path.string());
        return std::nullopt;
    }
    return path;
}

bool ServiceLocation::prepareDirectory(bool openToOthers, Error* error) const {
    auto dir = directory(error);
    if (!dir) return false;
    mode_t mode = openToOthers ? 0755 : 0700;
    // Creates one level only, so the parent must exist. EEXIST is no failure yet: the checks below
    // decide whether what is there will do.
    if (::mkdir(dir->c_str(), mode) != 0 && errno != EEXIST) {
        if (error) *error = Error::fromErrno(errno, dir->string());
        return false;
    }
    struct stat st{};
    if (::lstat(dir->c_str(), &st) != 0) {
        if (error) *error = Error::fromErrno(errno, dir->string());
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (error) *error = Error::fromErrno(ENOTDIR, dir->string());
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        if (error) *error = Error::fromErrno(EPERM, dir->string()).setInfo(Error::kDescriptionKey,
                                                                          "socket folder owned by another user");
        return false;
    }
    // The umask may have taken bits from mkdir, or the folder may date from another mode. With
    // umask 077 a wanted 0755 comes out as 0700, and chmod puts it right.
    if ((st.st_mode & 07777) != mode && ::chmod(dir->c_str(), mode) != 0) {
        if (error) *error = Error::fromErrno(errno, dir->string());
        return false;
    }
    return true;
}

}  // namespace platform
