// The real helper program, installed as the application installs it, against this test playing
// the application's end of the channel.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/shared/integration/OpenWithConnector.h"
#include "platform/system/ProcessList.h"
#include "tests/support/Process.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Request {
    std::string text;
    int32_t id;
};

class FileLaunchHelperProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::chmod(sockets.path().c_str(), 0700);
        installed = home.home() / "Library/Application Support/ZeltaPlexoDrive/ZELTA PLEXO Drive FileLauncher.app";
        fs::create_directories(installed.parent_path());
        fs::copy(fs::path(PLEXO_BUNDLE_DIR) / "Helpers/PlexoDriveApp.FileLaunchHelper.app", installed,
                 fs::copy_options::recursive);
        // The installed helper answers only the program that installed it: here, this test.
        std::ofstream(installed / "Contents/Resources/PlexoDriveApp.path") << platform::ProcessList::executableOf();
        // The desktop's opener, recording what it is asked to open.
        fs::create_directories(home.root() / "bin");
        const auto opener = home.root() / "bin/xdg-open";
        std::ofstream(opener) << "#!/bin/sh\necho \"$@\" >> '" << (home.root() / "opened").string() << "'\n";
        fs::permissions(opener, fs::perms::owner_all);
        path = std::make_unique<plexo::test::ScopedEnv>(
            "PATH", (home.root() / "bin").string() + ":" + std::string(std::getenv("PATH")));

        platform::PortOptions options;
        options.peers.executable = program().string();
        app = std::make_unique<OpenWithConnector>(OpenWithConnector::Side::Application, options, std::string(),
                                                  OpenWithConnector::kDefaultReplyWait, appSends);
        app->setHandler([this](const std::optional<std::string>& text, int32_t id) {
            std::lock_guard lock(mutex);
            requests.push_back({text.value_or("<none>"), id});
            return std::string("finish");
        });
        app->connectPort(platform::Queue::create("test.app"));
        ASSERT_TRUE(app->hasListener());
    }

    void TearDown() override {
        appSends->sync([] {});  // no send of the connector outlives it
        // The helper's own output tells why it stopped answering.
        if (HasFailure()) std::cerr << "helper.log:\n" << std::ifstream(home.root() / "helper.log").rdbuf() << std::endl;
    }

    fs::path program() const { return installed / "Contents/MacOS/PlexoDriveApp.FileLaunchHelper"; }
    plexo::test::ChildProcess start(const std::string& file) {
        std::vector<std::string> argv{program().string()};
        if (!file.empty()) argv.push_back(file);
        return plexo::test::ChildProcess(argv, (home.root() / "helper.log").string());
    }
    std::string file(const std::string& name) {
        auto p = home.home() / name;
        std::ofstream(p) << name;
        return p.string();
    }
    // Waits (bounded) until the requests received so far satisfy `done`.
    bool waitFor(const std::function<bool(const std::vector<Request>&)>& done) {
        for (auto until = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < until;) {
            {
                std::lock_guard lock(mutex);
                if (done(requests)) return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    static bool has(const std::vector<Request>& got, int32_t id, const std::string& text) {
        for (const auto& r : got)
            if (r.id == id && r.text == text) return true;
        return false;
    }
    std::string openedFiles() {
        std::ifstream in(home.root() / "opened");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    plexo::test::TempHome home;
    plexo::test::TempDir sockets{"fh", "/tmp"};
    plexo::test::ScopedEnv runtime{"XDG_RUNTIME_DIR", sockets.path().string()};
    std::unique_ptr<plexo::test::ScopedEnv> path;
    fs::path installed;
    std::shared_ptr<platform::Queue> appSends = platform::Queue::create("test.app.sends");
    std::unique_ptr<OpenWithConnector> app;
    std::mutex mutex;
    std::vector<Request> requests;
};

TEST_F(FileLaunchHelperProcessTest, AnOpenedFileIsAskedForAndOpenedWhenTheDownloadIsReported) {
    const std::string a = file("a.txt"), b = file("b.txt");
    auto helper = start(a);
    ASSERT_TRUE(waitFor([&](const auto& got) { return has(got, 101, a); })) << "no open request";
    EXPECT_TRUE(has(requests, 30, "launched"));

    app->sendMessage(a, OpenWithMessageIdFileDownloaded);
    appSends->sync([] {});
    for (auto until = std::chrono::steady_clock::now() + 10s;
         openedFiles().empty() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(openedFiles(), a + "\n");

    // A second start hands its file to the running helper and ends.
    auto second = start(b);
    EXPECT_EQ(second.wait(10s), 0);
    EXPECT_TRUE(waitFor([&](const auto& got) { return has(got, 101, b); }));

    // Asked to restart, the helper runs its program afresh and announces itself again.
    {
        std::lock_guard lock(mutex);
        requests.clear();
    }
    app->sendMessage("relaunch", OpenWithMessageIdRelaunch);
    EXPECT_TRUE(waitFor([&](const auto& got) { return has(got, 30, "launched"); }));
    EXPECT_TRUE(helper.running());
    EXPECT_NE(helper.stop(), -1);
}

TEST_F(FileLaunchHelperProcessTest, ThePeerMustBeTheInstallingApplication) {
    std::ofstream(installed / "Contents/Resources/PlexoDriveApp.path", std::ios::trunc) << "/usr/bin/true";
    const std::string a = file("a.txt");
    auto helper = start("");
    ASSERT_TRUE(fs::exists(installed));
    // The helper's requests are refused by its own check of the port it sends to.
    std::this_thread::sleep_for(500ms);
    app->sendMessage(a, OpenWithMessageIdFileDownloaded);
    appSends->sync([] {});
    EXPECT_EQ(openedFiles(), "");
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(has(requests, 30, "launched"));
    }
    helper.stop();
}

}  // namespace
