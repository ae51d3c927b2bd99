/*
 * Checks how the well-known folders are derived from environment variables and from the
 * user-dirs.dirs file. Each test first builds a temporary home, then compares the answers with
 * that home's paths. The variables are changed between calls in one process, so an answer
 * remembered from an earlier call would fail the comparison.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/foundation/KnownFolders.h"
#include "tests/support/TempHome.h"

using namespace platform;
namespace fs = std::filesystem;

TEST(KnownFolders, FollowTheXdgVariablesAtEachCall) {
    plexo::test::TempHome home;
    EXPECT_EQ(KnownFolders::home(), home.home());
    EXPECT_EQ(KnownFolders::applicationSupport(), home.dataHome());
    EXPECT_EQ(KnownFolders::caches(), home.cacheHome());
    EXPECT_EQ(KnownFolders::preferences(), home.configHome());
    EXPECT_EQ(KnownFolders::temporary(), home.tmpDir());
    // The trash has no variable of its own; it is expected to follow the data folder, here and in
    // the defaults below.
    EXPECT_EQ(KnownFolders::trash(), home.dataHome() / "Trash");
    EXPECT_EQ(KnownFolders::documents(), home.home() / "Documents");
    EXPECT_EQ(KnownFolders::path(KnownFolders::Folder::Caches), home.cacheHome());

    // Without the XDG variables (or with relative ones) the home-based defaults apply.
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(KnownFolders::applicationSupport(), home.home() / ".local/share");
    // A relative value counts as unset: "relative/cache" is ignored and .cache under the home is
    // used.
    EXPECT_EQ(KnownFolders::caches(), home.home() / ".cache");
    EXPECT_EQ(KnownFolders::preferences(), home.home() / ".config");
    EXPECT_EQ(KnownFolders::temporary(), fs::path("/tmp"));
    EXPECT_EQ(KnownFolders::trash(), home.home() / ".local/share/Trash");

    // A second home takes effect at once.
    plexo::test::TempHome other;
    // The first home still exists here, so the answer must come from the latest environment.
    EXPECT_EQ(KnownFolders::home(), other.home());
    EXPECT_EQ(KnownFolders::preferences(), other.configHome());
}

TEST(KnownFolders, DocumentsComeFromUserDirs) {
    plexo::test::TempHome home;
    struct Case {
        std::string line;
        fs::path expected;
    };
    // The cases cover $HOME expansion, leading blanks with an absolute path, and a file with no
    // documents entry, which falls back to Documents under the home.
    std::vector<Case> cases = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", home.home() / "Dokumente"},
        {"  XDG_DOCUMENTS_DIR=\"/srv/docs\"", fs::path("/srv/docs")},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", home.home() / "Documents"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The temporary stream closes at the end of this statement, so the line is on disk before
        // documents() reads it. Opening it again truncates the file, so no case sees the previous
        // one's entry.
        std::ofstream(home.configHome() / "user-dirs.dirs") << "# written by a test\n" << c.line << "\n";
        EXPECT_EQ(KnownFolders::documents(), c.expected);
    }
}
