#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/Process.h"

using plexo::test::runCommand;

namespace {
struct Deliverable {
    const char* relativePath;
    const char* name;
};

const Deliverable kPrograms[] = {
    {"MacOS/PlexoDriveApp", "PlexoDriveApp"},
    {"XPCServices/PlexoDriveApp.XPCService.xpc/Contents/MacOS/PlexoDriveApp.XPCService", "PlexoDriveApp.XPCService"},
    {"Library/SystemExtensions/PlexoDriveApp.SystemExtension", "PlexoDriveApp.SystemExtension"},
    {"Library/LoginItems/PlexoDriveApp.AutoRunHelper.app/Contents/MacOS/PlexoDriveApp.AutoRunHelper",
     "PlexoDriveApp.AutoRunHelper"},
    {"Helpers/PlexoDriveApp.FileLaunchHelper.app/Contents/MacOS/PlexoDriveApp.FileLaunchHelper",
     "PlexoDriveApp.FileLaunchHelper"},
};
}  // namespace

TEST(Deliverables, EachProgramPrintsItsNameAndVersion) {
    for (const auto& d : kPrograms) {
        std::string exe = std::string(PLEXO_BUNDLE_DIR) + "/" + d.relativePath;
        ASSERT_TRUE(std::filesystem::exists(exe)) << exe;
        std::string out;
        EXPECT_EQ(runCommand({exe, "--version"}, &out), 0) << exe;
        EXPECT_NE(out.find(std::string(d.name) + " " + PLEXO_VERSION), std::string::npos) << out;
    }
}

TEST(Deliverables, EachProgramAnswersHelpAndRefusesUnknownArguments) {
    for (const auto& d : kPrograms) {
        std::string exe = std::string(PLEXO_BUNDLE_DIR) + "/" + d.relativePath;
        std::string out;
        EXPECT_EQ(runCommand({exe, "--help"}, &out), 0) << exe;
        // The usage line starts with the two every program takes; a program's own options follow.
        const std::string usage = std::string("usage: ") + d.name + " [--help] [--version]";
        EXPECT_EQ(out.rfind(usage, 0), 0u) << out;
        EXPECT_TRUE(out.size() > usage.size() && (out[usage.size()] == '\n' || out[usage.size()] == ' ')) << out;
        EXPECT_GT(out.size(), out.find('\n') + 10) << "no line on what the program is for: " << out;
        for (const char* arg : {"--frobnicate", "stray"}) {
            EXPECT_EQ(runCommand({exe, arg}, &out), 2) << exe << " " << arg;
            EXPECT_NE(out.find(std::string(d.name) + ": unknown"), std::string::npos) << out;
        }
    }
}

TEST(Deliverables, LoginLibraryIsASharedLibraryInFrameworks) {
    EXPECT_TRUE(std::filesystem::exists(std::string(PLEXO_BUNDLE_DIR) + "/Frameworks/libXQLogin.so"));
    std::string out;
    runCommand({std::string(PLEXO_BUNDLE_DIR) + "/MacOS/PlexoDriveApp", "--version"}, &out);
    EXPECT_NE(out.find("XQLogin"), std::string::npos) << out;
}
