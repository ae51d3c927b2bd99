// slog-reader [--key PRIVATE_KEY_HEX] FILE...: prints the record texts of daily log files.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/tools/slog-reader/SlogReader.h"

int main(int argc, char** argv) {
    std::string key = plexo::test::SlogReader::kTestServerPrivateKey;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--key") == 0) {
        key = argv[2];
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: slog-reader [--key PRIVATE_KEY_HEX] FILE...\n");
        return 2;
    }
    plexo::test::SlogReader reader(key);
    int status = 0;
    for (int i = first; i < argc; ++i) {
        auto result = reader.decodeFile(argv[i]);
        for (const auto& text : result.texts()) std::fwrite(text.data(), 1, text.size(), stdout);
        if (!result.ok) {
            std::fprintf(stderr, "%s: %s\n", argv[i], result.error.c_str());
            status = 1;
        }
    }
    return status;
}
