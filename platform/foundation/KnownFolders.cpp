#include "platform/foundation/KnownFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace platform {

namespace {

// An absolute path from the environment, or empty (relative XDG values are ignored).
std::filesystem::path envPath(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v || v[0] != '/') return {};
    return std::filesystem::path(v);
}

}  // namespace

std::filesystem::path KnownFolders::home() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir) {
        return result->pw_dir;
    }
    return "/";
}

std::filesystem::path KnownFolders::applicationSupport() {
    auto p = envPath("XDG_DATA_HOME");
    return p.empty() ? home() / ".local/share" : p;
}

std::filesystem::path KnownFolders::caches() {
    auto p = envPath("XDG_CACHE_HOME");
    return p.empty() ? home() / ".cache" : p;
}

std::filesystem::path KnownFolders::preferences() {
    auto p = envPath("XDG_CONFIG_HOME");
    return p.empty() ? home() / ".config" : p;
}

std::filesystem::path KnownFolders::documents() {
    std::ifstream in(preferences() / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) {
            std::string rest = value.substr(5);
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            // "$HOME/" alone means the desktop-less setup: the home itself.
            return rest.empty() ? home() : home() / rest;
        }
        if (!value.empty() && value.front() == '/') return value;
    }
    return home() / "Documents";
}

std::filesystem::path KnownFolders::temporary() {
    auto p = envPath("TMPDIR");
    return p.empty() ? std::filesystem::path("/tmp") : p;
}

std::filesystem::path KnownFolders::trash() { return applicationSupport() / "Trash"; }

std::filesystem::path KnownFolders::path(Folder folder) {
    switch (folder) {
    case Folder::ApplicationSupport: return applicationSupport();
    case Folder::Caches: return caches();
    case Folder::Preferences: return preferences();
    case Folder::Documents: return documents();
    case Folder::Home: return home();
    case Folder::Temporary: return temporary();
    case Folder::Trash: return trash();
    }
    return home();
}

}  // namespace platform
