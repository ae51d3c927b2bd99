// A later start for the single-instance tests, as another program (after an optional
// "--uid N", which drops to that uid first):
//   <socket dir> <server uid> <argument>...   hands the arguments over; exit 0 taken, 3 not
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell/SingleInstance.h"

int main(int argc, char** argv) {
    int i = 1;
    if (argc > 2 && std::string(argv[1]) == "--uid") {
        auto uid = static_cast<uid_t>(std::atoi(argv[2]));
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) return 5;
        i = 3;
    }
    if (argc < i + 2) return 2;
    platform::PortOptions options;
    options.location.baseDirectory = argv[i];
    options.peers.uids = {static_cast<uid_t>(std::atoi(argv[i + 1]))};
    std::vector<std::string> arguments(argv + i + 2, argv + argc);
    return SingleInstance::handOver(arguments, options) ? 0 : 3;
}
