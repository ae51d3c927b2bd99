#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The desktop's way to the browser sign-on's callback: a desktop entry that declares this
// program the handler of the "plexodrive" URL scheme, so that the desktop starts it with the
// callback address; the running instance receives it from that second start.
class URLSchemeEntry {
public:
    static constexpr const char* kFileName = "PlexoDriveApp.desktop";
    // "x-scheme-handler/plexodrive".
    static std::string mimeType();
    // The entry's text for an executable; none when its path holds a line break.
    static std::optional<std::string> contents(const std::filesystem::path& executable);
    // <XDG data home>/applications/PlexoDriveApp.desktop.
    static std::filesystem::path path();
    // Writes (or rewrites) the entry for the bundle's executable and refreshes the desktop's
    // handler list when its tool is installed; false when the entry could not be written.
    static bool install(const std::filesystem::path& executable);
    static std::filesystem::path bundleExecutable();
};
