#include <cstdio>

#include "platform/foundation/ProgramArguments.h"

int main(int argc, char** argv) {
    if (auto status = platform::ProgramArguments::handle(
            argc, argv, "PlexoDriveApp.AutoRunHelper",
            "The login item that starts the application when the user signs in.", PLEXO_VERSION))
        return *status;
    std::printf("PlexoDriveApp.AutoRunHelper %s\n", PLEXO_VERSION);
    return 0;
}
