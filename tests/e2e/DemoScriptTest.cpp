// The demo script with the servers only: the broker and the emulator come up with the seeded
// drive, the printed server-side call works, and Ctrl+C leaves no process of it running.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/Process.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A file that cannot be opened gives an empty string, so the log can be polled before it exists,
// and a process that ends during the scan simply counts as unmarked.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Processes whose environment carries the demo's mark for this demo home.
std::vector<int> markedProcesses(const fs::path& demoHome) {
    // The value is the demo home itself, so a demo running on another home is not counted.
    const std::string mark = "PLEXO_DEMO_MARK=" + demoHome.string();
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only all-digit names in /proc are process ids. Skipping the rest, such as "meminfo",
        // also keeps std::stoi from throwing.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string env = readFile(entry.path() / "environ");
        std::stringstream in(env);
        // The entries of environ end in NUL, not newline. Comparing whole entries keeps a home
        // that merely starts with the same path from matching.
        for (std::string var; std::getline(in, var, '\0');)
            if (var == mark) found.push_back(std::stoi(name));
    }
    return found;
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds bound = 60s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    // The condition is tested before the clock, so it runs at least once. A slow condition is not
    // cut short, and the wait can then outlast the bound.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

json getJson(httplib::Client& client, const std::string& path, const httplib::Headers& headers = {}) {
    auto answer = client.Get(path, headers);
    // No answer or a status other than 200 gives a null value, and a body that is not JSON gives a
    // discarded one instead of an exception.
    if (!answer || answer->status != 200) return json();
    return json::parse(answer->body, nullptr, false);
}

std::vector<std::string> namesOf(const json& list, const char* field) {
    std::vector<std::string> names;
    // Anything but an array gives an empty list, so the caller's search fails with its own
    // message.
    if (list.is_array())
        for (const auto& entry : list) names.push_back(entry.value(field, std::string()));
    return names;
}

}  // namespace

// Each step feeds the next: the log gives the curl call, the call gives the control address, and
// that address gives the session cookie and the other hosts.
TEST(DemoScript, ServesTheSeededDriveAndAnInterruptLeavesNothingRunning) {
    plexo::test::TempDir dir("plexo-demo", "/tmp");
    const fs::path demoHome = dir.path() / "demo-home";
    const fs::path log = dir.path() / "demo.log";
    // These are set before the script starts. As locals declared ahead of demo, they and the
    // folder are also destroyed after it.
    plexo::test::ScopedEnv buildDir("BUILD_DIR", PLEXO_BUILD_DIR);
    plexo::test::ScopedEnv home("DEMO_HOME", demoHome.string());
    plexo::test::ScopedEnv noApp("DEMO_NO_APP", "1");
    plexo::test::ChildProcess demo({"/bin/bash", PLEXO_SOURCE_DIR "/scripts/demo"}, log.string());

    // The script prints the server-side call once everything is up and seeded.
    std::smatch found;
    // The closing newline keeps a half-written line from matching, so the captured call is
    // complete.
    const std::regex callLine("server change +(curl .*)\n");
    std::string printed;
    ASSERT_TRUE(eventually([&] {
        printed = readFile(log);
        // A script that exits early ends the wait at once instead of using up the 60 seconds; the
        // search repeated below tells the two outcomes apart.
        return std::regex_search(printed, found, callLine) || !demo.running();
    }));
    ASSERT_TRUE(std::regex_search(printed, found, callLine)) << printed;
    // The match holds iterators into printed, so the call is copied out while printed is
    // unchanged.
    const std::string curl = found[1];
    std::smatch url;
    ASSERT_TRUE(std::regex_search(curl, url, std::regex("http://127\\.0\\.0\\.1:[0-9]+"))) << curl;
    httplib::Client control(url[0].str());
    EXPECT_NE(printed.find("demo@demo.example"), std::string::npos) << printed;
    EXPECT_GE(markedProcesses(demoHome).size(), 2u) << "broker and emulator";

    // The drive as the client reads it, with a session of the demo account.
    auto session = control.Post("/_control/login", json{{"user", "demo"}}.dump(), "application/json");
    ASSERT_TRUE(session && session->status == 200);
    const httplib::Headers cookie{{"Cookie", json::parse(session->body)["cookieHeader"].get<std::string>()}};
    const json hosts = getJson(control, "/_control/hosts");
    httplib::Client api(hosts["hosts"]["api"].get<std::string>());
    const json folders = getJson(api, "/service/sync/folder/list?resourceKey=root&startNum=0&pagingRow=100", cookie);
    std::vector<std::string> paths = namesOf(folders["result"]["folderList"], "resourcePath");
    for (const char* folder : {"/Documents/", "/Documents/Reports/", "/Documents/Reports/2026/", "/Photos/Holidays/"})
        EXPECT_NE(std::find(paths.begin(), paths.end(), folder), paths.end()) << folder << " in " << folders.dump();
    // The client's deployment file and the login library's settings both name the emulator.
    EXPECT_NE(readFile(demoHome / "home/.local/share/ZPDrive/ZPDriveConfig.plist").find(hosts["hosts"]["api"].get<std::string>()),
              std::string::npos);
    const std::string settings = readFile(demoHome / "home/.config/com.plexodrive.PlexoDriveApp.plist");
    EXPECT_NE(settings.find("XQLoginHosts"), std::string::npos) << settings;
    EXPECT_NE(settings.find(hosts["hosts"]["auth"].get<std::string>()), std::string::npos) << settings;
    const json shared = getJson(api, "/service/shared/list", cookie);
    // Searching the dumped text finds the name at any depth, whatever the layout of the answer.
    EXPECT_NE(shared.dump().find("Team Plans"), std::string::npos) << shared.dump();
    const json groups = getJson(api, "/service/group/list", cookie);
    EXPECT_NE(groups.dump().find("Design"), std::string::npos) << groups.dump();
    const json locked = getJson(control, "/_control/item?user=kim&drive=@design&path=/Specs/Spec%20v2.docx");
    // A missing lockUser falls back to an empty string and fails the check.
    EXPECT_NE(locked.value("lockUser", std::string()), "") << locked.dump();
    const json video = getJson(control, "/_control/item?user=demo&path=/Photos/clip.mp4");
    EXPECT_EQ(video.value("resourceSize", int64_t{0}), 24 * 1024 * 1024) << video.dump();

    // The printed call, as a person would paste it.
    std::string out;
    // Runs through a shell, so the printed quoting is tested too.
    EXPECT_EQ(plexo::test::runCommand({"/bin/bash", "-c", curl}, &out), 0) << out;
    // curl can exit with 0 on an HTTP error, so the file itself is looked up on the server.
    const json made = getJson(control, "/_control/item?user=demo&path=/From%20the%20server.txt");
    EXPECT_TRUE(made.is_object() && made.contains("path")) << out << made.dump();

    // Ctrl+C reaches the whole foreground group.
    ::kill(-demo.pid(), SIGINT);
    EXPECT_EQ(demo.wait(30s), 0) << readFile(log);
    // Polled, because child processes may outlast the script for a moment.
    EXPECT_TRUE(eventually([&] { return markedProcesses(demoHome).empty(); }, 10s));
    EXPECT_TRUE(fs::exists(demoHome / "server/emulator.log")) << "the demo home stays";
    EXPECT_NE(readFile(log).find("stopped"), std::string::npos) << readFile(log);
}
