// Usage: keychain_probe <timeout-ms>. Looks up an item that does not exist and prints the
// status of the call and how long it took.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/foundation/UserDefaults.h"
#include "platform/security/Keychain.h"

int main(int argc, char** argv) {
    if (argc > 1)
        platform::UserDefaults::standard().registerDefaults(
            {{"KeychainCallTimeout", platform::Value(static_cast<int64_t>(std::atol(argv[1])))}});
    platform::KeychainQuery query;
    query.service = "plexo-probe";
    query.account = "nobody";
    std::vector<uint8_t> data;
    int32_t status = platform::Keychain::copyMatching(query, &data);
    int32_t added = platform::Keychain::add(query, {1, 2, 3});
    std::printf("status %d %d\n", status, added);
    return 0;
}
