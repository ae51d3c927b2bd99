// The whole application as a person runs it: the bundle's programs against the emulator and a
// broker, on a virtual display with tint2 as tray host and a private session bus with a keyring
// and the notification test service, and the file-access guard when run as root. Keys and clicks
// reach the windows through the X server.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "XQLogin/Struct/Hosts.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "tests/e2e/SyncSession.h"
#include "tests/support/Emulator.h"
#include "tests/support/NotificationServer.h"
#include "tests/support/Process.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using plexo::test::ChildProcess;
using plexo::test::findProgram;
using plexo::test::runCommand;

namespace {

constexpr const char* kAccount = "amy@corp.example";
constexpr const char* kPassword = "amy-password";

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds bound = 60s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// An X server of the test's own with tint2 as tray host; DISPLAY points at it while it lives.
class VirtualDesktop {
public:
    explicit VirtualDesktop(const fs::path& dir) : dir_(dir) {
        const fs::path numberFile = dir_ / "xvfb.display";
        // Xvfb picks a free display and writes its number to standard output (the log).
        xvfb_ = ChildProcess({findProgram("Xvfb"), "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0",
                              "1280x800x24"},
                             numberFile.string());
        std::string number;
        // Its warnings share the log: the number is the line of digits alone.
        const bool reported = eventually(
            [&] {
                std::stringstream in(readFile(numberFile));
                for (std::string line; std::getline(in, line);)
                    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) number = line;
                return !number.empty();
            },
            20s);
        if (!reported) return;
        display_.emplace("DISPLAY", ":" + number);
        platform_.emplace("QT_QPA_PLATFORM", "xcb");
        // One desktop on the root window, as a window manager announces it: tint2 otherwise
        // waits 15 s for one before it opens its tray.
        for (const char* property : {"_NET_NUMBER_OF_DESKTOPS", "_NET_CURRENT_DESKTOP"})
            runCommand({findProgram("xprop"), "-root", "-f", property, "32c", "-set", property,
                        std::string(property) == "_NET_CURRENT_DESKTOP" ? "0" : "1"});
        tint2_ = ChildProcess({findProgram("tint2")}, (dir_ / "tint2.log").string());
        ready_ = eventually([&] { return readFile(dir_ / "tint2.log").find("systray started") != std::string::npos; },
                            60s);
    }
    bool ready() const { return ready_; }
    std::string display() const { return std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""; }

