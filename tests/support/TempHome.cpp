/*
 * Creates temporary folders and points the process's home and XDG variables into one for an
 * object's lifetime. Both TempHome constructors end in enter(), which saves each old value before
 * replacing it; the destructor puts them back. The environment is shared by the whole process, so
 * overlapping homes must end in reverse order.
 */
#include "tests/support/TempHome.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace plexo::test {
namespace fs = std::filesystem;

namespace {
fs::path makeTempFolder(const std::string& prefix, fs::path base = {}) {
    if (base.empty()) {
        const char* fromEnv = std::getenv("PLEXO_TEST_TMP");
        base = fromEnv ? fromEnv : "/tmp";
    }
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy:
    // /tmp/plexo-home-XXXXXX becomes the real folder name.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    return fs::path(buf.data());
}
}  // namespace

TempHome::TempHome() : root_(makeTempFolder("plexo-home")) { enter(); }

TempHome::TempHome(const fs::path& existingRoot) : root_(existingRoot), keep_(true) { enter(); }

void TempHome::enter() {
    const std::pair<const char*, fs::path> vars[] = {
        {"HOME", home()},
        {"XDG_CONFIG_HOME", configHome()},
        {"XDG_DATA_HOME", dataHome()},
        {"XDG_CACHE_HOME", cacheHome()},
        {"XDG_RUNTIME_DIR", runtimeDir()},
        {"TMPDIR", tmpDir()},
    };
    for (const auto& [name, value] : vars) {
        // Does nothing for folders that exist, so an adopted root keeps its contents.
        fs::create_directories(value);
        const char* old = std::getenv(name);
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv(name, value.c_str(), 1);
    }
    fs::permissions(runtimeDir(), fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(home() / "Documents");
}

TempHome::~TempHome() {
    for (const auto& [name, value] : saved_) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    // Only the folder is kept; the environment has been restored in either case.
    if (keep_) return;
    // With an error code remove_all reports a failed deletion without throwing a filesystem error
    // out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

TempDir::TempDir(const std::string& prefix) : path_(makeTempFolder(prefix)) {}

TempDir::TempDir(const std::string& prefix, const fs::path& base) : path_(makeTempFolder(prefix, base)) {}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace plexo::test
