#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/ScopedEnv.h"

namespace plexo::test {

// A folder put first on PATH for one scope: a shell script added by name here is the program
// the product finds under that name (xdg-open, gio, pkexec), instead of the system's.
class ProgramsOnPath {
public:
    explicit ProgramsOnPath(const std::filesystem::path& dir) : dir_(makeDir(dir)), path_("PATH", searchPath(dir_)) {}
    ProgramsOnPath(const ProgramsOnPath&) = delete;
    ProgramsOnPath& operator=(const ProgramsOnPath&) = delete;

    // Writes "#!/bin/sh" and body as the program name; answers its path.
    std::filesystem::path add(const std::string& name, const std::string& body) const {
        const auto program = dir_ / name;
        std::ofstream(program, std::ios::trunc) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        return program;
    }
    void remove(const std::string& name) const { std::filesystem::remove(dir_ / name); }
    const std::filesystem::path& dir() const { return dir_; }

private:
    static std::filesystem::path makeDir(const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir);
        return dir;
    }
    static std::string searchPath(const std::filesystem::path& dir) {
        const char* old = std::getenv("PATH");
        return dir.string() + ":" + (old && *old ? old : "/usr/bin:/bin");
    }

    std::filesystem::path dir_;
    ScopedEnv path_;
};

}  // namespace plexo::test
