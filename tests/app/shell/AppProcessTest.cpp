// The real application program under the offscreen platform in a private home: it keeps
// running, a later start hands over and ends, and SIGTERM ends it cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <signal.h>

#include "platform/foundation/KnownFolders.h"
#include "platform/foundation/PropertyList.h"
#include "platform/system/ProcessList.h"
#include "tests/support/Process.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kApp = std::string(PLEXO_BUNDLE_DIR) + "/MacOS/PlexoDriveApp";

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
    for (auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

class AppProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::chmod(sockets.path().c_str(), 0700);
        // The desktop's opener records what it is asked to open.
        fs::create_directories(home.root() / "bin");
        const auto opener = home.root() / "bin/xdg-open";
        std::ofstream(opener) << "#!/bin/sh\necho \"$@\" >> '" << (home.root() / "opened").string() << "'\n";
        fs::permissions(opener, fs::perms::owner_all);
        path = std::make_unique<plexo::test::ScopedEnv>(
            "PATH", (home.root() / "bin").string() + ":" + std::string(std::getenv("PATH")));
    }
    // The application starts the file-launch helper it installed in the home; it outlives the
    // application by design, so the test ends it.
    void TearDown() override {
        const std::string inside = home.root().string() + "/";
        for (const auto& process : platform::ProcessList::processes())
            if (process.path.rfind(inside, 0) == 0) ::kill(process.pid, SIGTERM);
    }
    plexo::test::ChildProcess start(std::vector<std::string> arguments = {}, const std::string& log = "app.log") {
        arguments.insert(arguments.begin(), kApp);
        return plexo::test::ChildProcess(arguments, (home.root() / log).string());
    }
    fs::path instanceSocket() const { return sockets.path() / "plexodrive/PlexoDriveApp.instance.sock"; }
    std::string logOf(const std::string& name) {
        std::ifstream in(home.root() / name);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    plexo::test::TempHome home;
    plexo::test::TempDir sockets{"app", "/tmp"};
    plexo::test::ScopedEnv runtime{"XDG_RUNTIME_DIR", sockets.path().string()};
    plexo::test::ScopedEnv platform{"QT_QPA_PLATFORM", "offscreen"};
    std::unique_ptr<plexo::test::ScopedEnv> path;
};

}  // namespace

TEST_F(AppProcessTest, TheApplicationRunsUntilItIsTerminatedAndALaterStartHandsOver) {
    auto first = start();
    ASSERT_TRUE(waitFor([&] { return fs::exists(instanceSocket()); })) << logOf("app.log");
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(first.running()) << logOf("app.log");

    // A later start with the sign-on callback hands it over; one without opens no window of its
    // own (and no sync root while none is recorded). Both end at once with status 0.
    auto callback = start({"plexodrive://sso/callback?code=secret-code"}, "second.log");
    EXPECT_EQ(callback.wait(20s), 0) << logOf("second.log");
    auto plain = start({}, "third.log");
    EXPECT_EQ(plain.wait(20s), 0) << logOf("third.log");
    EXPECT_FALSE(fs::exists(home.root() / "opened"));
    EXPECT_TRUE(first.running());
    EXPECT_EQ(logOf("app.log").find("secret-code"), std::string::npos);

    // SIGTERM ends the main loop; the port is given up, so the next start runs on its own.
    EXPECT_EQ(first.stop(15, 20s), 0) << logOf("app.log");
    EXPECT_FALSE(fs::exists(instanceSocket()));
    auto again = start({}, "again.log");
    ASSERT_TRUE(waitFor([&] { return fs::exists(instanceSocket()); })) << logOf("again.log");
    EXPECT_TRUE(again.running());
    EXPECT_EQ(again.stop(15, 20s), 0) << logOf("again.log");
}

TEST_F(AppProcessTest, RedirectLogAnywhereInTheArgumentsSendsStandardErrorToTheDocumentsFolder) {
    auto app = start({"plexodrive://sso/x", "-redirectLog"});
    const fs::path log = platform::KnownFolders::documents() / "kqDrive-sync/kqDrive-sync.log";
    EXPECT_TRUE(waitFor([&] { return fs::exists(log); })) << log;
    EXPECT_TRUE(waitFor([&] { return fs::exists(instanceSocket()); })) << logOf("app.log");
    EXPECT_EQ(app.stop(15, 20s), 0);
}

TEST_F(AppProcessTest, BeforeLaunchFinishesFormerPreferencesAreTakenAndTheInstallerMarkerIsRemoved) {
    fs::create_directories(home.configHome());
    ASSERT_TRUE(platform::PropertyList::writeFile(
        home.configHome() / "com.vantorix.zeltaplexodrive.plist",
        platform::Value(platform::Value::Dictionary{{"LastUsername", platform::Value(std::string("old@example.com"))}})));
    const fs::path marker = fs::path(PLEXO_BUNDLE_DIR).parent_path().parent_path() / ".install_plexo.txt";
    std::ofstream(marker) << "installed\n";
    auto app = start();
    ASSERT_TRUE(waitFor([&] { return fs::exists(instanceSocket()); })) << logOf("app.log");
    EXPECT_TRUE(waitFor([&] { return !fs::exists(marker); }));
    EXPECT_EQ(app.stop(15, 20s), 0);
    auto stored = platform::PropertyList::readFile(home.configHome() / "com.plexodrive.PlexoDriveApp.plist");
    ASSERT_TRUE(stored && stored->dictionaryPtr());
    EXPECT_EQ((*stored)["LastUsername"].stringValue(), "old@example.com");
    EXPECT_TRUE((*stored)["Bundle_ID_Migrated"].boolValue());
    fs::remove(marker);
}

TEST_F(AppProcessTest, UnknownArgumentsAreRefusedBeforeAnythingStarts) {
    std::string out;
    EXPECT_EQ(plexo::test::runCommand({kApp, "--frobnicate"}, &out), 2);
    EXPECT_EQ(plexo::test::runCommand({kApp, "--version"}, &out), 0);
    EXPECT_NE(out.find("PlexoDriveApp"), std::string::npos);
    EXPECT_FALSE(fs::exists(instanceSocket()));
}
