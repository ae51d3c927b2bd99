#include <cstdio>

#include "platform/foundation/ProgramArguments.h"

int main(int argc, char** argv) {
    if (auto status = platform::ProgramArguments::handle(
            argc, argv, "PlexoDriveApp.XPCService",
            "The status relay between the file manager and the application, started on demand.", PLEXO_VERSION))
        return *status;
    std::printf("PlexoDriveApp.XPCService %s\n", PLEXO_VERSION);
    return 0;
}
