#pragma once

#include <optional>
#include <string>

namespace platform {

// Hands URLs and files to the desktop: runs the opener program (xdg-open, found on PATH) with
// the URL or path as its one argument, never through a shell.
class Workspace {
public:
    // A URL with a scheme ("https://…", "mailto:…"). False for anything else, when the opener
    // cannot be started or when it exits with a failure.
    static bool openURL(const std::string& url);
    // An existing file or folder; a relative path is made absolute first.
    static bool openFile(const std::string& path);

    // An installed application by its identifier: the desktop entry "<identifier>.desktop" in
    // the "applications" folder of $XDG_DATA_HOME or of one of $XDG_DATA_DIRS, started as
    // "gio launch <entry>" (gio found on PATH). False when there is no such entry or the
    // launcher fails.
    static bool openApplication(const std::string& identifier);
    static std::optional<std::string> applicationEntry(const std::string& identifier);
};

}  // namespace platform
