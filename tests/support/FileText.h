#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace plexo::test {

// The whole content of a file ("" when it cannot be read).
inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace plexo::test
