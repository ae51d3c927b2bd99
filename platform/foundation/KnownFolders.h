#pragma once

#include <filesystem>

namespace platform {

// The user's well-known folders on the XDG layout. Every call reads the environment afresh
// (HOME, XDG_*, TMPDIR), so a process (or a test) that changes them sees the change at once.
class KnownFolders {
public:
    enum class Folder { ApplicationSupport, Caches, Preferences, Documents, Home, Temporary, Trash };

    static std::filesystem::path path(Folder folder);

    static std::filesystem::path home();
    // $XDG_DATA_HOME, else ~/.local/share.
    static std::filesystem::path applicationSupport();
    // $XDG_CACHE_HOME, else ~/.cache.
    static std::filesystem::path caches();
    // $XDG_CONFIG_HOME, else ~/.config.
    static std::filesystem::path preferences();
    // XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents.
    static std::filesystem::path documents();
    // $TMPDIR, else /tmp.
    static std::filesystem::path temporary();
    // The freedesktop trash of the home volume: <data home>/Trash (files/ and info/ inside).
    static std::filesystem::path trash();
};

}  // namespace platform
