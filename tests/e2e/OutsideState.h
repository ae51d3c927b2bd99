#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace plexo::e2e {

// Every item under a folder outside the sync root: its path, type and mode, its bytes and its
// attributes (links are not followed), to compare before and after a scenario.
inline std::string outsideState(const std::filesystem::path& folder) {
    std::string out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().string();
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        out += path + " mode " + std::to_string(st.st_mode) + "\n";
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            out += std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
        }
        char names[4096];
        const ssize_t length = ::llistxattr(path.c_str(), names, sizeof names);
        for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
            char value[4096];
            const ssize_t size = ::lgetxattr(path.c_str(), names + at, value, sizeof value);
            out += std::string(names + at) + "=" + std::string(value, size > 0 ? static_cast<size_t>(size) : 0) + "\n";
        }
    }
    return out;
}

}  // namespace plexo::e2e
