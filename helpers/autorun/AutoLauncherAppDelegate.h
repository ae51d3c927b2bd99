#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

// The login item: at login it opens the application whose bundle holds it, four path
// components above its own bundle (Contents/Library/LoginItems/<helper>.app), once.
class AutoLauncherAppDelegate {
public:
    static constexpr std::chrono::milliseconds kSettleTime{2000};

    // The enclosing application bundle of a helper bundle; none with 4 components or fewer.
    static std::optional<std::filesystem::path> containingApplication(const std::filesystem::path& helperBundle);
    // The program of an application bundle: Contents/MacOS/<bundle name without ".app">.
    static std::filesystem::path applicationProgram(const std::filesystem::path& applicationBundle);
    // The helper bundle of a program at <helper>.app/Contents/MacOS/<program>.
    static std::filesystem::path bundleOfProgram(const std::filesystem::path& program);

    // Opens the containing application (no wait for it, failures go unnoticed), then sleeps.
    void applicationDidFinishLaunching(const std::filesystem::path& helperBundle,
                                       std::chrono::milliseconds settle = kSettleTime);
    void applicationWillTerminate() {}
    bool applicationSupportsSecureRestorableState() const { return true; }
};
