#include <cstdio>
#include <cstring>

#include "XQLogin/Controller/XQLoginVersion.h"
#include "app/shell/AppWiring.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("PlexoDriveApp %s (XQLogin %s)\n", PLEXO_VERSION, XQLoginVersion());
            return 0;
        }
    }
    wireApplication();
    std::printf("PlexoDriveApp %s\n", PLEXO_VERSION);
    return 0;
}
