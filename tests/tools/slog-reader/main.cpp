// slog-reader [--key PRIVATE_KEY_HEX] FILE...: prints the record texts of daily log files.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/slog-reader/SlogReader.h"

namespace {

// The caller picks the stream: stdout when help was asked for, stderr after a refusal.
void usage(FILE* to) {
    std::fprintf(to,
                 "usage: slog-reader [--key PRIVATE_KEY_HEX] FILE...\n"
                 "Prints the record texts of encrypted daily log files (.slog).\n"
                 "  --key HEX   the log server's private key, 64 hexadecimal digits (default: the test key)\n"
                 "  --help      this text\n"
                 "  --version   the program's version\n");
}

// Puts the reason on the first line, ahead of the usage text, and returns the exit status for main
// to pass on.
int refuse(const std::string& reason) {
    std::fprintf(stderr, "slog-reader: %s\n", reason.c_str());
    usage(stderr);
    return 2;
}

// Both letter cases are accepted, but a 0x prefix or a space is not.
bool isKey(const std::string& hex) {
    return hex.size() == 64 && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    std::string key = plexo::test::SlogReader::kTestServerPrivateKey;
    std::vector<std::string> files;
    // Cleared by "--", after which names such as "--key" are taken as files.
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "--help" || a == "-h")) {
            usage(stdout);
            return 0;
        } else if (options && a == "--version") {
            std::printf("slog-reader %s\n", PLEXO_VERSION);
            return 0;
        } else if (options && a == "--key") {
            if (i + 1 >= argc) return refuse("--key needs a value");
            // Stepping i here consumes the value, so the loop does not see it again as a file
            // name.
            key = argv[++i];
            if (!isKey(key)) return refuse("--key: not a private key (64 hexadecimal digits)");
        } else if (options && a.size() > 1 && a[0] == '-') {
            // A lone "-" has size 1, so it misses this branch and is listed as a file.
            return refuse("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) return refuse("no log file named");
    plexo::test::SlogReader reader(key);
    int status = 0;
    // A failing file sets status to 1 but does not stop the loop, so later files are still
    // printed.
    for (const auto& file : files) {
        std::error_code ec;
        // The error_code overload returns false on failure instead of throwing.
        if (std::filesystem::is_directory(file, ec)) {
            std::fprintf(stderr, "slog-reader: %s: is a folder, not a log file\n", file.c_str());
            status = 1;
            continue;
        }
        // An encrypted log opens with a framed record; anything else is never printed.
        if (std::filesystem::exists(file, ec) && !plexo::test::SlogReader::opensWithRecord(file)) {
            std::fprintf(stderr, "slog-reader: %s: not an encrypted log file\n", file.c_str());
            status = 1;
            continue;
        }
        // A path that does not exist skips the check above and arrives here, so its error has to
        // come from the result.
        auto result = reader.decodeFile(file);
        // Texts decoded before an error are printed even when ok is false. fwrite takes the
        // length, so a zero byte does not cut a text short.
        for (const auto& text : result.texts()) std::fwrite(text.data(), 1, text.size(), stdout);
        if (!result.ok) {
            // stdout may be buffered, so without this flush the error could appear ahead of the
            // texts that came before it.
            std::fflush(stdout);
            std::fprintf(stderr, "slog-reader: %s: %s\n", file.c_str(), result.error.c_str());
            status = 1;
        }
    }
    return status;
}
