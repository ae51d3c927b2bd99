/*
 * Starts the enclosing application once and then idles: the path of the running executable gives
 * the helper bundle, from which the delegate derives the program to launch. Arguments that
 * ProgramArguments answers end the process before that.
 */
#include <unistd.h>

#include "helpers/autorun/AutoLauncherAppDelegate.h"
#include "platform/foundation/ProgramArguments.h"
#include "platform/system/ProcessList.h"

int main(int argc, char** argv) {
    if (auto status = platform::ProgramArguments::handle(
            argc, argv, "PlexoDriveApp.AutoRunHelper",
            "The login item that starts the application when the user signs in.", PLEXO_VERSION))
        return *status;
    AutoLauncherAppDelegate delegate;
    delegate.applicationDidFinishLaunching(
        AutoLauncherAppDelegate::bundleOfProgram(platform::ProcessList::executableOf()));
    // It never quits on its own: idle until ended from outside.
    for (;;) pause();
}
