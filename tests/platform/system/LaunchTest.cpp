#include <gtest/gtest.h>

#include "tests/support/ScopedEnv.h"
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/system/PrivilegedRunner.h"
#include "platform/system/Subprocess.h"
#include "platform/system/Workspace.h"
#include "tests/support/TempHome.h"

using platform::PrivilegedRunner;
using platform::Subprocess;
using platform::Workspace;
namespace fs = std::filesystem;

namespace {

using plexo::test::ScopedEnv;

// A folder put first on PATH holding fake programs that record their arguments (one per NUL)
// into a file and then print a line, sleep and exit as the environment says.
class FakePrograms {
public:
    FakePrograms()
        : dir_("plexo-fakes"),
          path_("PATH", dir_.path().string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")),
          record_("PLEXO_FAKE_RECORD", (dir_.path() / "argv").string()) {}

    void add(const std::string& name) {
        const fs::path p = dir_.path() / name;
        std::ofstream(p) << "#!/bin/sh\n"
                            ": > \"$PLEXO_FAKE_RECORD\"\n"
                            "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$PLEXO_FAKE_RECORD\"; done\n"
                            "echo \"fake $(basename \"$0\") ran\"\n"
                            "[ -n \"$PLEXO_FAKE_SLEEP\" ] && sleep \"$PLEXO_FAKE_SLEEP\"\n"
                            "exit ${PLEXO_FAKE_EXIT:-0}\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    // The recorded arguments, or nothing when the fake did not run.
    std::optional<std::vector<std::string>> recorded() const {
        std::ifstream in(dir_.path() / "argv", std::ios::binary);
        if (!in) return std::nullopt;
        std::vector<std::string> args;
        std::string arg;
        while (std::getline(in, arg, '\0')) args.push_back(arg);
        return args;
    }
    void clear() { fs::remove(dir_.path() / "argv"); }
    const fs::path& dir() const { return dir_.path(); }

private:
    plexo::test::TempDir dir_;
    ScopedEnv path_;
    ScopedEnv record_;
};

// Texts a shell would act on; they must arrive as they are.
std::vector<std::string> hostileArguments(const fs::path& dir) {
    const std::string canary = (dir / "pwned").string();
    return {"two words", "$(touch " + canary + ")", "`touch " + canary + "`", "; touch " + canary, "a|b&c>d<e",
            "'single' \"double\"", "*", "$HOME", "back\\slash", ""};
}

}  // namespace

TEST(Workspace, OpensUrlsWithTheOpenerUntouched) {
    FakePrograms fakes;
    fakes.add("xdg-open");
    for (const std::string& hostile : hostileArguments(fakes.dir())) {
        const std::string url = "https://example.com/path?q=" + hostile;
        fakes.clear();
        ASSERT_TRUE(Workspace::openURL(url)) << url;
        EXPECT_EQ(fakes.recorded(), std::vector<std::string>{url});
    }
    fakes.clear();
    EXPECT_TRUE(Workspace::openURL("mailto:someone@example.com"));
    EXPECT_FALSE(fs::exists(fakes.dir() / "pwned"));

    // Not a URL: the opener is not even started.
    for (const char* bad : {"", "no scheme", "--help", ":empty", "1http://x", "file name.txt"}) {
        fakes.clear();
        EXPECT_FALSE(Workspace::openURL(bad)) << bad;
        EXPECT_FALSE(fakes.recorded()) << bad;
    }
}

TEST(Workspace, OpensFilesByAbsolutePath) {
    FakePrograms fakes;
    fakes.add("xdg-open");
    const fs::path file = fakes.dir() / "a file; $(touch pwned).txt";
    std::ofstream(file) << "x";
    ASSERT_TRUE(Workspace::openFile(file.string()));
    EXPECT_EQ(fakes.recorded(), std::vector<std::string>{file.string()});

    // A relative path (even one that looks like an option) becomes absolute.
    const fs::path cwd = fs::current_path();
    fs::current_path(fakes.dir());
    std::ofstream("-rf") << "x";
    fakes.clear();
    bool opened = Workspace::openFile("-rf");
    fs::current_path(cwd);
    ASSERT_TRUE(opened);
    EXPECT_EQ(fakes.recorded(), std::vector<std::string>{(fakes.dir() / "-rf").string()});

    fakes.clear();
    EXPECT_FALSE(Workspace::openFile((fakes.dir() / "missing").string()));
    EXPECT_FALSE(fakes.recorded());

    // A failing or missing opener is a failure.
    ScopedEnv failing("PLEXO_FAKE_EXIT", "4");
    EXPECT_FALSE(Workspace::openFile(file.string()));
    fs::remove(fakes.dir() / "xdg-open");
    ScopedEnv noOpener("PATH", fakes.dir().string());
    EXPECT_FALSE(Workspace::openURL("https://example.com"));
}

TEST(Workspace, OpensAnInstalledApplicationByItsIdentifier) {
    FakePrograms fakes;
    fakes.add("gio");
    plexo::test::TempHome home;
    ScopedEnv dirs("XDG_DATA_DIRS", (home.root() / "system").string() + ":/nonexistent");
    EXPECT_FALSE(Workspace::applicationEntry("com.example.newer"));
    EXPECT_FALSE(Workspace::openApplication("com.example.newer"));
    EXPECT_FALSE(fakes.recorded());

    // Found in the system folders, and the user's own entry comes first.
    const fs::path system = home.root() / "system/applications/com.example.newer.desktop";
    fs::create_directories(system.parent_path());
    std::ofstream(system) << "[Desktop Entry]\nType=Application\nExec=/bin/true\n";
    EXPECT_EQ(Workspace::applicationEntry("com.example.newer"), system.string());
    const fs::path own = home.dataHome() / "applications/com.example.newer.desktop";
    fs::create_directories(own.parent_path());
    fs::copy_file(system, own);
    ASSERT_TRUE(Workspace::openApplication("com.example.newer"));
    EXPECT_EQ(fakes.recorded(), (std::vector<std::string>{"launch", own.string()}));

    // Identifiers are file names of one folder only.
    for (const char* bad : {"", "../applications/com.example.newer", "a/b", ".hidden", "x..y", "sp ace"})
        EXPECT_FALSE(Workspace::applicationEntry(bad)) << bad;
    ScopedEnv failing("PLEXO_FAKE_EXIT", "1");
    EXPECT_FALSE(Workspace::openApplication("com.example.newer"));
}

TEST(PrivilegedRunner, PassesProgramAndArgumentsToTheLauncher) {
    FakePrograms fakes;
    fakes.add("pkexec");
    const auto args = hostileArguments(fakes.dir());
    auto result = PrivilegedRunner::run("/usr/sbin/installer", args);
    ASSERT_TRUE(result.launched);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "fake pkexec ran\n");
    std::vector<std::string> expected{"/usr/sbin/installer"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(fakes.recorded(), expected);
    EXPECT_FALSE(fs::exists(fakes.dir() / "pwned"));
}

TEST(PrivilegedRunner, ReportsExitStatusMissingLauncherAndTimeout) {
    FakePrograms fakes;
    fakes.add("pkexec");
    {
        ScopedEnv declined("PLEXO_FAKE_EXIT", "126");
        auto result = PrivilegedRunner::run("/bin/true", {});
        EXPECT_TRUE(result.launched);
        EXPECT_EQ(result.exitStatus, 126);
    }
    {
        ScopedEnv slow("PLEXO_FAKE_SLEEP", "60");
        auto result = PrivilegedRunner::run("/bin/true", {}, std::chrono::milliseconds(300));
        EXPECT_TRUE(result.launched);
        EXPECT_TRUE(result.timedOut);
        EXPECT_EQ(result.exitStatus, 128 + 9);
    }
    {
        fs::remove(fakes.dir() / "pkexec");
        ScopedEnv noLauncher("PATH", fakes.dir().string());
        EXPECT_FALSE(PrivilegedRunner::run("/bin/true", {}).launched);
    }
    EXPECT_FALSE(PrivilegedRunner::run("", {}).launched);
}

TEST(Subprocess, RefusesBadArgumentVectors) {
    EXPECT_EQ(Subprocess::run({}).launchError, EINVAL);
    EXPECT_EQ(Subprocess::run({""}).launchError, EINVAL);
    EXPECT_EQ(Subprocess::run({"/bin/echo", std::string("a\0b", 3)}).launchError, EINVAL);
    EXPECT_EQ(Subprocess::run({"plexo-no-such-program"}).launchError, ENOENT);
    auto echo = Subprocess::run({"echo", "-n", "hello world"});
    EXPECT_TRUE(echo.succeeded());
    EXPECT_EQ(echo.output, "hello world");
}

TEST(Subprocess, RunsInTheGivenFolderAndCanDropStandardError) {
    Subprocess::Options options;
    options.workingDirectory = "/usr";
    options.discardErrors = true;
    auto run = Subprocess::run({"sh", "-c", "pwd; echo hidden >&2"}, options);
    EXPECT_TRUE(run.succeeded());
    EXPECT_EQ(run.output, "/usr\n");
    options.discardErrors = false;
    EXPECT_EQ(Subprocess::run({"sh", "-c", "echo shown >&2"}, options).output, "shown\n");
}

TEST(Subprocess, FeedsStandardInputAndSurvivesAChildThatDoesNotRead) {
    platform::Subprocess::Options options;
    const std::string big(1 << 20, 'x');
    options.input = "line one\n" + big;
    auto echoed = platform::Subprocess::run({"cat"}, options);
    ASSERT_TRUE(echoed.succeeded());
    EXPECT_EQ(echoed.output, *options.input);
    // A child that ends without reading: the rest of the input is dropped, no signal reaches us.
    auto ignored = platform::Subprocess::run({"true"}, options);
    EXPECT_TRUE(ignored.succeeded());
}
