// The link to the log-collection companion: a peer child at the bundled companion's path plays
// it over the platform's IPC; a fake administrator tool on PATH stands in for pkexec.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/logging/ZPLManager.h"
#include "app/shell/KQAppDelegate.h"
#include "platform/dispatch/Queue.h"
#include "platform/system/PrivilegedRunner.h"
#include "platform/system/Subprocess.h"
#include "tests/support/ProgramsOnPath.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

void copyProgram(const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(ZPL_PEER_PATH, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

class ZPLLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Queue::setMainThreadToCurrent();
        bundle = home.root() / "PlexoDriveApp.app";
        sockets = home.root() / "ipc";
        record = home.root() / "peer.jsonl";
        opened = home.root() / "opened.jsonl";
        ::setenv("ZPL_PEER_RECORD", opened.c_str(), 1);
        options.location.baseDirectory = sockets;
        options.bundlePath = bundle;
        copyProgram(bundle / ZPLManager::kCompanionFolder / ZPLManager::kCompanionProgram);
    }
    void TearDown() override {
        std::ofstream(opened.string() + ".stop") << "";
        for (auto& peer : peers) ::kill(peer.pid(), SIGTERM);
        for (auto& peer : peers) waitFor([&] { return peer.hasTerminated(); });
        ::unsetenv("ZPL_PEER_RECORD");
    }
    // Starts a companion service from the given program and waits until it listens.
    void serve(const fs::path& program) {
        auto peer = platform::Subprocess::launch({program.string(), "--serve", sockets.string(), record.string()});
        ASSERT_TRUE(peer);
        peers.push_back(*peer);
        ASSERT_TRUE(waitFor([&] { return !lines(record, "listening").empty(); }));
    }
    static std::vector<json> lines(const fs::path& file, const std::string& key, const std::string& value = "") {
        std::vector<json> out;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            json j = json::parse(line, nullptr, false);
            if (j.is_object() && j.contains(key) && (value.empty() || j[key] == value)) out.push_back(j);
        }
        return out;
    }
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            platform::Queue::drainMain();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return condition();
    }
    // Gone, or ended and not yet reaped by its parent.
    static bool processEnded(int pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        if (pid <= 0 || !std::getline(in, stat)) return pid > 0;
        auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() &&
               (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
    }
    static platform::UserInfo session() {
        return {{"userId", platform::Value("1001")},
                {"cookie", platform::Value("PLEXO_SES=s1")},
                {"domainID", platform::Value("1000")},
                {"loginID", platform::Value("amy@corp.example")}};
    }

    plexo::test::TempHome home;
    fs::path bundle, sockets, record, opened;
    ZPLManager::Options options;
    std::vector<platform::Subprocess::Launched> peers;
};

}  // namespace

TEST_F(ZPLLinkTest, SetUpSendsConfigurationTicketAndCommandOnce) {
    serve(bundle / ZPLManager::kCompanionFolder / ZPLManager::kCompanionProgram);
    ZPLManager zpl(options);
    // Before the set-up nothing reaches the companion.
    bool answered = false;
    zpl.handleMqttMessageWithPayload(json{{"data", "collect"}}, [&](const auto&) { answered = true; });

    // Without a domain the set-up stops at once.
    auto partial = session();
    partial.erase("domainID");
    KQAppDelegate::configZPL(zpl, partial, {});
    EXPECT_FALSE(zpl.didSetup());

    KQAppDelegate::configZPL(zpl, session(), {});
    zpl.startZPLService();  // a second start sends nothing more
    ASSERT_TRUE(waitFor([&] { return !lines(record, "reply", "callbackForUploadingLogWithStorageUrl:reply:").empty(); }));
    ASSERT_TRUE(waitFor([&] { return !lines(opened, "opened").empty(); }));

    auto init = lines(record, "call", "initializationFrom:");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0]["args"], json::array({"Drive"}));
    EXPECT_TRUE(lines(record, "call", "handleMqttMessageWithPayload:onFinished:").empty());
    EXPECT_FALSE(answered);
    auto ticket = lines(record, "call", "getTicketIdWithUserNo:onFinished:");
    ASSERT_EQ(ticket.size(), 1u);
    EXPECT_EQ(ticket[0]["args"][0], "1001");
    auto config = lines(record, "call", "setupConfigWithApiConfig:appConfig:");
    ASSERT_EQ(config.size(), 1u);
    const json api = config[0]["args"][0];
    EXPECT_EQ(api.size(), 12u) << api.dump();
    EXPECT_EQ(api["plexoLocale"], "kr0");
    EXPECT_EQ(api["customCookie"], "PLEXO_SES=s1");
    EXPECT_EQ(api["email"], "amy@corp.example");
    EXPECT_EQ(api["serviceId"], "zmb");
    EXPECT_EQ(api["tenantId"], "");
    EXPECT_EQ(api["serverType"], "real");
    EXPECT_EQ(api["appContentURL"], bundle.string() + "/Contents");
    EXPECT_EQ(config[0]["args"][1]["titleApp"], "Drive_Log Collection Tool");
    // The command in the reply opened the companion as a new instance that knows who opened it.
    EXPECT_EQ(lines(opened, "opened")[0]["opened"], "running");
    EXPECT_EQ(lines(record, "reply", "callbackForUploadingLogWithStorageUrl:reply:")[0]["value"],
              "Send log to Kivo successfully: https://store/log-1");

    platform::Cookie region;
    region.name = "PLEXO_RE_LOC";
    region.value = "jp1";
    EXPECT_EQ(KQAppDelegate::zplApiConfig(zpl, session(), {region})["plexoLocale"], "jp1");
    const std::string uuid = ZPLManager::platformUUID();
    EXPECT_TRUE(uuid.empty() || std::regex_match(uuid, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}"))) << uuid;
}

