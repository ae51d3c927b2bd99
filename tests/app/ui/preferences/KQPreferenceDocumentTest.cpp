// The preferences document headless against the emulator, the user's real database and a
// temporary home: switches and their settings, the action log, the other signed-in devices,
// the change tests and the root folder's marks.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "app/core/KQPreferences.h"
#include "app/shared/localfs/KQFileExtraTool.h"
#include "app/shared/localfs/KQFileExtraPropertyHelper.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "app/log/KQLog.h"
#include "app/push/PushServices.h"
#include "app/session/KQLoginManager.h"
#include "app/session/LoginDevices.h"
#include "platform/dispatch/Queue.h"
#include "app/ui/preferences/KQPreferenceDocument.h"
#include "platform/foundation/PropertyList.h"
#include "platform/system/Workspace.h"
#include "platform/text/Normalization.h"
#include "tests/app/ui/preferences/PreferencesFixture.h"
#include "tests/support/KeyOnlyPush.h"
#include "tests/support/ProgramsOnPath.h"

using namespace std::chrono_literals;
using Doc = KQPreferenceDocument;
using nlohmann::json;

namespace {

// Keeps the messages of all three levels in one list and drops the category. The mutex lets a
// record arrive from another thread while a test reads.
class RecordingSink : public LogFileSink {
public:
    void logInfo(const std::string& c, const std::string& m) override { add(c, m); }
    void logError(const std::string& c, const std::string& m) override { add(c, m); }
    void logFatal(const std::string& c, const std::string& m) override { add(c, m); }
    // Matches at the start of a message only, as rfind from position 0 cannot find anything later.
    // Returns copies, so the lock is not needed by the caller.
    std::vector<std::string> records(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& l : lines_)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

private:
    void add(const std::string&, const std::string& m) {
        std::lock_guard lock(mutex_);
        lines_.push_back(m);
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// What the window saw; it outlives the window, which goes when the document closes.
struct WindowRecord {
    std::vector<Doc::Alert> alerts;
    int closes = 0;
};

// The window: records the alerts and answers them as scripted (1000 unless told).
class ScriptedWindow : public Doc::Window {
public:
    explicit ScriptedWindow(WindowRecord& record) : record_(record) {}
    void show() override {}
    void closeWindow() override { ++record_.closes; }
    void showAlert(Doc::Alert alert, std::function<void(int)> done) override {
        // Noted twice: the window's own list goes with the window, the record can still be read
        // after the document has closed.
        alerts.push_back(alert);
        record_.alerts.push_back(alert);
        // Scripted answers are used up in order, one per alert; once they run out, each further
        // alert gets the first button.
        int answer = Doc::kFirstResponse;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        // Answers before showAlert returns, so whatever the document does with the answer runs
        // inside the call that raised the alert.
        done(answer);
    }
    // Notes the switches the document turns by itself. A test's own toggleOption does not pass
    // through here unless the document sets the switch back.
    void setSwitch(int tag, bool on) override { turned.emplace_back(tag, on); }
    void devicesChanged() override { ++deviceChanges; }
    void openUrl(const std::string& url) override { urls.push_back(url); }

    std::vector<Doc::Alert> alerts;
    std::deque<int> answers;
    std::vector<std::pair<int, bool>> turned;
    std::vector<std::string> urls;
    int closes = 0, deviceChanges = 0;

private:
    WindowRecord& record_;
};

using plexo::test::KeyOnlyPush;

class PreferenceDocumentTest : public plexo::test::PreferencesFixture {
protected:
    void SetUp() override {
        PreferencesFixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure has to
        // be looked up here before going on.
        if (HasFatalFailure()) return;
        KQLogSetFileSink(&sink);
        // Set before userConfigPath() is asked, so that the path is read with this user in place.
        // The devices test signs its other clients in under the same id.
        KQPreferences::setUserIDNum(std::string("1001"));
        std::filesystem::create_directories(std::filesystem::path(KQPreferences::userConfigPath()).parent_path());
        // Starts the user's settings from an empty dictionary.
        ASSERT_TRUE(platform::PropertyList::writeFile(KQPreferences::userConfigPath(),
                                                      platform::Value(platform::Value::Dictionary{})));
        PushServices::install();
        push = std::make_shared<KeyOnlyPush>();
        KQLoginManager::defaultManager().setPushChannel(push);
        // The document owns the window and the fixture keeps a plain pointer to it. The record is
        // emptied for each new window, so alerts and closes are those of the latest open().
        Doc::setWindowFactory([this](Doc&) {
            record = WindowRecord{};
            auto w = std::make_unique<ScriptedWindow>(record);
            window = w.get();
            return w;
        });
    }
    void TearDown() override {
        // Closed while the sink and the factory are still in place. Both refer to this fixture, so
        // they are taken out before it is destroyed.
        if (doc) doc->close();
        doc.reset();
        Doc::setWindowFactory({});
        KQLoginManager::defaultManager().setPushChannel(nullptr);
        KQLogSetFileSink(nullptr);
        PreferencesFixture::TearDown();
    }
    // Runs the steps in the order a real window would: the controllers create the window through
    // the factory, then the loaded window is reported. The previous document is replaced, so close
    // it first.
    std::shared_ptr<Doc> open() {
        doc = std::make_shared<Doc>();
        doc->makeWindowControllers();
        doc->windowDidLoad();
        return doc;
    }
    // Replies reach the document through the main queue, which nothing else drains in a test.
    // Gives up after 3000 rounds of 5 ms, about 15 seconds plus the time spent in the queue, and
    // then reports the condition's last value.
    bool pump(const std::function<bool()>& done) {
        for (int i = 0; i < 3000 && !done(); ++i) {
            platform::Queue::drainMain();
            std::this_thread::sleep_for(5ms);
        }
        return done();
    }

    RecordingSink sink;
    std::shared_ptr<KeyOnlyPush> push;
    std::shared_ptr<Doc> doc;
    // Valid only while the document holds its window. After a close the tests read record instead.
    ScriptedWindow* window = nullptr;
    WindowRecord record;
};

}  // namespace

TEST_F(PreferenceDocumentTest, SwitchesWriteTheirSettingsAndOneRecordAtClose) {
    open();
    // Starts from off, so that the storage sense case has to write the 1 day itself.
    KQPreferences::setStorageSenseTime(0);
    struct Case {
        int tag;
        bool on;
        std::function<bool()> stored;
        std::string line;
    };
    // Each line is the exact text expected in the log, in the order the switches are used.
    const std::vector<Case> cases{
        {Doc::LockNoti, false, [] { return !KQPreferences::isLockNotificationEnable(); }, "set show lock notification enable: 0"},
        {Doc::UpdateNoti, false, [] { return !KQPreferences::isUpdateSyncNotificationEnable(); },
         "set show file update notification enable: 0"},
        {Doc::DeleteNoti, false, [] { return !KQPreferences::isDeleteAlertEnable(); }, "set show delete notification enable: 0"},
        {Doc::HideDock, true, [] { return KQPreferences::isDockHideEnabled(); }, "set hide from dock enable: 1"},
        {Doc::AutoLogin, false, [] { return !KQPreferences::isAutoLoginEnabled(); }, "set auto login enable: 0"},
        {Doc::StorageSense, true, [] { return KQPreferences::storageSenseTime() == 1; }, "set storage sense time to 1 days"},
        {Doc::AutoKickOut, false, [] { return !KQPreferences::isAutoKickOutEnabled(); }, "set auto kickout enable: 0"},
    };
    for (const auto& c : cases) {
        // Checked twice: in the stored setting and through switchState, which is what a reopened
        // page would show.
        doc->toggleOption(c.tag, c.on);
        EXPECT_TRUE(c.stored()) << c.tag;
        EXPECT_EQ(Doc::switchState(c.tag), c.on) << c.tag;
    }
    // Must not leave a line in the action log; the size check below would notice one.
    doc->toggleOption(99, true);  // no such switch
    doc->storageSenceButtonPressed(30);
    EXPECT_EQ(KQPreferences::storageSenseTime(), 30);
    // Of the seven switches, only turning automatic sign-in off asks the user something.
    EXPECT_EQ(window->alerts, std::vector<Doc::Alert>{Doc::Alert::AutoLoginOff});
    // Seven switches plus the 30 days from the pop-up make 8 lines.
    ASSERT_EQ(doc->logArray().size(), cases.size() + 1);
    // The actions are collected in the document and reach the log file together when it closes.
    EXPECT_TRUE(sink.records("User UI action:").empty());
    doc->close();
    const auto records = sink.records("User UI action:");
    ASSERT_EQ(records.size(), 1u);
    size_t at = 0;
    for (const auto& c : cases) {
        // Each search starts where the last one hit, so the lines must also stand in the order of
        // the actions. The closing line break keeps "1 days" from matching a longer text.
        at = records[0].find(", " + c.line + "\n", at);
        EXPECT_NE(at, std::string::npos) << c.line;
    }
    // Looked for without a line break after it, since it is the last action.
    EXPECT_NE(records[0].find(", set storage sense time to 30 days"), std::string::npos);
    doc.reset();
}

// The record is left out altogether, not written with an empty list.
TEST_F(PreferenceDocumentTest, AClosedWindowWithNothingDoneWritesNoRecord) {
    open()->close();
    EXPECT_TRUE(sink.records("User UI action:").empty());
}

TEST_F(PreferenceDocumentTest, StorageSenseKeepsAnUnlistedValueUntilChanged) {
    KQPreferences::setStorageSenseTime(7);
    open();
    EXPECT_TRUE(Doc::switchState(Doc::StorageSense));
    // 7 is not among the pop-up's choices. The page falls back to showing the first one, but
    // opening it must not write that choice over the user's 7.
    EXPECT_EQ(Doc::storageSenseItem(), 1);  // the pop-up's first item
    EXPECT_EQ(KQPreferences::storageSenseTime(), 7);
    doc->toggleOption(Doc::StorageSense, false);
    EXPECT_EQ(KQPreferences::storageSenseTime(), 0);
    // The 7 is not remembered across off and on: the switch stores 0, then 1.
    doc->toggleOption(Doc::StorageSense, true);
    EXPECT_EQ(KQPreferences::storageSenseTime(), 1);
}

TEST_F(PreferenceDocumentTest, DeclinedAutomaticSignOutTurnsTheSwitchBack) {
    KQPreferences::setAutoKickOutEnabled(false);
    open();
    // 1001 is the second button, which declines.
    window->answers = {1001};
    doc->toggleOption(Doc::AutoKickOut, true);
    EXPECT_FALSE(KQPreferences::isAutoKickOutEnabled());
    // The setting was never written, but the user has already moved the switch on screen, so the
    // window is told to turn it back.
    EXPECT_EQ(window->turned, (std::vector<std::pair<int, bool>>{{Doc::AutoKickOut, false}}));
}

TEST_F(PreferenceDocumentTest, DevicesPageListsAndSignsOutAnotherDevice) {
    open();
    doc->requestLoginList();
    // The list arrives later through the main queue, hence the wait instead of a direct check.
    ASSERT_TRUE(pump([&] { return !doc->loginArr().empty(); }));
    ASSERT_EQ(doc->loginArr().size(), 1u);  // this client alone, before its key is known
    // Once the push channel knows this client's key, the list can leave this client out. The next
    // request therefore shows two other devices and not three.
    push->key = doc->loginArr()[0].clientKey;
    control("/_control/login", {{"user", "1001"}, {"clientKey", "laptop"}, {"ip", "10.0.0.7"}});
    control("/_control/login", {{"user", "1001"}, {"clientKey", "desk"}, {"ip", "10.0.0.7"}});
    doc->requestLoginList();
    ASSERT_TRUE(pump([&] { return doc->loginArr().size() >= 2; }));
    // Devices are told apart by their key; the shared address must not merge them into one row.
    ASSERT_EQ(doc->loginArr().size(), 2u);  // both behind one address
    EXPECT_EQ(doc->devicesTableHeight(), 88);
    EXPECT_FALSE(doc->isGettingLoginList());
    // A copy, because the list it comes from is replaced after the sign-out and the row is
    // compared with the new one.
    const auto row = doc->loginArr()[0];
    EXPECT_EQ(LoginDevices::clientSetLoginInfo(row).rfind("IP: 10.0.0.7 / ", 0), 0u);
    doc->kickOutWithUserInfo(row);
    ASSERT_TRUE(pump([&] { return doc->loginArr().size() < 2; }));
    ASSERT_EQ(doc->loginArr().size(), 1u);
    // The device that is left must be the other one, whichever of the two came first in the list.
    EXPECT_NE(doc->loginArr()[0].clientKey, row.clientKey);
    // At least one notice for each of the three changes of the list: first load, second load and
    // sign-out.
    EXPECT_GE(window->deviceChanges, 3);
}

TEST_F(PreferenceDocumentTest, ChangeTestsCompareDecomposedPathsAndRows) {
    // The saved name holds a composed é, the two bytes C3 A9. The cases below compare it with the
    // decomposed form, an e followed by a combining accent.
    rows(0, {"/My Drive.localized/Caf\xC3\xA9", "/My Drive.localized/B"});
    KQPreferences::setUrlFormatRootDirectory(std::string("/home/u/Caf\xC3\xA9"));
    open();
    auto sel = [](std::vector<std::string> paths) {
        json a = json::array();
        for (auto& p : paths) a.push_back({{"fullPath", p}});
        return a;
    };
    const std::string decomposed = platform::Normalization::nfd("Caf\xC3\xA9");
    struct Case {
        std::optional<std::string> path;
        std::optional<json> selection;
        bool changed;
    };
    // An absent path or selection is not compared, so the last case, with neither, reports no
    // change. The third case lists the rows in another order and in the other form and still
    // counts as equal; the fifth counts as changed because a saved row is missing from it.
    const std::vector<Case> cases{
        {"/home/u/" + decomposed, std::nullopt, false},
        {"/home/u/other", std::nullopt, true},
        {std::nullopt, sel({"/My Drive.localized/B", "/My Drive.localized/" + decomposed}), false},
        {std::nullopt, sel({"/My Drive.localized/B", "/My Drive.localized/C"}), true},
        {std::nullopt, sel({"/My Drive.localized/B"}), true},
        {std::nullopt, std::nullopt, false},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(doc->settingChanged(cases[i].path, cases[i].selection), cases[i].changed) << i;
}

TEST_F(PreferenceDocumentTest, CreatingTheRootMarksNewAndExistingFolders) {
    const std::string root = home.home().string() + "/deep/Plexo";
    KQPreferences::setUserIDNum(std::string("1001"));
    // The first round creates the folder and its parent, the second finds it there. Both must end
    // with the same marks.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(Doc::createRootFolder(root)) << round;
        EXPECT_TRUE(KQFileExtraTool::getPlacefolderRootfolderFlag(root));
        EXPECT_TRUE(KQFileExtraTool::getSparsefileFlagForFolder(root));
        auto owner = KQFileExtraPropertyHelper::getExtraPropertyBytes(root, kq_xattr::kRootUserId);
        ASSERT_TRUE(owner);
        // Searched for and not compared, so the stored value may hold more than the id.
        EXPECT_NE(owner->find("1001"), std::string::npos);
    }
    EXPECT_FALSE(Doc::createRootFolder(std::nullopt));
    // Nobody can create a folder below /proc, so this fails even when the tests run as root.
    EXPECT_FALSE(Doc::createRootFolder(std::string("/proc/none/Plexo")));
}

TEST_F(PreferenceDocumentTest, PagesAndTheirIdentifiers) {
    EXPECT_EQ(open()->currentSelectType(), Doc::Info);  // no session: the information page alone
    doc->close();
    // With a session in place the same open() starts on the sync settings.
    KQLoginManager::defaultManager().setupLoginInfo(KQLogin{"1001", "c=1", "1", "1", "user1001", std::nullopt, std::nullopt, 0});
    EXPECT_EQ(open()->currentSelectType(), Doc::SyncSetting);
    // Indexed by page type. The information page is type 3, and type 5 gets its identifier as
    // well.
    const std::vector<std::string> ids{"general", "syncSetting", "fileNoti", "info", "faq", "info"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Doc::identifierForType(i), ids[i]);
}

namespace {
// Stands in for the sync page with answers the test sets directly, so the document's questions can
// be tested without a folder tree.
struct FixedPage : Doc::SyncPage {
    std::string path;
    json selection = json::array();
    bool allow = true;
    std::string syncPath() const override { return path; }
    json selectedFolders() const override { return selection; }
    std::vector<std::string> deletedFolders() const override { return {}; }
    bool enableSynchronized() override { return allow; }
    // Stays false even with an empty selection, so the case without a folder rests on the
    // selection alone.
    bool isEmptySyncConfiguration() const override { return false; }
    void rallBackLastStatus() override {}
};
}  // namespace

TEST_F(PreferenceDocumentTest, ApplyCancelAndLeaveAskOnlyWhatTheyMust) {
    const std::string root = home.home().string() + "/Root";
    rows(0, {"/My Drive.localized/A"});
    KQPreferences::setUrlFormatRootDirectory(root);
    plexo::test::ProgramsOnPath programs(home.root() / "bin");
    programs.add("xdg-open", "exit 0\n");
    // Without this, applying would stop at the access guide, as the last part of the test shows.
    Doc::setFullDiskAccessCheck([] { return true; });
    FixedPage page;
    // Path and selection equal what was saved above, so a case counts as changed only through its
    // own edit.
    page.path = root;
    page.selection = json::array({{{"fullPath", "/My Drive.localized/A"}}});
    using A = Doc::Alert;
    struct Case {
        std::string name;
        std::function<void(FixedPage&)> edit;
        std::function<void(Doc&)> act;
        std::deque<int> answers;
        std::vector<A> alerts;
        int closes;
    };
    // 1000 goes ahead and 1001 stays. The path edit turns ".../Root" into ".../Root2". Cases
    // without an answer expect either no alert or, for the missing path, one whose default answer
    // still keeps the window open.
    const std::vector<Case> cases{
        {"cancel unchanged", [](FixedPage&) {}, [](Doc& d) { d.cancelButtonClick(); }, {}, {}, 1},
        {"cancel changed, kept", [](FixedPage& p) { p.path += "2"; }, [](Doc& d) { d.cancelButtonClick(); }, {1001},
         {A::ChangedFolder}, 0},
        {"cancel changed, dropped", [](FixedPage& p) { p.path += "2"; }, [](Doc& d) { d.cancelButtonClick(); }, {1000},
         {A::ChangedFolder}, 1},
        {"leave unchanged", [](FixedPage&) {}, [](Doc& d) { EXPECT_FALSE(d.changeSelectTypeClick([](int) {})); }, {}, {}, 0},
        {"leave changed", [](FixedPage& p) { p.selection = json::array(); },
         [](Doc& d) { EXPECT_TRUE(d.changeSelectTypeClick([](int) {})); }, {1001}, {A::LeaveWithChanges}, 0},
        {"apply declined by the page", [](FixedPage& p) { p.allow = false; }, [](Doc& d) { d.okButttonClick(); }, {}, {}, 0},
        {"apply without a path", [](FixedPage& p) { p.path.clear(); }, [](Doc& d) { d.okButttonClick(); }, {},
         {A::UnSelectedPath}, 0},
        {"apply with no folder, declined", [](FixedPage& p) { p.selection = json::array(); },
         [](Doc& d) { d.okButttonClick(); }, {1001}, {A::UnSelectedFolder}, 0},
        {"apply changed, declined", [](FixedPage& p) { p.selection.push_back({{"fullPath", "/My Drive.localized/B"}}); },
         [](Doc& d) { d.okButttonClick(); }, {1001}, {A::SettingChanged}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that no edit carries over. The document holds only its
        // address and must be gone before the copy is, which the reset at the end of the loop sees
        // to.
        FixedPage edited = page;
        c.edit(edited);
        open()->setSyncPage(&edited);
        // Set after open(), since every open() brings a new window with an empty script.
        window->answers = c.answers;
        c.act(*doc);
        // Read from the record, because in the cases that close, the window is already gone.
        EXPECT_EQ(record.alerts, c.alerts);
        EXPECT_EQ(record.closes, c.closes);
        if (!c.closes) doc->close();
        doc.reset();
    }
    EXPECT_EQ(KQPreferences::getUrlFormatRootDirectory(), root);  // nothing was applied

    // Applying what is saved opens the root and closes half a second later, restarting nothing.
    open()->setSyncPage(&page);
    doc->okButttonClick();
    // The close is delayed, so it must not have happened when the click returns; the pump then
    // waits for it.
    EXPECT_EQ(record.closes, 0);
    ASSERT_TRUE(pump([&] { return record.closes == 1; }));
    EXPECT_TRUE(record.alerts.empty());
    const auto records = sink.records("User UI action:");
    ASSERT_FALSE(records.empty());
    // The last record is this document's own: the cases above may have written theirs to the same
    // sink.
    EXPECT_NE(records.back().find("close window with no sync setting changed"), std::string::npos);

    // Without full disk access the guide is offered and nothing is applied.
    Doc::setFullDiskAccessCheck([] { return false; });
    open()->setSyncPage(&page);
    window->answers = {1001};
    doc->okButttonClick();
    // The guide is the only alert: declining it ends the click before any question about the
    // settings.
    EXPECT_EQ(record.alerts, std::vector<A>{A::SystemExtensionConfig});
    Doc::setFullDiskAccessCheck({});
}
