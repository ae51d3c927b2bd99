// The conditional-access, failed-items and share-link windows, and the web-page opener, against
// the emulator and the user's real database.
#include <optional>
#include <fstream>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "app/session/KQLoginManager.h"
#include "app/ui/documents/KQDocumentController.h"
#include "app/ui/items/ItemWindows.h"
#include "app/ui/items/KQFailedItemsDocument.h"
#include "app/ui/items/KQNoPermissionDocument.h"
#include "app/ui/items/KQShareLinkController.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "tests/support/ReadyTree.h"
#include <QLineEdit>
#include "app/ui/notices/KQAlertManager.h"
#include "app/ui/notices/KQOpenUrlTool.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/system/Workspace.h"
#include "tests/app/ui/notices/ScreenshotSupport.h"
#include "tests/support/RecordingOpener.h"
#include "tests/support/SignedInFixture.h"

namespace {

using plexo::test::saveScreenshot;

// Runs the item windows offscreen with a signed-in emulator account, a database that the tests
// fill with failures, and an opener that records addresses instead of showing them. Windows,
// notifications and opened pages finish their work through Qt's events or the main queue, so a
// test acts, calls settle() or waitOpened(), and then checks. Login, alerts, notification
// observers and badge delivery are process-wide, which is why tests and TearDown() put them back.
class ItemWindowsTest : public plexo::test::SignedInFixture {
protected:
    static void SetUpTestSuite() {
        // QApplication keeps references to argc and argv for as long as it lives, so they are
        // static rather than locals of this function.
        static int argc = 1;
        static char name[] = "ItemWindowsTest";
        static char* argv[] = {name, nullptr};
        // A process may hold only one QApplication; it is shared by the tests that follow and not
        // deleted here.
        if (!QApplication::instance()) new QApplication(argc, argv);
        plexo::test::useBundleStrings();
    }
    void SetUp() override {
        SignedInFixture::SetUp();
        // A failed ASSERT in the base only leaves the base's own SetUp(), so it has to be asked
        // for before home is used.
        if (HasFatalFailure()) return;
        // The desktop opener records what it was given.
        opener.emplace(home.root() / "bin");
    }
    void TearDown() override {
        opener.reset();
        // The login manager outlives the test. Without this, a login set by one test would still
        // be there for the next.
        KQLoginManager::defaultManager().setupLoginInfo({});
        SignedInFixture::TearDown();
    }
    // Qt's events run first and the main queue last, so events posted by queued work wait for the
    // next call.
    static void settle() {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        platform::Queue::drainMain();
    }
    // Answers the next question the window asks with its first button or the other one.
    static void answerQuestion(QWidget* window, bool first) {
        // Has to be called before the action that asks. The zero timer fires only once events run,
        // which is when the question is already open. With the window as context, the timer is
        // dropped if the window goes first.
        QTimer::singleShot(0, window, [window, first] {
            auto* box = window->findChild<QMessageBox*>();
            ASSERT_TRUE(box) << "no question asked";
            // The button is picked by role, so neither its place nor its translated text matters.
            const auto role = first ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
            for (auto* button : box->buttons())
                if (box->buttonRole(button) == role) return button->click();
        });
    }
    std::vector<std::string> openedUrls() const { return opener->opened(); }
    // Waits for a total since the start of the test, not for further openings: a test asks for 1,
    // then 2, then 3. Gives up after 2000 rounds of at least 5 ms each.
    bool waitOpened(size_t count) {
        for (int i = 0; i < 2000 && openedUrls().size() < count; ++i) {
            platform::Queue::drainMain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return openedUrls().size() >= count;
    }
    // Stores one failure whose time follows from its code, for example code 41 at 1700000041. Code
    // and time therefore rise together, and items with the same code have the same time.
    void addFailure(int64_t code, const std::string& server, int64_t syncNo = 1) {
        KQFailItemInfo item;
        item.setErrCode(code);
        item.setSyncNo(syncNo);
        item.setServerPath(server);
        item.setLocalPath(syncRoot + server);
        item.setLastTime(1.7e9 + static_cast<double>(code));
        ASSERT_TRUE(db->addFailItem(&item));
    }
    // Optional because it needs the home folder, which exists only after the base's SetUp().
    std::optional<plexo::test::RecordingOpener> opener;
};

TEST_F(ItemWindowsTest, FailedItemsAreSortedFilteredLinkedAndCleared) {
    // Stored out of order on purpose: the highest of the shown codes comes first. It is also the
    // one item with sync number 2, which makes the reset after clearing visible for more than one
    // starting value.
    addFailure(41, "/My Drive.localized/report.exe", 2);
    addFailure(21, "/My Drive.localized/b/inner.txt");
    // Shares the letters of the failed folder b but is not below it. A prefix test that ignores
    // the slash would wrongly drop this item.
    addFailure(21, "/My Drive.localized/bc/y.txt");
    addFailure(3, "/My Drive.localized/b/");
    addFailure(17, "/My Drive.localized/a/very/long/path/name.txt");
    addFailure(39, "/My Drive.localized/quiet.txt");
    addFailure(100, "/My Drive.localized/waiting.txt");
    // The same folder in the other normal form is below the failed one too.
    addFailure(21, "/My Drive.localized/b/Cafe\xCC\x81.txt");

    // The user info is process-wide and another test sets the opposite, so each test sets it
    // before making its window.
    KQUserInfo::singleUserInfo().setIsUserivatefolder(false);
    KQFailedItemsDocument window;
    window.show();
    settle();
    const auto& rows = window.rows().rows();
    // Eight are stored and three left out: two items below b, whose own failure already covers
    // them, and the one with code 100.
    ASSERT_EQ(rows.size(), 5u) << "codes 3, 21 (bc), 17, 39 and 41; code 100 and the items below b left out";
    // The rows come as codes 3, 17, 21, 39, 41, not in the order of storing.
    EXPECT_EQ(rows[0]->localPath, syncRoot + "/My Drive.localized/b/");
    EXPECT_EQ(rows[1]->localPath, syncRoot + "/My Drive.localized/a/very/long/path/name.txt");
    ASSERT_TRUE(rows[1]->link);
    EXPECT_EQ(rows[1]->viewDetail, localizedText("view_detail"));
    EXPECT_EQ(rows[2]->localPath, syncRoot + "/My Drive.localized/bc/y.txt");
    EXPECT_FALSE(rows[3]->errorCode) << "code 39 has no text";
    // The row itself keeps the error text empty; the table fills in the general text when it draws
    // the cell.
    EXPECT_EQ(window.tableView()->item(3, 2)->text().toStdString(), localizedText("sync fail unknown"));
    EXPECT_FALSE(rows[3]->link);
    EXPECT_EQ(rows[4]->errorCode, localizedText("download fitler file"));
    // The title counts the five rows shown, not the eight items stored.
    EXPECT_EQ(window.windowTitleLabel()->text().toStdString(), fillLocalizedFormat(localizedText("tray_syncfail_info"), {"5"}));
    EXPECT_FALSE(window.placeholderField()->isVisible());
    EXPECT_TRUE(window.textDescription()->isVisible());
    EXPECT_EQ(window.tableView()->rowCount(), 5);

    // Arrow keys move a clicked selection and stop at both ends.
    window.keyDown(FailedItemRows::kKeyDown);
    EXPECT_EQ(window.rows().selectRow(), -1) << "nothing selected: the keys do nothing";
    // From row 3 the first key press reaches row 4, the last one, and the other two leave it
    // there.
    window.select(3);
    window.keyDown(FailedItemRows::kKeyDown);
    window.keyDown(FailedItemRows::kKeyDown);
    window.keyDown(FailedItemRows::kKeyDown);
    EXPECT_EQ(window.rows().selectValue(), rows[4]);
    // The same at the top: the first press goes from row 1 to row 0 and the second changes
    // nothing.
    window.select(1);
    window.keyDown(FailedItemRows::kKeyUp);
    window.keyDown(FailedItemRows::kKeyUp);
    EXPECT_EQ(window.rows().selectValue(), rows[0]);
    settle();
    EXPECT_TRUE(saveScreenshot(&window, "failed_items_list"));

    int notified = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        KQFailedItemsDocument::kSyncFailedNotification, nullptr, [&](const platform::Notification&) { ++notified; });
    window.clear(true);
    // Checked before settle() so that a notification delivered inside clear() itself would be
    // noticed.
    EXPECT_EQ(notified, 0) << "delivered through the main loop, after the action";
    settle();
    EXPECT_EQ(notified, 1);
    // The observer writes to a local variable while the center lives on, so it must not outlast
    // the test.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    auto stored = db->getFailItems().value_or(std::vector<KQFailItemInfo>{});
    // Clearing deletes no record: all eight stay in the database and are rewritten instead.
    EXPECT_EQ(stored.size(), 8u);
    for (const auto& item : stored) {
        EXPECT_EQ(item.errCode(), 100) << item.serverPath().value_or("");
        // The seven cleared items go from sync number 1 or 2 to 0. The waiting item already had
        // code 100 and keeps its 1, so clearing passed it over.
        EXPECT_EQ(item.syncNo(), item.serverPath() == std::string("/My Drive.localized/waiting.txt") ? 1 : 0);
    }
    EXPECT_EQ(window.tableView()->rowCount(), 0);
    settle();
    // Cleared: the placeholder alone, nothing left to delete.
    EXPECT_TRUE(window.placeholderField()->isVisible());
    EXPECT_FALSE(window.windowTitleLabel()->isVisible());
    EXPECT_FALSE(window.deleteAllButton()->isEnabled());
    EXPECT_TRUE(saveScreenshot(&window, "failed_items_cleared"));

