#include <cstdio>
#include <string>

#include "XQLogin/Controller/XQLoginVersion.h"
#include "app/shell/AppWiring.h"
#include "platform/foundation/ProgramArguments.h"

int main(int argc, char** argv) {
    if (auto status = platform::ProgramArguments::handle(
            argc, argv, "PlexoDriveApp",
            "The menu-bar application that keeps a local sync root and the drive in step.",
            std::string(PLEXO_VERSION) + " (XQLogin " + XQLoginVersion() + ")"))
        return *status;
    wireApplication();
    std::printf("PlexoDriveApp %s\n", PLEXO_VERSION);
    return 0;
}