    // xdotool's printout (trimmed), "" when it failed.
    static std::string xdo(const std::vector<std::string>& args) {
        std::vector<std::string> argv{findProgram("xdotool")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        return runCommand(argv, &out) == 0 ? trimmed(out) : "";
    }
    // The visible windows of a process whose title matches.
    static std::vector<std::string> windows(pid_t pid, const std::string& name = ".*") {
        std::stringstream in(xdo({"search", "--onlyvisible", "--pid", std::to_string(pid), "--name", name}));
        std::vector<std::string> ids;
        for (std::string id; std::getline(in, id);)
            if (!id.empty()) ids.push_back(id);
        return ids;
    }
    // Geometry of a window on the screen: x, y, width, height.
    static std::array<int, 4> geometry(const std::string& window) {
        std::array<int, 4> g{0, 0, 0, 0};
        std::stringstream in(xdo({"getwindowgeometry", "--shell", window}));
        for (std::string line; std::getline(in, line);) {
            auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") g[0] = value;
            if (key == "Y") g[1] = value;
            if (key == "WIDTH") g[2] = value;
            if (key == "HEIGHT") g[3] = value;
        }
        return g;
    }
    // One line per visible window of a process: id, title and geometry (for failure messages).
    static std::string describe(pid_t pid) {
        std::string out;
        for (const auto& w : windows(pid)) {
            auto g = geometry(w);
            out += w + " \"" + xdo({"getwindowname", w}) + "\" " + std::to_string(g[2]) + "x" + std::to_string(g[3]) + "+" +
                   std::to_string(g[0]) + "+" + std::to_string(g[1]) + "\n";
        }
        return out;
    }
    // Keys as a person types them, into the window that has the focus.
    static void type(const std::string& text) { xdo({"type", "--delay", "40", text}); }
    static void key(const std::string& name) { xdo({"key", name}); }
    static void focus(const std::string& window) {
        xdo({"windowactivate", window});
        xdo({"windowfocus", "--sync", window});
    }
    // Gives the window the keyboard and waits until it has it.
    static bool focused(const std::string& window) {
        return eventually([&] {
            focus(window);
            return xdo({"getwindowfocus"}) == window;
        }, 10s);
    }
    static void click(const std::string& window, int x, int y, int button = 1) {
        xdo({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", std::to_string(button)});
        std::this_thread::sleep_for(500ms);
    }

    // A picture of the screen (or one window) under build/screenshots/; answers the distinct
    // colours of a sample grid (a blank picture has one or two).
    size_t screenshot(const std::string& name, const std::string& window = "") const {
        const fs::path folder = fs::path(PLEXO_BUILD_DIR) / "screenshots";
        fs::create_directories(folder);
        std::vector<std::string> argv{PLEXO_TOOLS_DIR "/plexodrive-screenshot", (folder / (name + ".png")).string()};
        // A window as the screen shows it (its web content is drawn by the GPU process).
        if (!window.empty()) {
            const auto g = geometry(window);
            argv.insert(argv.end(), {"0", std::to_string(g[0]), std::to_string(g[1]), std::to_string(g[2]), std::to_string(g[3])});
        }
        std::string out;
        // A window's part of the screen cannot always be read back while its web page paints:
        // then the whole screen.
        if (runCommand(argv, &out) != 0 && runCommand({argv[0], argv[1]}, &out) != 0) {
            std::fprintf(stderr, "screenshot %s: %s\n", name.c_str(), out.c_str());
            return 0;
        }
        std::smatch m;
        return std::regex_search(out, m, std::regex("([0-9]+)x([0-9]+) ([0-9]+)")) ? std::stoul(m[3]) : 0;
    }

private:
    fs::path dir_;
    ChildProcess xvfb_;
    ChildProcess tint2_;
    std::optional<plexo::test::ScopedEnv> display_;
    std::optional<plexo::test::ScopedEnv> platform_;
    bool ready_ = false;
};

// The Secret Service of the private bus, unlocked, keeping its keyring in the test's home.
void startKeyring() {
    std::string out;
    const std::string command = "printf plexo-test | gnome-keyring-daemon --unlock --components=secrets --daemonize";
    runCommand({"/bin/sh", "-c", command}, &out);
    std::smatch m;
    if (std::regex_search(out, m, std::regex("GNOME_KEYRING_CONTROL=([^\n]+)")))
        ::setenv("GNOME_KEYRING_CONTROL", m[1].str().c_str(), 1);
}

class WholeApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ready());
        ASSERT_TRUE(notifications.ready());
        startKeyring();
        ASSERT_TRUE(desktop.ready()) << readFile(scratch.path() / "tint2.log");
        plexo::test::EmulatorProcess::Options options;
        options.withBroker = true;
        options.deploymentFile = home.dataHome() / "ZPDrive/ZPDriveConfig.plist";
        fs::create_directories(options.deploymentFile.parent_path());
        emulator = std::make_unique<plexo::test::EmulatorProcess>(options);
        ASSERT_TRUE(emulator->started()) << emulator->log();
        control = std::make_unique<httplib::Client>(emulator->controlUrl());
        pointLoginLibraryAtEmulator();
        seed();
        startGuard();
    }
    void TearDown() override {
        app.stop(SIGTERM, 20s);
        guard.stop(SIGTERM, 20s);
        if (::testing::Test::HasFailure()) std::fprintf(stderr, "application log:\n%s\n", readFile(appLog).c_str());
    }

