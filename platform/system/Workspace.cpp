/*
 * Opens URLs, files and installed applications by running a desktop helper as a child process and
 * turning its outcome into true or false. Each open call checks its input first and starts nothing
 * when the check fails. openURL and openFile share launch, while openApplication finds a desktop
 * entry through applicationEntry and hands its path to the launcher.
 */
#include "platform/system/Workspace.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <vector>

#include "platform/system/Subprocess.h"

namespace platform {

namespace {
constexpr const char* kOpener = "xdg-open";
constexpr const char* kLauncher = "gio";
// How long an opener may take before it is left to finish on its own.
constexpr std::chrono::milliseconds kOpenTimeout{std::chrono::seconds(10)};

// Reverse-domain identifiers only: they become a file name.
bool isIdentifier(const std::string& id) {
    // The permitted characters leave out '/', so the name stays within its folder:
    // "org.example.App" passes, "../App" does not.
    if (id.empty() || id.size() > 255 || id.front() == '.' || id.find("..") != std::string::npos) return false;
    for (char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

// The order is the order of precedence: applicationEntry takes the first hit, so a user's own
// entry hides the system's. Folders that are not absolute are dropped.
std::vector<std::filesystem::path> applicationFolders() {
    std::vector<std::filesystem::path> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome && dataHome[0] == '/') folders.emplace_back(std::filesystem::path(dataHome) / "applications");
    else if (home && home[0] == '/') folders.emplace_back(std::filesystem::path(home) / ".local/share/applications");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    // Once the last piece is handled, end equals size(), so start becomes size() + 1 and the loop
    // ends.
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') folders.emplace_back(std::filesystem::path(dir) / "applications");
        start = end + 1;
    }
    return folders;
}

bool hasScheme(const std::string& url) {
    // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    // The leading letter also keeps the argument from starting with '-', which the opener would
    // read as an option.
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        char c = url[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

bool launch(const std::string& argument) {
    Subprocess::Options options;
    options.timeout = kOpenTimeout;
    options.captureOutput = false;
    options.killOnTimeout = false;  // a slow opener is still opening
    auto result = Subprocess::run({kOpener, argument}, options);
    if (!result.started()) return false;
    // A timeout counts as success, since the opener did start; the exit status matters only when
    // it finished in time.
    return result.timedOut || result.exitStatus == 0;
}
}  // namespace

bool Workspace::openURL(const std::string& url) {
    // An embedded NUL would cut the argument short, as programs receive their arguments as C
    // strings.
    if (url.empty() || url.find('\0') != std::string::npos || !hasScheme(url)) return false;
    return launch(url);
}

bool Workspace::openFile(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec || !std::filesystem::exists(absolute, ec)) return false;
    // Absolute, so it can never be read as an option.
    return launch(absolute.string());
}

std::optional<std::string> Workspace::applicationEntry(const std::string& identifier) {
    if (!isIdentifier(identifier)) return std::nullopt;
    for (const auto& folder : applicationFolders()) {
        std::error_code ec;
        const auto entry = folder / (identifier + ".desktop");
        // With the error code overload, a folder that cannot be examined counts as having no entry
        // and the search moves on.
        if (std::filesystem::is_regular_file(entry, ec)) return entry.string();
    }
    return std::nullopt;
}

bool Workspace::openApplication(const std::string& identifier) {
    auto entry = applicationEntry(identifier);
    if (!entry) return false;
    Subprocess::Options options;
    options.timeout = kOpenTimeout;
    options.captureOutput = false;
    auto result = Subprocess::run({kLauncher, "launch", *entry}, options);
    return result.succeeded();
}

}  // namespace platform
