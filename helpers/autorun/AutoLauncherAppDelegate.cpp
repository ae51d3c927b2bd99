/*
 * Finds the application that encloses a login-item helper by path arithmetic alone, starts its
 * program as a separate process and then sleeps for the settle time. When the path is too short to
 * have an enclosing application, it returns at once without the sleep.
 */
#include "helpers/autorun/AutoLauncherAppDelegate.h"

#include <thread>
#include <vector>

#include "platform/system/Subprocess.h"

namespace fs = std::filesystem;

std::optional<fs::path> AutoLauncherAppDelegate::containingApplication(const fs::path& helperBundle) {
    std::vector<fs::path> parts;
    // A trailing slash yields an empty last component, dropped here so that it does not count as a
    // level. The root does count: /Applications/A.app/Contents/Library/LoginItems/H.app has seven
    // parts, and the first three remain, /Applications/A.app.
    for (const auto& part : helperBundle.lexically_normal()) {
        if (!part.empty()) parts.push_back(part);
    }
    if (parts.size() <= 4) return std::nullopt;
    fs::path app;
    for (size_t i = 0; i + 4 < parts.size(); ++i) app /= parts[i];
    return app;
}

fs::path AutoLauncherAppDelegate::applicationProgram(const fs::path& applicationBundle) {
    return applicationBundle / "Contents/MacOS" / applicationBundle.stem();
}

fs::path AutoLauncherAppDelegate::bundleOfProgram(const fs::path& program) {
    return program.parent_path().parent_path().parent_path();
}

void AutoLauncherAppDelegate::applicationDidFinishLaunching(const fs::path& helperBundle,
                                                            std::chrono::milliseconds settle) {
    auto app = containingApplication(helperBundle);
    if (!app) return;
    // Started as its own process with this environment; an application already running
    // takes the start through its single-instance hand-over.
    platform::Subprocess::launch({applicationProgram(*app).string()});
    std::this_thread::sleep_for(settle);
}
