#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace platform {

// The arguments every bundle program answers before it starts: --help (usage and what the
// program is for), --version, and a refusal of anything else it does not take.
class ProgramArguments {
public:
    // An exit status when the program should end now; none when it should go on.
    static std::optional<int> handle(int argc, char** argv, const char* name, const char* purpose,
                                     const std::string& version) {
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "--help" || a == "-h") {
                std::printf("usage: %s [--help] [--version]\n%s\n", name, purpose);
                return 0;
            }
            if (a == "--version") {
                std::printf("%s %s\n", name, version.c_str());
                return 0;
            }
            std::fprintf(stderr, "%s: unknown %s %s\nusage: %s [--help] [--version]\n", name,
                         a.rfind("-", 0) == 0 ? "option" : "argument", a.c_str(), name);
            return 2;
        }
        return std::nullopt;
    }
};

}  // namespace platform
