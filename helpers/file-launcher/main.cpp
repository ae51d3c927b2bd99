#include <cstdio>

#include "platform/foundation/ProgramArguments.h"

int main(int argc, char** argv) {
    if (auto status = platform::ProgramArguments::handle(
            argc, argv, "PlexoDriveApp.FileLaunchHelper",
            "Opens a synced file with the program chosen for it.", PLEXO_VERSION))
        return *status;
    std::printf("PlexoDriveApp.FileLaunchHelper %s\n", PLEXO_VERSION);
    return 0;
}
