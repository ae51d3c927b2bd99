// Second process for the defaults tests.
//   probe <domain> get <key>            prints the value (or "<none>")
//   probe <domain> set <key> <text>     sets a string and synchronizes
//   probe <domain> set-later <key> <text>  sets a string and exits without synchronizing
#include <cstdio>
#include <string>

#include "platform/foundation/UserDefaults.h"

// Kept until exit on purpose: for set-later only the exit handler writes the change.
static platform::UserDefaults* gDefaults = nullptr;

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    std::string mode = argv[2];
    std::string key = argv[3];
    if (mode == "get") {
        platform::UserDefaults defaults(argv[1]);
        auto v = defaults.objectForKey(key);
        std::printf("%s\n", v ? v->debugDescription().c_str() : "<none>");
        return 0;
    }
    if ((mode == "set" || mode == "set-later") && argc >= 5) {
        gDefaults = new platform::UserDefaults(argv[1]);
        gDefaults->setString(key, argv[4]);
        if (mode == "set") return gDefaults->synchronize() ? 0 : 1;
        return 0;
    }
    return 2;
}