TEST_F(ZPLLinkTest, PushCommandsOpenTheCompanionWhileNoneOfOursRuns) {
    serve(bundle / ZPLManager::kCompanionFolder / ZPLManager::kCompanionProgram);
    ZPLManager zpl(options);
    zpl.startZPLService();
    std::optional<json> command;
    std::atomic<bool> done{false};
    zpl.handleMqttMessageWithPayload(json{{"data", "collect"}}, [&](const std::optional<json>& c) {
        command = c;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    ASSERT_TRUE(command);
    for (const json& ignored : {json("text"), json::array({1})}) zpl.launchZPLWithCommand(ignored);
    zpl.launchZPLWithCommand(std::nullopt);
    zpl.launchZPLWithCommand(command);
    zpl.launchZPLWithCommand(json::object());  // ours still runs
    ASSERT_TRUE(waitFor([&] { return lines(opened, "opened").size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(lines(opened, "opened").size(), 1u);

    const int first = lines(opened, "opened")[0].value("pid", -1);
    std::ofstream(opened.string() + ".stop") << "";
    ASSERT_TRUE(waitFor([&] { return processEnded(first); }));
    fs::remove(opened.string() + ".stop");
    // Once ours has ended (the manager learns it from its own wait), a command opens a new one.
    EXPECT_TRUE(waitFor([&] {
        zpl.launchZPLWithCommand(json::object());
        return lines(opened, "opened").size() == 2;
    }));
}

TEST_F(ZPLLinkTest, ACompanionAtAnotherPathGetsNothing) {
    serve(ZPL_PEER_PATH);
    ZPLManager zpl(options);
    KQAppDelegate::configZPL(zpl, session(), {});
    EXPECT_FALSE(waitFor([&] { return lines(record, "call").size() > 0; }, std::chrono::milliseconds(1500)));
}

TEST_F(ZPLLinkTest, ReopenCopiesOnlyARealCompanionFolderIntoTheBundledOne) {
    // The administrator tool: records its arguments and copies as the copy tool would.
    const fs::path calls = home.root() / "pkexec.calls";
    plexo::test::ProgramsOnPath programs(home.root() / "bin");
    programs.add("pkexec", "echo \"$@\" >> '" + calls.string() + "'\n" + "[ -e '" + (home.root() / "fail").string() +
                               "' ] && exit 1\n" + "exec cp -a --remove-destination \"$3\" \"$4\"/\n");

    const fs::path source = home.root() / "new/ZPLApp.app";
    copyProgram(source / ZPLManager::kCompanionProgram);
    std::ofstream(source / "VERSION") << "2";
    serve(bundle / ZPLManager::kCompanionFolder / ZPLManager::kCompanionProgram);
    ZPLManager zpl(options);
    zpl.startZPLService();
    const std::string target = zpl.companionPath().string();

    // Refused before anything runs: the wrong target, a source that is a link, of another
    // name, or missing. None of them is answered.
    fs::create_directory_symlink(source, home.root() / "link.app");
    fs::create_directories(home.root() / "other/Other.app");
    const std::pair<std::string, std::string> refused[] = {
        {(home.root() / "elsewhere/ZPLApp.app").string(), source.string()},
        {target, (home.root() / "link.app").string()},
        {target, (home.root() / "other/Other.app").string()},
        {target, (home.root() / "gone/ZPLApp.app").string()},
        {target, "new/ZPLApp.app"},
    };
    int replies = 0;
    testing::internal::CaptureStdout();
    for (const auto& [path, from] : refused)
        zpl.callbackForReopenZPLWithPath(path, from, [&](const std::string&) { ++replies; });
    // A copy that fails is not answered either.
    std::ofstream(home.root() / "fail") << "";
    zpl.callbackForReopenZPLWithPath(target, source.string(), [&](const std::string&) { ++replies; });
    fs::remove(home.root() / "fail");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("grantPermissionfor error"), std::string::npos);
    std::ifstream in(calls);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, std::string(ZPLManager::kCopyTool) + " -a " + source.string() + " " +
                         (bundle / "Contents/Library/LoginItems").string());
    EXPECT_FALSE(std::getline(in, first));  // only the failing copy ran

    // The companion asks through the link: copied, reopened, answered.
    zpl.handleMqttMessageWithPayload(json{{"reopen", {{"path", target}, {"source", source.string()}}}}, {});
    ASSERT_TRUE(waitFor([&] { return !lines(record, "reply", "callbackForReopenZPLWithPath:source:reply:").empty(); }));
    EXPECT_EQ(lines(record, "reply", "callbackForReopenZPLWithPath:source:reply:")[0]["value"],
              "Reopen ZPL successfully : true");
    EXPECT_TRUE(fs::exists(zpl.companionPath() / "VERSION"));
    EXPECT_TRUE(waitFor([&] { return !lines(opened, "opened").empty(); }));
    EXPECT_EQ(replies, 0);
}
