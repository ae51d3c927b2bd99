#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace plexo::test {

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder on another file system than the temporary folders (tmpfs at /dev/shm), or the
// empty text when there is none here.
inline std::string otherFileSystemFolder(const std::string& reference) {
    struct stat a, b;
    if (::stat("/dev/shm", &b) != 0 || ::stat(reference.c_str(), &a) != 0 || a.st_dev == b.st_dev) return "";
    if (::access("/dev/shm", W_OK) != 0) return "";
    return "/dev/shm";
}

}  // namespace plexo::test
