// Another program for the guard's tests. Modes (after an optional "--uid N", which drops to
// that uid first):
//   send <socket dir> <service> <text>   sends message 100; exit 0 taken, 3 refused, 4 other error
//   open <path> r|w                      opens and reads; prints the bytes read, exit 0, or errno
//   keep-opening <path> <ms>             opens the file again and again for ms; prints how many
//                                        opens succeeded, exit 0 when none did, else 1
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/shared/core/SystemExtensionNames.h"
#include "platform/ipc/Connection.h"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
    int i = 1;
    if (argc > 2 && std::string(argv[1]) == "--uid") {
        auto uid = static_cast<uid_t>(std::atoi(argv[2]));
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) return 5;
        i = 3;
    }
    std::string mode = i < argc ? argv[i] : "";
    if (mode == "send" && argc == i + 4) {
        platform::ConnectionOptions options;
        options.location.scope = platform::ServiceLocation::Scope::System;
        options.location.baseDirectory = argv[i + 1];
        options.server.uids = {0};
        options.reconnects = false;
        auto connection = platform::Connection::toService(argv[i + 2], options, platform::Queue::create("peer"));
        platform::Error error;
        auto reply = connection->sendSync(
            platform::Message::call(std::string(sysext_names::kSendMessageMethod),
                                    {platform::IpcValue::string(argv[i + 3]), platform::IpcValue::integer(100)}),
            3s, &error);
        if (reply) return 0;
        std::fprintf(stderr, "%s\n", error.description().c_str());
        // The connection's state follows the close on its reader thread: the error says it now.
        return error.code() == platform::IpcError::Invalid || connection->isInvalidated() ? 3 : 4;
    }
    if (mode == "open" && argc == i + 3) {
        bool write = std::string(argv[i + 2]) == "w";
        int fd = ::open(argv[i + 1], write ? (O_WRONLY | O_APPEND) : O_RDONLY);
        if (fd < 0) {
            int e = errno;
            std::printf("%s\n", std::strerror(e));
            return e;
        }
        char buffer[64];
        ssize_t n = write ? 0 : ::read(fd, buffer, sizeof buffer);
        std::printf("%zd\n", n);
        ::close(fd);
        return 0;
    }
    if (mode == "keep-opening" && argc == i + 3) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[i + 2]));
        long succeeded = 0;
        while (std::chrono::steady_clock::now() < end) {
            int fd = ::open(argv[i + 1], O_RDONLY);
            if (fd >= 0) {
                ++succeeded;
                ::close(fd);
            }
        }
        std::printf("%ld\n", succeeded);
        return succeeded == 0 ? 0 : 1;
    }
    std::fprintf(stderr,
                 "usage: GuardTestPeer [--uid N] send <dir> <service> <text> | open <path> r|w | "
                 "keep-opening <path> <ms>\n");
    return 2;
}