    json post(const std::string& path, const json& body) {
        auto answer = control->Post(path, body.dump(), "application/json");
        EXPECT_TRUE(answer && answer->status == 200) << path << " " << (answer ? answer->body : "no answer");
        return answer ? json::parse(answer->body, nullptr, false) : json();
    }
    json item(const std::string& path, const std::string& user = "amy") {
        auto answer = control->Get("/_control/item?user=" + user + "&path=" + httplib::detail::encode_query_param(path));
        return answer && answer->status == 200 ? json::parse(answer->body, nullptr, false) : json();
    }
    // The login library's hosts are the settings' "XQLoginHosts" (the deployment file names
    // only the client's), written into the settings file the application reads at start.
    void pointLoginLibraryAtEmulator() {
        platform::Value::Dictionary hosts;
        for (const char* mode : {"alpha", "stage", "real", "cb"}) {
            const std::string m = mode;
            hosts["global.auth." + m] = platform::Value(emulator->url("auth"));
            hosts["global.admin." + m] = platform::Value(emulator->url("admin"));
            hosts["global.common." + m] = platform::Value(emulator->url("web"));
            hosts["global.statistics." + m] = platform::Value(emulator->url("statistics"));
        }
        platform::UserDefaults::standard().setDictionary(XQLogin::Hosts::kHostsSettingKey, hosts);
        ASSERT_TRUE(platform::UserDefaults::standard().synchronize());
    }
    void seed() {
        userNo = post("/_control/users", {{"loginId", "amy"}, {"email", kAccount}, {"password", kPassword}})["idNo"];
        post("/_control/act", {{"user", "amy"}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", "Projects"}});
        post("/_control/act", {{"user", "amy"}, {"op", "mkdir"}, {"parentPath", "/Projects/"}, {"name", "Alpha"}});
        post("/_control/act", {{"user", "amy"}, {"op", "upload"}, {"parentPath", "/Projects/Alpha/"}, {"name", "plan.txt"},
                               {"content", "the plan\n"}});
        post("/_control/act", {{"user", "amy"}, {"op", "upload"}, {"parentPath", "/"}, {"name", "photo.jpg"},
                               {"size", 3 * 1024 * 1024}});
        post("/_control/act", {{"user", "amy"}, {"op", "upload"}, {"parentPath", "/"}, {"name", "notes.txt"},
                               {"content", "first line\n"}});
        // Another user, with a folder she shares before the sign-in and one she shares during
        // the test; a group drive and a company shared drive of both: every folder kind.
        const std::string kimNo =
            post("/_control/users", {{"loginId", "kim"}, {"email", "kim@corp.example"}, {"name", "Kim Lee"}})["idNo"];
        for (const char* folder : {"Team Plans", "Later Plans"}) {
            post("/_control/act", {{"user", "kim"}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", folder}});
            post("/_control/act", {{"user", "kim"}, {"op", "upload"}, {"parentPath", "/" + std::string(folder) + "/"},
                                   {"name", "Roadmap.txt"}, {"content", "Q1: sync\n"}});
        }
        post("/_control/act", {{"user", "kim"}, {"op", "share"}, {"path", "/Team Plans/"}, {"member", userNo},
                               {"ownership", "W"}});
        post("/_control/groups", {{"id", "@design"}, {"name", "Design"}, {"members", {{userNo, "W"}, {kimNo, "W"}}}});
        post("/_control/act", {{"user", "kim"}, {"op", "upload"}, {"parentPath", "/"}, {"drive", "@design"},
                               {"name", "Brand colours.txt"}, {"content", "blue, white\n"}});
        post("/_control/public", {{"id", "@company"}, {"name", "Company"}, {"members", {{userNo, "W"}, {kimNo, "W"}}}});
        post("/_control/act", {{"user", "kim"}, {"op", "upload"}, {"parentPath", "/"}, {"drive", "@company"},
                               {"name", "Policy.txt"}, {"content", "be kind\n"}});
    }
    // Whether a file of that name arrived anywhere under the folder.
    static bool arrivedUnder(const fs::path& folder, const std::string& name) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename() == name) return true;
        return false;
    }

    // The client's requests so far, one "host method path status" line each.
    std::string requestSummary() {
        auto answer = control->Get("/_control/requests");
        std::string out;
        if (!answer) return out;
        for (const auto& r : json::parse(answer->body, nullptr, false))
            out += r.value("host", "") + " " + r.value("method", "") + " " + r.value("path", "") + " " +
                   std::to_string(r.value("status", 0)) + "\n";
        return out;
    }
    // Sync waits for the file-access guard, which holds opens only as root: started as the demo
    // starts it, for the bundle's application. Its marks stay on the sync root's tree: a mount
    // mark would hold the opens of placeholders anywhere on the machine's disk, those of other
    // test programs included.
    void startGuard() {
        if (::geteuid() != 0) return;
        guard = ChildProcess({PLEXO_BUNDLE_DIR "/Library/SystemExtensions/PlexoDriveApp.SystemExtension", "--app-executable",
                              PLEXO_BUNDLE_DIR "/MacOS/PlexoDriveApp", "--mark-scope", "tree", "--log-fallback",
                              (scratch.path() / "guard-logs").string()},
                             guardLog.string());
        ASSERT_TRUE(eventually([&] { return readFile(guardLog).find("listening on") != std::string::npos; }))
            << readFile(guardLog);
    }
    void startApplication() {
        // The home's runtime folder is too deep for the programs' socket paths (108 bytes).
        const fs::path run = scratch.path() / "run";
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        // The folder a person picks for the sync root exists (the chooser takes only folders).
        fs::create_directories(home.home() / "Downloads");
        // In a sanitizer build the browser engine's graphics driver leaves allocations behind at
        // exit from a module already unloaded, which no suppression can name: the application's
        // exit is checked by its status here, the leaks of our own code by the other tests.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // The browser engine (not built with the sanitizer) frees some of its objects through a
        // base of another size: that check is off for the application too.
        plexo::test::ScopedEnv noLeakCheck("ASAN_OPTIONS", std::string(asan ? asan : "") +
                                                               ":detect_leaks=0:new_delete_type_mismatch=0");
        app = ChildProcess({PLEXO_BUNDLE_DIR "/MacOS/PlexoDriveApp"}, appLog.string());
    }
    // The login window once it shows.
    std::string loginWindow() {
        std::string window;
        eventually([&] {
            for (const auto& w : VirtualDesktop::windows(app.pid(), "^Sign in$"))
                if (VirtualDesktop::geometry(w)[2] >= 300) window = w;
            return !window.empty() || !app.running();
        });
        return window;
    }
    // The processes still running with this test's home: the bundle's programs, the installed
    // file-launch helper and the browser engine's helpers ("pid program" lines).
    std::string processesLeft() const {
        std::string left;
        const std::string mark = "HOME=" + home.home().string();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid()) ||
                pid == std::to_string(guard.pid()))
                continue;
            std::ifstream in(entry.path() / "environ", std::ios::binary);
            std::string variables((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::string nul(1, '\0');
            if ((nul + variables).find(nul + mark + nul) == std::string::npos) continue;
            std::error_code ec;
            const std::string exe = fs::read_symlink(entry.path() / "exe", ec).string();
            if (exe.find(PLEXO_BUNDLE_DIR) == 0 || exe.find(home.root().string()) == 0 ||
                exe.find("QtWebEngineProcess") != std::string::npos)
                left += pid + " " + exe + "\n";
        }
        return left;
    }
    fs::path syncRoot() const { return home.home() / "Downloads/ZELTA PLEXO Drive"; }
    fs::path myDrive() const { return syncRoot() / "My Drive.localized"; }

    plexo::test::TempDir scratch{"plexo-whole-app", "/tmp"};
    plexo::test::PrivateSessionBus bus;
    plexo::test::MockNotificationServer notifications{scratch};
    plexo::test::TempHome home;
    VirtualDesktop desktop{scratch.path()};
    std::unique_ptr<plexo::test::EmulatorProcess> emulator;
    std::unique_ptr<httplib::Client> control;
    std::string userNo;
    fs::path appLog = scratch.path() / "app.log";
    fs::path guardLog = scratch.path() / "guard.log";
    ChildProcess guard;
    ChildProcess app;
};

}  // namespace

