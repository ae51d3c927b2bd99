// The application's own sign-in, from the login page of the login library through the shell's
// chain to the start of synchronisation, and what ends, keeps or restarts that session.
#include <optional>
#include <fstream>
#include <sstream>

#include "app/localfs/KQWatchFileSystemMgr.h"
#include "app/shared/localfs/ArchivedText.h"
#include "app/shared/localfs/KQFileExtraPropertyHelper.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "app/session/KQLoginSDK.h"
#include "app/shell/KQAppDelegate.h"
#include "app/shell/ShellPresenter.h"
#include "app/shell/URLSchemeEntry.h"
#include "app/store/KQAccessDBSource.h"
#include "app/store/KQDBManager.h"
#include "app/transport/KQUserInfo.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/LoginItem.h"
#include "tests/support/SwitchedReachability.h"
#include "platform/system/Workspace.h"
#include "tests/e2e/SyncWorld.h"
#include "tests/support/ProgramsOnPath.h"
#include "tests/support/LibrarySignIn.h"

namespace plexo::e2e {
namespace {

// The menu, windows and process as the chain and the handlers drive them, one line per call.
class RecordingPresenter : public ShellPresenter {
public:
    // The recorded strings are what the scenarios compare with, in whole, so rewording one here
    // makes the `saw()` and `indexOf()` checks that name it fail, or pass without meaning where
    // absence is expected.
    void refreshMainMenuAfterLogin() override { add("menu signed in"); }
    void refreshMainMenuAfrerLogout() override { add("menu signed out"); }
    void refreshMainMenuAfterKeepLogin() override { add("menu session kept"); }
    void refreshMainMenuAfterNoPermissionPauseSync() override { add("menu no permission, paused"); }
    // False gives "menu running", the entry `waitUntilSignedIn()` takes as the sign that the chain
    // has reached the start of sync.
    void refreshMainMenuWithPauseStatue(bool paused) override { add(paused ? "menu paused" : "menu running"); }
    void refreshMainMenuWithSyncConfigEmpted(bool) override { add("menu no sync settings"); }
    // The image name alone is kept, so a scenario can tell the rows apart by icon but not by their
    // texts.
    void setSyncStatusRow(const std::string& image, const std::string&, const std::string&) override {
        add("row " + image);
    }
    // Answers at once with the second button, so no scenario blocks on a question. The scenarios
    // then check what follows from that answer, such as a sync root that is forgotten.
    long runAlert(const Alert& alert) override {
        add("alert " + alert.message);
        return kSecondButton;
    }
    void showAlertOnLoginWindow(const std::string& text) override { add("login window text " + text); }
    void openNoPermissionPopup() override { add("no-permission window"); }
    // The entry is added before `handOver` is passed to the base class, so "update check" stands
    // ahead of whatever `handOver` sets off. Without the forwarding, the chain would lose its
    // continuation here.
    void checkSignedInUpdate(const KQLogin& login, std::function<void()> handOver) override {
        add("update check");
        ShellPresenter::checkSignedInUpdate(login, std::move(handOver));
    }
    // Reports success without replacing the process, so the test goes on running and has to end
    // its scenario itself once "relaunch" is seen.
    bool relaunchApplication() override {
        add("relaunch");
        return true;
    }
    void clearFinderSyncStatus() override { add("finder statuses cleared"); }
    void terminate() override { add("terminate"); }

