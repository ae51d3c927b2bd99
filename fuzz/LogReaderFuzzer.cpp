// The decoder of the encrypted daily log files (framed, enciphered, deflated records).
#include <vector>

#include "fuzz/FuzzInput.h"
#include "tests/tools/slog-reader/SlogReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const plexo::test::SlogReader reader;
    reader.decode(std::vector<uint8_t>(data, data + size));
    return 0;
}
