// Usage: keychain_probe. Looks up an item that does not exist and prints the status of the
// call; the call's time bound is the user default the caller wrote in the probe's home.
#include <cstdio>

#include "platform/security/Keychain.h"

int main() {
    platform::KeychainQuery query;
    query.service = "plexo-probe";
    query.account = "nobody";
    std::vector<uint8_t> data;
    int32_t status = platform::Keychain::copyMatching(query, &data);
    int32_t added = platform::Keychain::add(query, {1, 2, 3});
    std::printf("status %d %d\n", status, added);
    return 0;
}
