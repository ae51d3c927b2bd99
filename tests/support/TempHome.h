#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace plexo::test {

// A private home for one test: HOME, the XDG folders, XDG_RUNTIME_DIR and TMPDIR all point
// inside one temporary folder, which is removed (and the old environment restored) afterwards.
class TempHome {
public:
    TempHome();
    // Adopts an existing root (made when missing) and keeps it afterwards: a later process can
    // take up the same home.
    explicit TempHome(const std::filesystem::path& existingRoot);
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path configHome() const { return root_ / "home/.config"; }
    std::filesystem::path dataHome() const { return root_ / "home/.local/share"; }
    std::filesystem::path cacheHome() const { return root_ / "home/.cache"; }
    std::filesystem::path runtimeDir() const { return root_ / "run"; }
    std::filesystem::path tmpDir() const { return root_ / "tmp"; }

private:
    void enter();
    std::filesystem::path root_;
    bool keep_ = false;
    std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh, empty temporary folder removed at destruction.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "plexo-test");
    // In another base folder (for example "/tmp", where socket paths stay short).
    TempDir(const std::string& prefix, const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace plexo::test
