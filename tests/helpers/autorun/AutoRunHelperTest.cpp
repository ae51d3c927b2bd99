// The login item: which application it opens, and the built helper started from its autostart
// entry in a temporary config home.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "helpers/autorun/AutoLauncherAppDelegate.h"
#include "platform/system/LoginItem.h"
#include "tests/support/Process.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The argument vector of a desktop entry's Exec value (string escapes, then the quoting rules).
std::vector<std::string> execArguments(const std::string& value) {
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            char c = value[++i];
            unescaped.push_back(c == 's' ? ' ' : c == 't' ? '\t' : c);
        } else {
            unescaped.push_back(value[i]);
        }
    }
    std::vector<std::string> args;
    std::string word;
    bool quoted = false, any = false;
    for (size_t i = 0; i < unescaped.size(); ++i) {
        char c = unescaped[i];
        if (quoted && c == '\\' && i + 1 < unescaped.size()) {
            word.push_back(unescaped[++i]);
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any || !word.empty()) args.push_back(word);
            word.clear();
            any = false;
        } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
            word.push_back('%');
            ++i;
        } else {
            word.push_back(c);
        }
    }
    if (any || !word.empty()) args.push_back(word);
    return args;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

}  // namespace

TEST(AutoRunHelper, OpensTheApplicationFourComponentsUp) {
    using D = AutoLauncherAppDelegate;
    const std::pair<const char*, std::optional<fs::path>> cases[] = {
        {"/Applications/X.app/Contents/Library/LoginItems/H.app", fs::path("/Applications/X.app")},
        {"/opt/plexo/PlexoDriveApp.app/Contents/Library/LoginItems/PlexoDriveApp.AutoRunHelper.app/",
         fs::path("/opt/plexo/PlexoDriveApp.app")},
        {"/a/b/c/H.app", fs::path("/")},
        {"/a/b/H.app", std::nullopt},  // exactly four components: the root, two folders, the bundle
        {"H.app", std::nullopt},
    };
    for (const auto& [helper, app] : cases) EXPECT_EQ(D::containingApplication(helper), app) << helper;
    EXPECT_EQ(D::applicationProgram("/opt/X.app"), fs::path("/opt/X.app/Contents/MacOS/X"));
    EXPECT_EQ(D::bundleOfProgram("/opt/X.app/Contents/Library/LoginItems/H.app/Contents/MacOS/H"),
              fs::path("/opt/X.app/Contents/Library/LoginItems/H.app"));
    D delegate;
    EXPECT_TRUE(delegate.applicationSupportsSecureRestorableState());
}

TEST(AutoRunHelper, StartsTheApplicationOnceFromItsAutostartEntryAndStays) {
    plexo::test::TempHome home;
    // An application bundle with a space in its path, holding a copy of the built helper.
    const fs::path app = home.root() / "Plexo Apps/PlexoDriveApp.app";
    const fs::path helperBundle = app / "Contents/Library/LoginItems/PlexoDriveApp.AutoRunHelper.app";
    const fs::path helper = helperBundle / "Contents/MacOS/PlexoDriveApp.AutoRunHelper";
    fs::create_directories(helper.parent_path());
    fs::copy_file(fs::path(PLEXO_BUNDLE_DIR) / "Library/LoginItems/PlexoDriveApp.AutoRunHelper.app/Contents/MacOS/"
                                               "PlexoDriveApp.AutoRunHelper",
                  helper);
    const fs::path program = app / "Contents/MacOS/PlexoDriveApp";
    fs::create_directories(program.parent_path());
    const fs::path marker = home.root() / "started.txt";
    std::ofstream(program) << "#!/bin/sh\necho \"started $#\" >> \"$PLEXO_AUTORUN_MARK\"\n";
    fs::permissions(program, fs::perms::owner_all);
    plexo::test::ScopedEnv mark("PLEXO_AUTORUN_MARK", marker.c_str());

    // The application registers its login item in the (temporary) config home.
    const std::string id = "PlexoDriveApp.AutoRunHelper";
    ASSERT_TRUE(platform::LoginItem::enable(id, {helper.string()}, id));
    const fs::path entry = home.configHome() / "autostart" / (id + ".desktop");
    ASSERT_TRUE(fs::exists(entry));
    std::string exec;
    std::istringstream lines(readAll(entry));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
    const auto argv = execArguments(exec);
    ASSERT_EQ(argv, std::vector<std::string>{helper.string()}) << exec;

    // The session starts the entry's command: the application starts once, with no argument.
    plexo::test::ChildProcess started(argv, (home.root() / "helper.log").string());
    ASSERT_TRUE(waitFor([&] { return fs::exists(marker); }));
    std::this_thread::sleep_for(AutoLauncherAppDelegate::kSettleTime + std::chrono::milliseconds(500));
    EXPECT_EQ(readAll(marker), "started 0\n");
    EXPECT_TRUE(started.running());  // it stays, idle, until ended from outside
    EXPECT_NE(started.stop(), -1);

    ASSERT_TRUE(platform::LoginItem::disable(id));
    EXPECT_FALSE(fs::exists(entry));
}
