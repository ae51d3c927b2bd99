#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ProgramsOnPath.h"

namespace plexo::test {

// The desktop's opener (xdg-open on PATH) for one scope: it notes each address it is given.
class RecordingOpener {
public:
    explicit RecordingOpener(const std::filesystem::path& dir) : programs_(dir), log_(dir / "opened.txt") {
        programs_.add("xdg-open", "printf '%s\\n' \"$1\" >> '" + log_.string() + "'\n");
    }
    // The addresses opened so far, oldest first.
    std::vector<std::string> opened() const {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    ProgramsOnPath programs_;
    std::filesystem::path log_;
};

}  // namespace plexo::test
