#include <cstdio>

#include "platform/foundation/ProgramArguments.h"

int main(int argc, char** argv) {
    if (auto status = platform::ProgramArguments::handle(
            argc, argv, "PlexoDriveApp.SystemExtension",
            "The file-access guard: holds other programs' opens of placeholders until they are downloaded.", PLEXO_VERSION))
        return *status;
    std::printf("PlexoDriveApp.SystemExtension %s\n", PLEXO_VERSION);
    return 0;
}
