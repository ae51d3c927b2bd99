#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/Process.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

using namespace plexo::test;


TEST(Install, InstalledProgramsFindTheirLibrariesInTheInstalledTree) {
    TempDir dest("plexo-install");
    std::string out;
    {
        ScopedEnv destdir("DESTDIR", dest.path().string());
        ASSERT_EQ(runCommand({"cmake", "--install", PLEXO_BUILD_DIR, "--prefix", "/opt/plexodrive"}, &out), 0) << out;
    }
    // The whole tree moves elsewhere: every path it holds is relative to the program.
    const std::filesystem::path root = dest.path() / "moved";
    std::filesystem::rename(dest.path() / "opt", root);
    const std::string app = (root / "plexodrive/PlexoDriveApp.app/Contents/MacOS/PlexoDriveApp").string();

    ASSERT_EQ(runCommand({"readelf", "-d", app}, &out), 0) << out;
    EXPECT_NE(out.find("[$ORIGIN/../Frameworks]"), std::string::npos) << out;
    EXPECT_EQ(out.find(PLEXO_BUILD_DIR), std::string::npos) << out;
    {
        ScopedEnv debug("LD_DEBUG", "libs");
        ASSERT_EQ(runCommand({app, "--version"}, &out), 0) << out;
    }
    EXPECT_NE(out.find(std::string("PlexoDriveApp ") + PLEXO_VERSION + " (XQLogin"), std::string::npos) << out;
    EXPECT_NE(out.find("calling init: " + (root / "plexodrive/PlexoDriveApp.app/Contents/MacOS/../Frameworks/libXQLogin.so").string()),
              std::string::npos)
        << out;

    // With the build tree out of sight (an empty file system over it, in a private mount
    // namespace), the installed program still runs.
    if (::geteuid() != 0 || findProgram("unshare").empty()) GTEST_SKIP() << "needs root and unshare to hide the build tree";
    const std::string script = "mount -t tmpfs none \"$1\" && exec \"$2\" --version";
    ASSERT_EQ(runCommand({"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", PLEXO_BUILD_DIR, app}, &out), 0)
        << out;
    EXPECT_NE(out.find(std::string("PlexoDriveApp ") + PLEXO_VERSION), std::string::npos) << out;
}