TEST_F(WholeApplicationTest, SignsInOnTheWindowSyncsBothWaysAndSignsInSilentlyTheNextTime) {
    startApplication();

    // The signed-out window: the account typed into it, then the password into the service's page.
    const std::string login = loginWindow();
    ASSERT_FALSE(login.empty()) << "no login window among\n" << VirtualDesktop::describe(app.pid());
    // Its first picture once it has painted.
    EXPECT_TRUE(eventually([&] { return desktop.screenshot("app-login-window", login) > 8; }, 30s))
        << "the login window looks blank";
    VirtualDesktop::focus(login);
    VirtualDesktop::type(kAccount);
    // "Keep me signed in", below the button, so that the next start signs in by itself; its
    // note is confirmed with its button.
    VirtualDesktop::click(login, 137, 380);
    std::this_thread::sleep_for(1s);
    desktop.screenshot("app-login-keep-signed-in", login);
    // The note is a window of its own over the login window; its button spans its foot.
    std::string note;
    for (const auto& w : VirtualDesktop::windows(app.pid()))
        if (w != login && VirtualDesktop::geometry(w)[2] >= 300 && VirtualDesktop::geometry(w)[2] < 400) note = w;
    ASSERT_FALSE(note.empty()) << "no note among\n" << VirtualDesktop::describe(app.pid());
    const auto noteSize = VirtualDesktop::geometry(note);
    VirtualDesktop::click(note, noteSize[2] / 2, noteSize[3] - 42);
    std::this_thread::sleep_for(1s);
    desktop.screenshot("app-login-typed", login);
    VirtualDesktop::click(login, 190, 262);
    VirtualDesktop::key("Return");
    ASSERT_TRUE(eventually([&] {
        auto requests = control->Get("/_control/requests?host=auth&path=/login/device/application*");
        return requests && requests->body.find("loginParam") != std::string::npos;
    })) << "the service's sign-in page was not asked for; requests:\n" << requestSummary();
    // The page's password field, at its top left, once the page has painted; a person clicks
    // it, types and presses Return.
    EXPECT_TRUE(eventually([&] { return desktop.screenshot("app-login-page", login) > 8; }, 30s));
    // The engine may take keys only a while after it painted: a person clicks again when the
    // field shows no cursor.
    auto formSent = [&] {
        auto requests = control->Get("/_control/requests?host=auth&path=/login/device/signin");
        return requests && requests->body.find("signin") != std::string::npos;
    };
    for (int attempt = 0; attempt < 6 && !formSent(); ++attempt) {
        std::this_thread::sleep_for(2s);
        // The page may come in a window of its own; without a window manager nobody gives it the
        // keyboard.
        std::string page = login;
        for (const auto& w : VirtualDesktop::windows(app.pid(), "^Sign in$"))
            if (w != login && VirtualDesktop::geometry(w)[2] >= 300) page = w;
        VirtualDesktop::focus(page);
        VirtualDesktop::click(page, 60, 19);
        VirtualDesktop::key("ctrl+a");
        VirtualDesktop::type(kPassword);
        desktop.screenshot("app-login-password", login);
        VirtualDesktop::key("Return");
        eventually(formSent, 5s);
    }
    ASSERT_TRUE(formSent()) << "the page's form was not sent; requests:\n" << requestSummary();
    EXPECT_TRUE(eventually([&] {
        const auto shown = VirtualDesktop::windows(app.pid());
        return std::find(shown.begin(), shown.end(), login) == shown.end();
    }, 30s))
        << "the login window stays open:\n" << VirtualDesktop::describe(app.pid());

    // A first sign-in asks where the sync root goes: the preferences window's sync page, whose
    // Apply takes the offered place.
    std::string prefs;
    eventually([&] {
        for (const auto& w : VirtualDesktop::windows(app.pid(), "^PlexoDrive$"))
            if (VirtualDesktop::geometry(w)[2] >= 600) prefs = w;
        return !prefs.empty();
    }, 60s);
    ASSERT_FALSE(prefs.empty()) << "no preferences window among\n" << VirtualDesktop::describe(app.pid());
    EXPECT_TRUE(eventually([&] { return desktop.screenshot("app-preferences", prefs) > 8; }, 30s));
    // "Change…" opens the folder dialog; a person types the folder and presses Return.
    VirtualDesktop::focus(prefs);
    VirtualDesktop::click(prefs, 604, 103);
    std::string chooser;
    eventually([&] {
        for (const auto& w : VirtualDesktop::windows(app.pid()))
            if (w != prefs && VirtualDesktop::geometry(w)[2] >= 300) chooser = w;
        return !chooser.empty();
    });
    ASSERT_FALSE(chooser.empty()) << "no folder dialog among\n" << VirtualDesktop::describe(app.pid());
    VirtualDesktop::focused(chooser);
    VirtualDesktop::key("ctrl+a");
    VirtualDesktop::type((home.home() / "Downloads").string());
    desktop.screenshot("app-preferences-chooser");
    VirtualDesktop::key("Return");
    EXPECT_TRUE(eventually([&] {
        const auto shown = VirtualDesktop::windows(app.pid());
        return std::find(shown.begin(), shown.end(), chooser) == shown.end();
    }))
        << "the folder dialog stays open";
    // My Drive, the tree's first box, is kept on this computer; then the root box of every
    // other tab: the shared drives, the group folders and the shared folders.
    VirtualDesktop::focus(prefs);
    VirtualDesktop::click(prefs, 228, 181);
    desktop.screenshot("app-preferences-chosen", prefs);
    for (const auto& [tab, x] : {std::pair{"shared-drive", 251}, {"group-folder", 360}, {"shared-folder", 578}}) {
        VirtualDesktop::click(prefs, x, 150);
        std::this_thread::sleep_for(3s);  // the tab's roots load from the service
        VirtualDesktop::click(prefs, 228, 181);
        desktop.screenshot(std::string("app-preferences-chosen-") + tab, prefs);
    }
    VirtualDesktop::click(prefs, 600, 582);
    // Sync waits for the file-access guard, which only root can run.
    if (::geteuid() != 0) GTEST_SKIP() << "signed in; sync waits for the file-access guard, which needs root";
    // The questions that follow take their default button; then the sign-in chain ends in the
    // sync of the seeded drive as placeholders.
    int question = 0;
    const bool synced = eventually([&] {
        for (const auto& w : VirtualDesktop::windows(app.pid())) {
            const auto g = VirtualDesktop::geometry(w);
            if (w == prefs || g[2] >= 600 || g[2] <= 100 || g[3] <= 64) continue;
            desktop.screenshot("app-preferences-question-" + std::to_string(question++));
            VirtualDesktop::focused(w);
            VirtualDesktop::key("Return");
        }
        return fs::exists(myDrive() / "Projects/Alpha/plan.txt");
    }, 120s);
    ASSERT_TRUE(synced) << "the seeded drive did not appear under " << syncRoot() << "\nwindows:\n"
                        << VirtualDesktop::describe(app.pid()) << "requests:\n" << requestSummary();
    ASSERT_TRUE(eventually([&] {
        return plexo::e2e::placeholders(plexo::e2e::SyncSession::localTree(myDrive().string())).size() >= 3;
    }));
    // Every folder kind ticked arrives.
    EXPECT_TRUE(eventually([&] { return arrivedUnder(syncRoot() / "Shared folder.localized", "Roadmap.txt"); }, 90s));
    EXPECT_TRUE(eventually([&] { return arrivedUnder(syncRoot() / "Group Folder.localized", "Brand colours.txt"); }, 90s));
    EXPECT_TRUE(eventually([&] { return arrivedUnder(syncRoot() / "Shared Drive.localized", "Policy.txt"); }, 90s));

    // A local edit, made by another program, uploads.
    plexo::e2e::SyncSession::writeFile(myDrive() / "from-desktop.txt", "written on the desktop\n");
    EXPECT_TRUE(eventually([&] { return item("/from-desktop.txt").contains("path"); }, 90s))
        << "requests:\n" << requestSummary();
    // A server-side edit arrives by push.
    post("/_control/act", {{"user", "amy"}, {"op", "upload"}, {"parentPath", "/"}, {"name", "from-server.txt"},
                           {"content", "made elsewhere\n"}});
    EXPECT_TRUE(eventually([&] { return fs::exists(myDrive() / "from-server.txt"); }, 90s));

    // Another user shares a folder: a desktop notification says so.
    post("/_control/act", {{"user", "kim"}, {"op", "share"}, {"path", "/Later Plans/"}, {"member", userNo},
                           {"ownership", "W"}});
    EXPECT_TRUE(eventually([&] { return notifications.callsOf("Notify").find("(uint64 ") != std::string::npos; }, 90s))
        << "no notification was shown";

    // The tray icon: the application's small window docked in the panel.
    std::string icon;
    eventually([&] {
        for (const auto& w : VirtualDesktop::windows(app.pid())) {
            auto g = VirtualDesktop::geometry(w);
            if (g[2] > 0 && g[2] <= 64 && g[3] <= 64) icon = w;
        }
        return !icon.empty();
    });
    ASSERT_FALSE(icon.empty()) << "no tray icon among\n" << VirtualDesktop::describe(app.pid());

    // The tray menu: a click on the icon opens it as a window of its own. Its picture (the menu
    // alone, without the panel's clock) is taken and the menu closed again.
    const fs::path pictures = fs::path(PLEXO_BUILD_DIR) / "screenshots";
    auto trayMenuPicture = [&](const std::string& name) {
        const auto before = VirtualDesktop::windows(app.pid());
        VirtualDesktop::click(icon, 8, 8);
        std::string menu;
        eventually([&] {
            for (const auto& w : VirtualDesktop::windows(app.pid()))
                if (std::find(before.begin(), before.end(), w) == before.end() && VirtualDesktop::geometry(w)[3] > 100)
                    menu = w;
            return !menu.empty();
        }, 20s);
        if (menu.empty()) return std::string();
        const bool painted = desktop.screenshot(name, menu) > 8;
        VirtualDesktop::key("Escape");
        eventually([&] {
            const auto shown = VirtualDesktop::windows(app.pid());
            return std::find(shown.begin(), shown.end(), menu) == shown.end();
        }, 20s);
        return painted ? readFile(pictures / (name + ".png")) : std::string();
    };
    // Nothing to do: the menu says the drive is up to date.
    const std::string upToDate = trayMenuPicture("app-tray-menu");
    ASSERT_FALSE(upToDate.empty()) << "the tray menu did not open; windows:\n" << VirtualDesktop::describe(app.pid());

    // The file manager's "store" on a placeholder downloads it; its download is held a while
    // so that the tray menu shows the sync under way.
    const fs::path photo = myDrive() / "photo.jpg";
    ASSERT_TRUE(plexo::e2e::SyncSession::localTree(myDrive().string())["/photo.jpg"].placeholder)
        << plexo::e2e::printSnapshot(plexo::e2e::SyncSession::localTree(myDrive().string()));
    post("/_control/faults", {{"path", "*/file/download.api"}, {"count", 1}, {"delayMs", 15000}});
    post("/_control/faults", {{"host", "storage"}, {"path", "/down/*"}, {"count", 1}, {"delayMs", 15000}});
    const fs::path finderRecord = scratch.path() / "finder.jsonl";
    ChildProcess finder({PLEXO_FINDER_PEER, finderRecord.string()}, (scratch.path() / "finder.log").string());
    const std::string pathsText = json::array({photo.string()}).dump();
    auto& center = platform::DistributedNotificationCenter::shared();
    // The menu the application offers for the file reaches the file manager through the relay.
    ASSERT_TRUE(eventually([&] {
        center.post("KQFinderWillShowMenuNotification_ZPLEXO", pathsText);
        return eventually([&] { return readFile(finderRecord).find("kFinderMenuItemInfoKey") != std::string::npos; }, 5s);
    })) << "no menu reached the file manager; record:\n" << readFile(finderRecord);
    center.post("KQFinderMenuClickedNotification_ZPLEXO",
                json{{"kFinderPathKey", pathsText}, {"kFinderMenuItemActionKey", 0}}.dump());
    // The file manager's badge of the file: 64 while it syncs, 1 once its content is here.
    auto badged = [&](int status) {
        std::stringstream in(readFile(finderRecord));
        for (std::string line; std::getline(in, line);) {
            const auto request = json::parse(line, nullptr, false);
            if (request.is_discarded() || request.value("id", -1) != 0) continue;
            const auto badge = json::parse(request.value("text", ""), nullptr, false);
            if (!badge.is_discarded() && badge.value("KQFinderSyncPathKey", "") == photo.string() &&
                badge.value("KQFinderSyncStatusKey", -1) == status)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(eventually([&] { return badged(64); }, 30s)) << "the file never showed as syncing:\n"
                                                              << readFile(finderRecord);
    // While it downloads, the tray menu shows the sync under way.
    EXPECT_TRUE(eventually([&] {
        const std::string picture = trayMenuPicture("app-tray-menu-syncing");
        return !picture.empty() && picture != upToDate;
    }, 15s)) << "the tray menu did not show the sync";
    // The stored file is the server's, no longer a placeholder.
    const std::string key = item("/photo.jpg").value("resourceKey", "");
    ASSERT_FALSE(key.empty());
    const auto content = control->Get("/_control/content?key=" + httplib::detail::encode_query_param(key));
    ASSERT_TRUE(content && content->status == 200);
    EXPECT_TRUE(eventually([&] {
        auto entry = plexo::e2e::SyncSession::localTree(myDrive().string())["/photo.jpg"];
        return !entry.placeholder && entry.hash == plexo::e2e::sha256(content->body);
    }, 90s)) << "the stored file did not download; requests:\n" << requestSummary();
    EXPECT_TRUE(eventually([&] { return badged(1); })) << readFile(finderRecord);
    // Then the tray menu shows the sync finished.
    EXPECT_TRUE(eventually([&] { return trayMenuPicture("app-tray-menu-finished") == upToDate; }, 30s))
        << "the tray menu did not come back to up to date";

    // Quit through the signal a session end sends; the database is closed encrypted, and no
    // program the application started runs on.
    EXPECT_EQ(app.stop(SIGTERM, 30s), 0) << readFile(appLog);
    EXPECT_TRUE(eventually([&] { return processesLeft().empty(); }, 10s)) << "left after Quit:\n" << processesLeft();
    size_t databases = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home.dataHome())) {
        if (entry.path().extension() != ".db") continue;
        ++databases;
        const std::string head = readFile(entry.path()).substr(0, 16);
        EXPECT_NE(head, std::string("SQLite format 3\0", 16)) << entry.path() << " is not encrypted";
        EXPECT_FALSE(fs::exists(entry.path().string() + "-wal") && fs::file_size(entry.path().string() + "-wal") > 0)
            << entry.path();
    }
    EXPECT_GT(databases, 0u) << "no database under " << home.dataHome();

    // The second start signs in with the saved cookies: no login window.
    const auto before = control->Get("/_control/requests?host=auth&path=/login/device/signin");
    post("/_control/act", {{"user", "amy"}, {"op", "upload"}, {"parentPath", "/"}, {"name", "second-run.txt"},
                           {"content", "while it was closed\n"}});
    startApplication();
    EXPECT_TRUE(eventually([&] { return fs::exists(myDrive() / "second-run.txt"); }, 90s));
    // The file-launch helper still running from the first start keeps its program file, so the
    // application still admits it.
    EXPECT_EQ(readFile(appLog).find("FileLaunchHelper (deleted)"), std::string::npos) << readFile(appLog);
    for (const auto& w : VirtualDesktop::windows(app.pid(), "^Sign in$"))
        EXPECT_LT(VirtualDesktop::geometry(w)[2], 300) << "the second start asked to sign in:\n"
                                                       << VirtualDesktop::describe(app.pid());
    const auto after = control->Get("/_control/requests?host=auth&path=/login/device/signin");
    ASSERT_TRUE(before && after);
    EXPECT_EQ(json::parse(before->body).size(), json::parse(after->body).size()) << "a password sign-in happened";
    EXPECT_EQ(app.stop(SIGTERM, 30s), 0) << readFile(appLog);
    EXPECT_TRUE(eventually([&] { return processesLeft().empty(); }, 10s)) << "left after Quit:\n" << processesLeft();
}
