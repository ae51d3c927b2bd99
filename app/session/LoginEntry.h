#pragma once

#include <cstdint>
#include <string>

// One signed-in client of the account, as the session list shows it. The client key is the
// push client key of that client.
struct LoginEntry {
    std::string clientKey;
    std::string clientIp;
    int64_t loginDate = 0;
};