    // Public because the fixture's notification observer adds "push login" through it too. That
    // puts a notification and the presenter's calls in one list, where their order can be
    // compared.
    void add(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    // Hands out a copy taken under the lock, so callers can search it while further calls are
    // being added.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Matches a whole entry and does not consume it: an entry from an earlier phase still counts
    // until `clear()`. It must not take the lock itself, since `calls()` does and the mutex is not
    // recursive.
    bool saw(const std::string& call) const {
        auto all = calls();
        return std::find(all.begin(), all.end(), call) != all.end();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Looks the expected text up by its key, so the comparisons hold in whichever language the strings
// are loaded.
std::string text(const std::string& key) { return platform::Localization::main().localizedString(key); }

// Runs the application delegate against the emulator with its windows, network and permission
// check replaced. The delegate, the preferences and the presenter slot are process-wide, so what
// `SetUp()` installs has to be undone or set again for the next scenario.
class SessionEventsTest : public SyncWorld {
public:
    void SetUp() override {
        SyncWorld::SetUp();
        // A fatal assertion in the base `SetUp()` leaves only that function, so it has to be asked
        // about here before building on its results.
        if (HasFatalFailure()) return;
        // The suite's keyring outlives each program: a copy an earlier scenario saved for the
        // relaunch holds another emulator's cookies, and a sign-in with held cookies prefers it.
        KQLoginCookieManager::deleteCookieDataFromKeyChain(account());
        // Installed ahead of the observers and of any sign-in, so that the first call the shell
        // makes already lands in the recorder.
        ShellPresenter::install(presenter);
        // The file-access guard is the root daemon's: here it counts as present.
        KQAppDelegate::setPermissionCheck([] { return false; });
        KQAppDelegate::setReachabilitySource(network);
        auto& defaults = platform::UserDefaults::standard();
        // Small values for the delegate's waits, so that the scenarios for sleep, wake and lost
        // network fit in their time limits.
        defaults.setInteger(KQAppDelegate::kDisconnectPauseKey, 50);
        defaults.setInteger(KQAppDelegate::kRenewalTextDelayKey, 10);
        defaults.setInteger(KQAppDelegate::kWakeSignInDelayKey, 50);
        // The shell's own login status, not the session's stand-in value.
        SessionServices::setLoginStatusProvider([] { return static_cast<int>(KQAppDelegate::shared().loginStatus()); });
        KQAppDelegate::shared().addObservers();
        // The drive was used before on this machine: its layout is the current one.
        KQPreferences::setUsedDrive(true);
        KQPreferences::setMigrationPersonalFilesFlag(true);
        syncPersonalDrive();
        // The callback captures the fixture, so the token is kept for `TearDown()` to remove it
        // before the fixture is destroyed.
        stateOrder = platform::NotificationCenter::defaultCenter().addObserver(
            KQLoginManager::kLoginDidFinishedNotification, nullptr,
            [this](const platform::Notification&) { presenter->add("push login"); });
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(stateOrder);
        // Scenarios such as the read-only drive end signed out already; the others are signed out
        // here, while the emulator and the recorder are still in place.
        if (KQAppDelegate::shared().loginStatus() != KQAppDelegate::kLoggedOut) KQAppDelegate::shared().loginOutKQDrive();
        KQLoginCookieManager::deleteCookieDataFromKeyChain(account());
        SyncWorld::TearDown();
        // Comes last, so that calls made during the sign-out and the base `TearDown()` still reach
        // the recorder.
        ShellPresenter::install(nullptr);
    }

    // The shell asks for the login page; a person types the account and the password.
    void signInThroughTheShell(bool start = true) {
        // With `start` false the application has already asked for the page itself, as after an
        // expired session. Clearing the screens at that point would throw away the page that is to
        // be filled in.
        if (start) {
            screens().screens()->clear();
            KQAppDelegate::shared().loginKQDrive();
        }
        auto made = screens().signIn(account(), "secret", 40s, false);
        ASSERT_TRUE(made) << screens().trace();
        ASSERT_TRUE(waitUntilSignedIn());
    }
    // The login library's screens nobody sees, made at the first sign-in.
    plexo::test::LibrarySignIn& screens() {
        if (!signInScreens)
            signInScreens = std::make_unique<plexo::test::LibrarySignIn>(url("auth"), url("admin"), url("web"), url("statistics"));
        return *signInScreens;
    }
    bool waitUntilSignedIn() {
        // Both conditions are needed: the status can change before sync runs, and "menu running"
        // may be left from an earlier sign-in. A scenario that signs in a second time therefore
        // clears the presenter first.
        return pumpUntil(
            [&] {
                return KQAppDelegate::shared().loginStatus() == KQAppDelegate::kLoggedIn && presenter->saw("menu running");
            },
            90s);  // the sanitizer builds sign in slowly
    }
    std::string account() const { return std::string("user") + kUser + "@example.test"; }
    // Index of the first request to a path (suffix) in the emulator's log, or -1.
    long requestIndex(const std::string& suffix) const {
        json all = controlGet("/_control/requests");
        // A missing answer and a missing request both give -1, which is smaller than any index.
        // Callers check for 0 or more before comparing order, or a request that was never made
        // would pass as an early one.
        if (!all.is_array()) return -1;
        for (size_t i = 0; i < all.size(); ++i) {
            const std::string path = all[i].value("path", "");
            // The length test comes first because the subtraction is unsigned and would wrap for a
            // path shorter than the suffix. "/x/v1/users/me" matches "/v1/users/me", while
            // "/v1/users/me/x" does not.
            if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
                return static_cast<long>(i);
        }
        return -1;
    }
    long indexOf(const std::string& call) const {
        auto all = presenter->calls();
        auto it = std::find(all.begin(), all.end(), call);
        return it == all.end() ? -1 : static_cast<long>(it - all.begin());
    }
    // No value means the root carries no owner mark at all, which is different from a mark holding
    // an empty string.
    std::optional<std::string> rootOwner() const {
        auto owner = KQFileExtraPropertyHelper::getExtraProperty<ArchivedText>(syncRoot, kq_xattr::kRootUserId);
        if (!owner) return std::nullopt;
        return owner->value;
    }
    // An answer that is not a list becomes an empty one, so callers can use `size()` directly.
    json requests(const std::string& path) const {
        json list = controlGet("/_control/requests", {{"path", path}});
        return list.is_array() ? list : json::array();
    }
    bool serverHas(const std::string& path) const { return !item(path).value("resourceKey", "").empty(); }

    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
    std::unique_ptr<plexo::test::LibrarySignIn> signInScreens;
    // The network the shell sees, switched off and on by the scenario.
    std::shared_ptr<plexo::test::SwitchedReachability> network = std::make_shared<plexo::test::SwitchedReachability>(true);
    platform::NotificationCenter::ObserverToken stateOrder{};
};

TEST_F(SessionEventsTest, SignInRunsTheChainInOrderAndFilesSyncBothWays) {
    // Uploaded before the sign-in, so the first sync has something to bring down.
    act({{"op", "upload"}, {"parentPath", "/"}, {"name", "from-server.txt"}, {"content", "down"}});
    ASSERT_FALSE(rootOwner());
    signInThroughTheShell();

    // User store, access list, update check, push login, database, root owner, start of sync.
    EXPECT_EQ(KQPreferences::getUserIDNum(), std::string(kUser));
    const long config = requestIndex("/v1/users/me"), acl = requestIndex("/auth/v1/domain-acl/user/check");
    ASSERT_GE(config, 0);
    ASSERT_GE(acl, 0);
    EXPECT_LT(config, acl);
    // The first entry must exist, and each later one must have a greater index. A missing later
    // entry gives -1 and fails its comparison, so these four lines prove both presence and order.
    EXPECT_GE(indexOf("update check"), 0);
    EXPECT_LT(indexOf("update check"), indexOf("push login"));
    EXPECT_LT(indexOf("push login"), indexOf("menu signed in"));
    EXPECT_LT(indexOf("menu signed in"), indexOf("menu running"));
    ASSERT_TRUE(KQSyncDataBaseMgr::shareManager().getDBMgr());
    EXPECT_TRUE(KQSyncDataBaseMgr::shareManager().getDBMgr()->dbIsOpen());
    EXPECT_EQ(rootOwner(), std::string(kUser));
    EXPECT_EQ(KQAppDelegate::shared().sUserName(), account());
    EXPECT_TRUE(KQPreferences::isUsedDrive());
    // The administrator's options: the function-authority check after the access list.
    EXPECT_TRUE(pumpUntil([&] { return requestIndex("/admin/authapi/functionauth/check/function") > acl; }, 10s));
    // The login library's timers run for the signed-in session.
    EXPECT_TRUE(XQLogin::XQLoginManager::shared().hasTokenCheckItem());

    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(std::filesystem::exists(my() + "/from-server.txt"));
    ASSERT_TRUE(inAnotherProcess([&] { writeFile(my() + "/from-here.txt", "up"); }));
    EXPECT_TRUE(pumpUntil([&] { return serverHas("/from-here.txt"); }, 40s));
    // Comparing with an empty list, and not just testing for emptiness, makes a failure print the
    // items concerned.
    EXPECT_EQ(failedItems(), std::vector<std::string>{});
}

TEST_F(SessionEventsTest, ARootOwnedByAnotherUserIsForgottenAndNothingSyncs) {
    ArchivedText other("9999");
    ASSERT_TRUE(KQFileExtraPropertyHelper::pendingExraAttribute(syncRoot, &other, kq_xattr::kRootUserId));
    KQAppDelegate::shared().loginKQDrive();
    // Signs in through the screens directly, because `signInThroughTheShell()` would wait for
    // "menu running", which must not appear here.
    ASSERT_TRUE(screens().signIn(account(), "secret", 40s, false)) << screens().trace();
    ASSERT_TRUE(pumpUntil([&] { return presenter->saw("alert " + text("sync folder changed alert title")); }, 40s));
    EXPECT_FALSE(KQPreferences::getUrlFormatRootDirectory());
    EXPECT_FALSE(presenter->saw("menu running"));
    // Only the setting that names the root is dropped; the other user's mark on the folder stays
    // as it was.
    EXPECT_EQ(rootOwner(), std::string("9999"));
    EXPECT_FALSE(KQAppDelegate::shared().haveShowAlert());
}

TEST_F(SessionEventsTest, AnExpiredSessionSignsInAgainAndTheWorkResumes) {
    signInThroughTheShell();
    ASSERT_TRUE(waitUntilIdle());
    presenter->clear();
    // Emptied before the session expires, so the page that comes up on its own afterwards is the
    // one `signInThroughTheShell(false)` fills in.
    screens().screens()->clear();
    control("/_control/sessions/expire", {{"user", kUser}});
    ASSERT_TRUE(inAnotherProcess([&] { writeFile(my() + "/after-expiry.txt", "later"); }));
    // The request stacks' session code reaches the one owner: signed out, the login page, its text.
    ASSERT_TRUE(pumpUntil([&] { return presenter->saw("login window text " + text("com_login_autologout")); }, 40s))
        << ::testing::PrintToString(presenter->calls());
    EXPECT_TRUE(presenter->saw("menu signed out"));
    EXPECT_FALSE(serverHas("/after-expiry.txt"));
    signInThroughTheShell(false);
    EXPECT_TRUE(pumpUntil([&] { return serverHas("/after-expiry.txt"); }, 40s));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(failedItems(), std::vector<std::string>{});
}

TEST_F(SessionEventsTest, NetworkLossKeepsTheSessionAndItsReturnSignsInSilently) {
    signInThroughTheShell();
    ASSERT_TRUE(waitUntilIdle());
    // The source is switched before the shell is told, so whatever asks it while handling the call
    // already sees the new state.
    network->setReachable(false);
    KQAppDelegate::shared().netWorkStatusChanged(0);
    ASSERT_TRUE(pumpUntil([&] { return KQAppDelegate::shared().loginStatus() == KQAppDelegate::kOfflineSession; }, 10s));
    EXPECT_TRUE(presenter->saw("menu session kept"));
    EXPECT_TRUE(presenter->saw("row ic_networkError"));
    EXPECT_TRUE(KQCoreSyncController::sharedInstance().isSyncEngineStoped());
    act({{"op", "upload"}, {"parentPath", "/"}, {"name", "while-away.txt"}, {"content", "x"}});

    presenter->clear();
    network->setReachable(true);
    KQAppDelegate::shared().netWorkStatusChanged(2);
    // The held cookies sign in without a form.
    ASSERT_TRUE(waitUntilSignedIn());
    EXPECT_TRUE(pumpUntil([&] { return std::filesystem::exists(my() + "/while-away.txt"); }, 40s));
}

TEST_F(SessionEventsTest, SleepSignsTheSyncSideOutAndWakeSignsInAgain) {
    signInThroughTheShell();
    ASSERT_TRUE(waitUntilIdle());
    const auto held = KQLoginCookieManager::getCookieString();
    KQAppDelegate::shared().receiveSleepNote("system will sleep");
    // Checked without pumping: the sign-out has to be complete when the sleep call returns.
    EXPECT_EQ(KQAppDelegate::shared().loginStatus(), KQAppDelegate::kLoggedOut);
    EXPECT_TRUE(KQCoreSyncController::sharedInstance().isSyncEngineStoped());
    // The library's session and the held cookies stay for the wake.
    EXPECT_EQ(KQLoginCookieManager::getCookieString(), held);
    presenter->clear();
    KQAppDelegate::shared().receiveWakeNote("system did wake");
    if (presenter->saw("relaunch")) {
        // A keychain took the cookies: the process is replaced, the new one signs in from them.
        EXPECT_TRUE(KQPreferences::isAutoRelaunchEnabled());
        return;
    }
    // No keychain: signed in again after the short wait, silently with the held cookies.
    EXPECT_TRUE(waitUntilSignedIn());
}

TEST_F(SessionEventsTest, AnIpRestrictionPausesSyncAndOpensTheNoPermissionWindow) {
    signInThroughTheShell();
    ASSERT_TRUE(waitUntilIdle());
    control("/_control/faults", {{"host", "api"}, {"path", "*/v1/users/me"}, {"status", 403},
                                 {"body", {{"code", "IP_ADDRESS_RESTRICTED"}, {"description", "not allowed:10.9.8.7"}}}});
    platform::NotificationCenter::defaultCenter().post(KQLoginSDK::kGetUserConfigNotification);
    ASSERT_TRUE(pumpUntil([&] { return presenter->saw("no-permission window"); }, 20s));
    EXPECT_TRUE(presenter->saw("menu no permission, paused"));
    // Sync is paused here, whereas the read-only drive stops the engine and signs out.
    EXPECT_TRUE(KQCoreSyncController::sharedInstance().isSyncEnginePaused());
    EXPECT_TRUE(KQUserInfo::singleUserInfo().isIpRestrict());
    EXPECT_EQ(KQUserInfo::singleUserInfo().currentIp(), std::string("10.9.8.7"));
}

TEST_F(SessionEventsTest, AReadOnlyDriveSignsOutWithItsAlertAndKeepsTheCookies) {
    signInThroughTheShell();
    ASSERT_TRUE(waitUntilIdle());
    control("/_control/faults", {{"host", "api"}, {"path", "*/v1/users/me"}, {"code", 1998}, {"message", "moved"}});
    platform::NotificationCenter::defaultCenter().post(KQLoginSDK::kGetUserConfigNotification);
    ASSERT_TRUE(pumpUntil([&] { return presenter->saw("alert " + text("readOnly error title")); }, 20s));
    EXPECT_EQ(KQAppDelegate::shared().loginStatus(), KQAppDelegate::kLoggedOut);
    EXPECT_TRUE(KQCoreSyncController::sharedInstance().isSyncEngineStoped());
    EXPECT_TRUE(KQLoginCookieManager::getCookies().has_value());
}

TEST_F(SessionEventsTest, TheSyncRootDeletedWhileRunningIsForgottenBeforeTheQuestion) {
    signInThroughTheShell();
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(inAnotherProcess([&] { writeFile(my() + "/kept.txt", "k"); }));
    // The file must have reached the server before the root goes, or its presence at the end would
    // prove nothing.
    ASSERT_TRUE(pumpUntil([&] { return serverHas("/kept.txt"); }, 40s));
    ASSERT_TRUE(inAnotherProcess([&] { std::filesystem::remove_all(syncRoot); }));
    ASSERT_TRUE(pumpUntil([&] { return presenter->saw("alert " + text("sync folder changed alert title")); }, 40s));
    EXPECT_TRUE(presenter->saw("finder statuses cleared"));
    EXPECT_TRUE(presenter->saw("menu no sync settings"));
    EXPECT_FALSE(KQPreferences::getUrlFormatRootDirectory());
    // Nothing of the lost root became a deletion on the server.
    pumpFor(2s);
    // That nothing happens cannot be waited for, so the loop is given two seconds in which a wrong
    // deletion would show.
    EXPECT_TRUE(serverHas("/kept.txt"));
}

TEST_F(SessionEventsTest, LogoutAndQuitCloseTheDatabaseEncrypted) {
    signInThroughTheShell();
    ASSERT_TRUE(waitUntilIdle());
    const auto path = KQAccessDBSource::dbSetupPath();
    ASSERT_TRUE(path);
    KQAppDelegate::shared().quitApp();
    EXPECT_TRUE(presenter->saw("terminate"));
    // The recorder's `terminate()` ends nothing, so the scenario makes the closing call of a
    // quitting application itself.
    KQAppDelegate::shared().applicationWillTerminate();
    EXPECT_TRUE(presenter->saw("finder statuses cleared"));
    EXPECT_FALSE(KQDBManager::shareManager()->dbIsOpen());
    std::ifstream in(*path, std::ios::binary);
    std::string head(16, '\0');
    in.read(head.data(), 16);
    // Reading fewer than 16 bytes sets the stream's fail state. A missing or short file thus stops
    // here and does not pass the next check with a buffer of zeros.
    ASSERT_TRUE(in);
    // A plain SQLite file begins with these 15 characters and a zero byte. The explicit length 16
    // keeps that zero byte in the expected string.
    EXPECT_NE(head, std::string("SQLite format 3\0", 16));
}

TEST_F(SessionEventsTest, ABrowserSignOnCallbackOpenedThroughTheURLSchemeSignsIn) {
    // The desktop entry that makes the desktop start this program with the callback address.
    ASSERT_TRUE(URLSchemeEntry::install(URLSchemeEntry::bundleExecutable()));
    std::ifstream entry(URLSchemeEntry::path());
    std::stringstream lines;
    lines << entry.rdbuf();
    // The line breaks on both sides require the whole line, so a longer value or a key with a
    // prefix does not match.
    EXPECT_NE(lines.str().find("\nMimeType=x-scheme-handler/plexodrive;\n"), std::string::npos) << lines.str();
    EXPECT_NE(lines.str().find("\nExec=" + platform::LoginItem::execLine({URLSchemeEntry::bundleExecutable().string()}) +
                                   " %u\n"),
              std::string::npos)
        << lines.str();

    plexo::test::writeEmulatorDeployment(*emulator(), {{KQLoginSDK::kSsoSigningKeySetting, std::string("emulator-sso-key")}});
    control("/_control/login-service",
            {{"domainVerdicts", {{account(), {{"body", {{"isValid", true}, {"isUsingExternalBrowser", true}}}}}}}});
    // The default browser: a program that writes down the address it is given.
    const auto opened = home().root() / "opened";
    std::optional<plexo::test::ProgramsOnPath> programs(std::in_place, home().root() / "bin");
    programs->add("xdg-open", "printf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");

    auto& headless = *screens().screens();
    KQAppDelegate::shared().loginKQDrive();
    ASSERT_TRUE(pumpUntil([&] { return headless.lastViewController() && headless.count("display") > 0; }, 20s));
    headless.lastViewController()->type(account());
    headless.lastViewController()->viewModel()->loginTap();
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(opened); }, 20s));
    programs.reset();
    std::string browserURL;
    std::getline(std::ifstream(opened), browserURL);
    // 7 is the length of "&nonce=", and the rest of the line is taken, so the nonce has to be the
    // last parameter: "...&nonce=abc" gives "abc".
    const std::string nonce = browserURL.substr(browserURL.find("&nonce=") + 7);

    // The browser posts the form and is sent to the client's callback.
    httplib::Client browser(url("auth"));
    // The HTTP client does not follow redirects by default, which leaves the 302 and its Location
    // header to be read here and handed to the application as the desktop would.
    auto posted = browser.Post("/login/device/signin",
                               httplib::Params{{"loginParam", account()}, {"password", "secret"},
                                               {"isExternalBrowser", "true"}, {"nonce", nonce}});
    ASSERT_TRUE(posted);
    ASSERT_EQ(posted->status, 302);
    const std::string callback = posted->get_header_value("Location");
    ASSERT_EQ(callback.rfind("plexodrive://", 0), 0u) << callback;
    KQAppDelegate::shared().openURL("plexodrive://other/path");  // not a sign-on callback: ignored
    KQAppDelegate::shared().openURL(callback);
    ASSERT_TRUE(waitUntilSignedIn());
    // Exactly one request shows that the foreign address sent none and that the real callback was
    // used once.
    EXPECT_EQ(requests("/login/sso/callback").size(), 1u);
}

}  // namespace
}  // namespace plexo::e2e