    // The policy page opens signed out as it is.
    window.showPolicy(true);
    ASSERT_TRUE(waitOpened(1));
    EXPECT_EQ(openedUrls()[0], FailedItemRows::kPolicyUrl);
}

// With no failure stored, the window opens in the state that clearing leads to: placeholder shown,
// title hidden, nothing to delete.
TEST_F(ItemWindowsTest, EmptyFailedItemsShowThePlaceholder) {
    KQUserInfo::singleUserInfo().setIsUserivatefolder(true);
    KQFailedItemsDocument window;
    window.show();
    settle();
    EXPECT_TRUE(window.rows().rows().empty());
    EXPECT_TRUE(window.placeholderField()->isVisible());
    EXPECT_FALSE(window.textDescription()->isVisible());
    EXPECT_FALSE(window.windowTitleLabel()->isVisible());
    EXPECT_FALSE(window.deleteAllButton()->isEnabled());
    EXPECT_TRUE(saveScreenshot(&window, "failed_items_empty"));
}

TEST_F(ItemWindowsTest, ConditionalAccessRetriesOrSwitchesAccount) {
    KQNoPermissionDocument window;
    // The spaces around the address must be gone from the text compared below.
    window.setIp("  203.0.113.7 ");
    window.show();
    settle();
    EXPECT_EQ(window.txtDes()->text().toStdString(),
              fillLocalizedFormat(localizedText("exp_conditional_access_sub"), {"203.0.113.7"}));
    EXPECT_EQ(window.txtTitle()->text().toStdString(), localizedText("exp_conditional_access_title"));
    EXPECT_TRUE(saveScreenshot(&window, "conditional_access"));

    std::vector<std::string> posted;
    bool retry = false;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto a = center.addObserver(KQNoPermissionDocument::kGetUserConfigNotification, nullptr,
                                [&](const platform::Notification& n) {
                                    posted.push_back(n.name);
                                    // Only the retry notification carries this entry; the one for
                                    // another account is recorded by name alone.
                                    retry = n.userInfo.at("isRetry").boolValue();
                                });
    auto b = center.addObserver(KQNoPermissionDocument::kLoginWithAnotherAccountNotification, nullptr,
                                [&](const platform::Notification& n) { posted.push_back(n.name); });
    window.retry();
    EXPECT_FALSE(window.isVisible());
    // retry() has hidden the window. It is shown again so that the next check proves that the
    // second action closes it too.
    window.show();
    window.gestureHandlerMethod();
    EXPECT_FALSE(window.isVisible());
    center.removeObserver(a);
    center.removeObserver(b);

    // By type name: one window, brought forward on a second opening, forgotten once closed.
    registerItemWindows();
    auto first = KQDocumentController::openDocumentWithType(KQNoPermissionDocument::kDocumentType, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(KQDocumentController::openDocumentWithType(KQNoPermissionDocument::kDocumentType, true), first);
    first->close();
    settle();
    EXPECT_NE(KQDocumentController::openDocumentWithType(KQNoPermissionDocument::kDocumentType, false), first);
    KQDocumentController::closeAllDocuments();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_TRUE(retry);
    EXPECT_EQ(posted[1], KQNoPermissionDocument::kLoginWithAnotherAccountNotification);
}

TEST_F(ItemWindowsTest, WebPagesOpenSignedInThroughATransferCode) {
    // Signed out: the redirect as it is; a placeholder takes the last known login domain.
    KQOpenUrlTool::openWebUrl(KQOpenUrlTool::kTransferUrlFormat, std::string("https://help.example/a"), true, false);
    ASSERT_TRUE(waitOpened(1));
    EXPECT_EQ(openedUrls()[0], "https://help.example/a");

    KQLogin login;
    login.cookie = "QEV_SES=x";
    login.domain = "corp.example";
    KQLoginManager::defaultManager().setupLoginInfo(login);
    KQOpenUrlTool::openWebUrl(KQOpenUrlTool::kTransferUrlFormat, std::string("https://drive.%@/page?a=1"), true, false);
    ASSERT_TRUE(waitOpened(2));
    const std::string url = openedUrls()[1];
    // The host carries the region of the held cookies in front.
    const std::string expect = "auth.corp.example/login/web/transferByCode?redirectUrl=" +
                               KQOpenUrlTool::encodedValue("https://drive.corp.example/page?a=1") + "&code=";
    // Start and remainder are checked apart because the region between them depends on the cookies
    // held.
    ASSERT_EQ(url.rfind("https://", 0), 0u) << url;
    EXPECT_NE(url.find(expect), std::string::npos) << url;
    EXPECT_NE(url.find("&timezone="), std::string::npos);

    // Signing out must come after the login above: that login is where the remembered domain comes
    // from. With no session the page opens directly, without a transfer code.
    KQLoginManager::defaultManager().setupLoginInfo({});
    KQOpenUrlTool::openWebUrl(KQOpenUrlTool::kTransferUrlFormat, std::string("https://drive.%@/x"), true, true);
    ASSERT_TRUE(waitOpened(3));
    EXPECT_EQ(openedUrls()[2], "https://drive.corp.example/x") << "the last known domain";

    // Base64's "+", "/" and "=" stay; its letters are encoded.
    EXPECT_EQ(KQOpenUrlTool::encodedValue("\xfb\xff"), "+/%38=");
    EXPECT_FALSE(KQOpenUrlTool::openHttpUrl("file:///etc/passwd"));
}

TEST_F(ItemWindowsTest, ShareLinkTextsByAnswerAndItsDeletion) {
    using Dict = platform::Value::Dictionary;
    // One answer from the server and what the window should make of it. access and permission are
    // keys of localized texts, while link is the text itself.
    struct Case {
        Dict result;
        std::string access, permission, link;
        bool password, expires;
    } cases[] = {
        {Dict{{"linkUrl", platform::Value("https://l.example/1")}, {"linkType", platform::Value("PASSWORD")},
              {"linkPermissionType", platform::Value("PREVIEW")}, {"expireTime", platform::Value("2027-01-31T00:00:00+00:00")}},
         "link_manage_access_public", "link_manage_permission_view", "https://l.example/1", true, true},
        {Dict{{"linkUrl", platform::Value("")}, {"linkType", platform::Value("SECURITY")},
              {"linkPermissionType", platform::Value("SOMETHING")},
              {"securityLinkMembers",
               platform::Value(platform::Value::Array{platform::Value(Dict{{"linkUrl", platform::Value("https://l.example/m")}})})}},
         "link_manage_access_otp", "link_manage_permission_edit", "https://l.example/m", false, false},
        {Dict{{"linkType", platform::Value("SECURITY")}, {"securityLinkMembers", platform::Value(platform::Value::Array{})}},
         "link_manage_access_otp", "link_manage_permission_edit", "", false, false},
        {Dict{{"linkUrl", platform::Value("https://l.example/o")}, {"linkType", platform::Value("OFFICE")},
              {"linkPermissionType", platform::Value("UPLOAD_DOWNLOAD")}},
         "link_manage_access_company", "link_manage_permission_updownload", "https://l.example/o", false, false},
    };
    int n = 0;
    // The second case has an empty address of its own and takes its first member's; the third has
    // no members either, so the link stays empty and cannot be copied. An unknown or absent
    // permission reads as edit in both.
    for (const auto& c : cases) {
        KQShareLinkController window;
        window.setPath(syncRoot + "/My Drive.localized/report.docx");
        window.setIsManageLink(n == 0);
        window.setResult(c.result);
        // Fills the fields from the path, flag and result, so those are set before it.
        window.windowDidLoad();
        EXPECT_EQ(window.authorityTextField()->text().toStdString(), c.access.empty() ? "" : localizedText(c.access));
        EXPECT_EQ(window.userPermisionTextField()->text().toStdString(), localizedText(c.permission));
        EXPECT_EQ(window.linkTextField()->text().toStdString(), c.link);
        EXPECT_EQ(window.linkCopyButton()->isEnabled(), !c.link.empty());
        EXPECT_EQ(window.passwordTextField()->text().toStdString(),
                  localizedText(c.password ? "link_manage_option_password_on" : "link_manage_option_password_off"));
        // Only the day of the expiry time is shown: 2027-01-31T00:00:00+00:00 becomes 2027-01-31.
        EXPECT_EQ(window.expirationTextField()->text().toStdString(),
                  c.expires ? fillLocalizedFormat(localizedText("link_manage_option_expire_on_day"), {"2027-01-31"})
                            : localizedText("link_manage_option_expire_off"));
        EXPECT_EQ(window.titleLabel()->text().toStdString(),
                  localizedText(n == 0 ? "finder_menu_link_manage" : "mount_link_manage_title"));
        if (n == 0) {
            window.show();
            settle();
            EXPECT_TRUE(saveScreenshot(&window, "share_link"));
        }
        ++n;
    }

    // A long name keeps its beginning and end; the tooltip has the whole name.
    const std::string longName(120, 'n');
    QFont font;
    const std::string shortened = KQShareLinkController::limitedLengthString(424, longName + "end.txt", font);
    // The whole name has 127 characters. The result must be shorter than the 120 n's alone, yet
    // still end with the seven characters of "end.txt".
    EXPECT_LT(shortened.size(), longName.size());
    EXPECT_NE(shortened.find("..."), std::string::npos);
    EXPECT_EQ(shortened.substr(shortened.size() - 7), "end.txt");
    // No cut splits a pair of UTF-16 units.
    std::string emoji;
    // Sixty emoji are 120 UTF-16 units, so every odd cutting place would fall inside a pair.
    for (int i = 0; i < 60; ++i) emoji += "\xF0\x9F\x98\x80";
    const QString cut = QString::fromStdString(KQShareLinkController::limitedLengthString(100, emoji, font));
    for (qsizetype i = 0; i < cut.size(); ++i)
        if (cut[i].isHighSurrogate()) {
            EXPECT_TRUE(i + 1 < cut.size() && cut[i + 1].isLowSurrogate());
        }

    // Deleting: a cancelled question sends nothing; without a node nothing goes out either.
    const std::string key = act({{"op", "upload"}, {"parentPath", "/"}, {"name", "report.docx"}, {"content", "x"}})
                                .value("resourceKey", "");
    ASSERT_FALSE(key.empty());
    // Gives the uploaded file a link on the server, so that the deletion at the end has one to
    // remove.
    act({{"op", "link"}, {"key", key}});
    KQShareLinkController window;
    const std::string path = syncRoot + "/My Drive.localized/report.docx";
    window.setPath(path);
    window.setResult(cases[0].result);
    window.windowDidLoad();
    window.show();
    answerQuestion(&window, false);
    window.deleteClicked();
    // Empties the process-wide alert queue so that the count below covers only the confirmed
    // deletion.
    KQAlertManager::shared().clear();
    answerQuestion(&window, true);
    window.deleteClicked();
    settle();
    EXPECT_EQ(KQAlertManager::shared().queued().size(), 1u) << "no node: the share-link alert";
    // Asks for the recorded requests anew on each call, because it is used before and after the
    // real deletion. The length check keeps size() - 5 from wrapping round on a short path.
    auto linkRequests = [&] {
        std::vector<json> found;
        for (const auto& r : requests("api", "/rl/*")) {
            const std::string p = r.value("path", "");
            if (p.size() > 5 && p.substr(p.size() - 5) == "/link") found.push_back(r);
        }
        return found;
    };
    // Covers both attempts so far, the cancelled one and the confirmed one without a node.
    EXPECT_TRUE(linkRequests().empty());

    auto root = std::make_shared<KQMergeRootFolder>();
    root->setLocalPath(syncRoot);
    root->setServerPath("/");
    auto my = std::make_shared<KQMergeFolder>();
    my->setName("My Drive.localized");
    root->addSubItem(my);
    auto file = std::make_shared<KQMergeFile>();
    file->setName("report.docx");
    file->setResourceKey(key);
    KQFileSharedProperty property;
    // The node starts with a link share; otherwise its absence at the end would prove nothing.
    property.setLinkShare(KQFileLinkShare{});
    file->setSharePropery(std::make_shared<const KQFileSharedProperty>(property));
    my->addSubItem(file);
    std::ofstream(path) << "x";
    // From here on the path leads to a node, which is the only thing the last attempt lacked.
    plexo::test::ScopedReadyTree tree(syncRoot, root);
    std::vector<uint16_t> badges;
    KQFinderExtensionHelper::setDelivery([&](const std::string& p, uint16_t status) {
        // Updates for other paths are left out, so the count below is about this file alone.
        if (p == path) badges.push_back(status);
    });
    answerQuestion(&window, true);
    window.deleteClicked();
    // The window hides itself once the deletion has gone through, so its visibility serves as the
    // end signal. The loop gives up after 2000 rounds.
    for (int i = 0; i < 2000 && window.isVisible(); ++i) {
        settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The delivery function refers to locals of this test and is therefore taken out before they
    // go.
    KQFinderExtensionHelper::setDelivery({});
    EXPECT_FALSE(window.isVisible());
    auto sent = linkRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "DELETE");
    ASSERT_EQ(badges.size(), 1u);
    EXPECT_EQ(badges[0] & 0x80, 0);
    // Only the link part is removed; the node keeps its share property.
    ASSERT_TRUE(file->sharePropery());
    EXPECT_FALSE(file->sharePropery()->linkShare());
}

TEST_F(ItemWindowsTest, TheFileManagersShareLinkWindowIsOneAtATime) {
    using Dict = platform::Value::Dictionary;
    // Finds the windows through Qt because showShareLinkWindow() is used here without a returned
    // window. Hidden ones are not counted.
    auto shownWindows = [] {
        std::vector<KQShareLinkController*> shown;
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* window = dynamic_cast<KQShareLinkController*>(widget); window && window->isVisible())
                shown.push_back(window);
        return shown;
    };
    const std::string path = syncRoot + "/My Drive.localized/report.docx";
    showShareLinkWindow(Dict{{"linkUrl", platform::Value("https://l.example/1")}, {"linkType", platform::Value("PASSWORD")}},
                        path, true);
    settle();
    ASSERT_EQ(shownWindows().size(), 1u);
    EXPECT_EQ(shownWindows()[0]->titleLabel()->text().toStdString(), localizedText("finder_menu_link_manage"));

    // A second answer replaces the window; the closed one is gone.
    showShareLinkWindow(Dict{{"linkUrl", platform::Value("https://l.example/2")}, {"linkType", platform::Value("OFFICE")}},
                        path, false);
    // No exec() loop runs in the test, and processEvents() alone leaves deferred deletions queued,
    // so they are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    auto shown = shownWindows();
    ASSERT_EQ(shown.size(), 1u);
    // Link and title both come from the second call, so nothing of the first answer is left on
    // show.
    EXPECT_EQ(shown[0]->linkTextField()->text().toStdString(), "https://l.example/2");
    EXPECT_EQ(shown[0]->titleLabel()->text().toStdString(), localizedText("mount_link_manage_title"));
    EXPECT_TRUE(saveScreenshot(shown[0], "share_link_from_menu"));
    // Closed here so that no visible share-link window is left for a later count of them.
    shown[0]->close();
}

}  // namespace
