// The notice list, notice detail, update popup and newer-application windows against the
// emulator's notice host.
#include <optional>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include "app/core/KQDevice.h"
#include "app/core/KQPreferences.h"
#include "app/ui/items/WindowDocument.h"
#include "app/ui/documents/KQDocumentController.h"
#include "app/ui/notices/KQNoticeManager.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "app/ui/noticewindows/KQNoticeDetailDocument.h"
#include "app/ui/noticewindows/KQNoticeListDocument.h"
#include "app/ui/noticewindows/KQNoticePopupDocument.h"
#include "app/ui/noticewindows/KQUpdateNewDriveDocument.h"
#include "app/ui/noticewindows/NoticeWindows.h"
#include "platform/web/qt/QtWebView.h"
#include "tests/app/facade/FacadeFixture.h"
#include "tests/app/ui/notices/ScreenshotSupport.h"
#include "tests/app/ui/notices/WindowLoop.h"
#include "tests/support/FreshNoticeManager.h"
#include "tests/support/RecordingOpener.h"
#include "tests/support/ScopedEnv.h"

using nlohmann::json;
using plexo::test::saveScreenshot;

namespace {

class NoticeWindowsTest : public plexo::test::FacadeFixture {
protected:
    // The application object has to exist before any widget is made, and the window types are
    // registered before a test opens one by its type.
    static void SetUpTestSuite() {
        plexo::test::ensureWebApplication();
        plexo::test::useBundleStrings();
        registerNoticeWindows();
    }
    void SetUp() override {
        FacadeFixture::SetUp();
        // A failed ASSERT in the base class only leaves that function, so without this check the
        // set-up would go on without a working emulator.
        if (HasFatalFailure()) return;
        signInWithSettings("3001");
        plexo::test::freshNoticeManager();
        presenter = std::make_shared<NoticeWindowsPresenter>();
        // Update addresses are collected here instead of starting an updater. The lambda holds
        // this fixture, which is why TearDown takes the presenter away from the shared manager.
        presenter->updaterOpener = [this](const std::string& a, const std::string&) { updaters.push_back(a); };
        KQNoticeManager::shareNoticeManager().setPresenter(presenter);
        // Built here and not as a plain member, because its folder lies below the home folder that
        // the base set-up prepares.
        outside.emplace(home.root() / "bin");
        systemApps.emplace("XDG_DATA_DIRS", (home.root() / "system").string());  // no newer application
    }
    // Windows close first and get time to finish their pending events while the recording opener
    // and the environment still stand. The presenter leaves the shared manager before the base
    // class ends, so the manager is not left with a callback into a fixture that is gone.
    void TearDown() override {
        KQDocumentController::closeAllDocuments();
        settle(100);
        outside.reset();
        systemApps.reset();
        KQNoticeManager::shareNoticeManager().setPresenter(nullptr);
        FacadeFixture::TearDown();
    }
    static void settle(int ms = 50) { plexo::test::settleWindows(ms); }
    static bool until(const std::function<bool()>& cond, int ms = 20000) { return plexo::test::settleUntil(cond, ms); }
    // The server time lies between start and end, so the notice is within its period. The type
    // decides how the list treats it: 2 is an update, while the tests use 1 and 3 for plain
    // notices.
    json notice(const std::string& uuid, int64_t type, const std::string& title) {
        return json{{"noticeUuid", uuid},  {"title", title}, {"detailUrl", emu.url("notice") + "/notice/detail"},
                    {"startTime", 1.76e12}, {"endTime", 4e12}, {"updateTime", 1000}, {"popupType", 0},
                    {"activeStatus", 1},   {"processStatus", 1}, {"curServerTime", 1.8e12}, {"noticeType", type}};
    }
    // Version 999.0 is meant to be above any running one, so the notice counts as an update. The
    // condition field is present only for a forced update; an optional one leaves it out.
    json update(const std::string& uuid, bool forced = false) {
        json n = notice(uuid, 2, "Version 99");
        n["updateVersion"] = "999.0";
        n["downloadLinkUrl"] = "https://dl.example/main";
        if (forced) n["updateCondition"] = 1;
        return n;
    }
    // Gives null when nothing opened or the document holds another window class. The local pointer
    // ends with the call, so the returned window lives only as long as something else keeps its
    // document.
    template <class W> W* open(const char* type) {
        auto owner = std::dynamic_pointer_cast<WindowDocument<W>>(KQDocumentController::openDocumentWithType(type, true));
        return owner ? owner->window() : nullptr;
    }
    // Looks through the open documents, since the detail window is opened by the list or the popup
    // and not by the test. Null means that none is open.
    static KQNoticeDetailDocument* detail() {
        for (const auto& d : KQDocumentController::sharedDocumentController().documents())
            if (d->fileType() == KQNoticeDetailDocument::kDocumentType)
                return std::dynamic_pointer_cast<WindowDocument<KQNoticeDetailDocument>>(d)->window();
        return nullptr;
    }

    std::shared_ptr<NoticeWindowsPresenter> presenter;
    std::optional<plexo::test::ScopedEnv> systemApps;
    // Download addresses handed to the updater, in order of arrival.
    std::vector<std::string> updaters;
    std::optional<plexo::test::RecordingOpener> outside;
};

}  // namespace

TEST_F(NoticeWindowsTest, ListShowsNoticesMarksReadAndOpensTheirPages) {
    control("/_control/settings", {{"notices", json::array({update("u1"), notice("p1", 1, "Maintenance tonight"),
                                                             notice("p2", 3, "New sharing options")})}});
    auto* list = open<KQNoticeListDocument>(KQNoticeListDocument::kDocumentType);
    ASSERT_TRUE(list);
    ASSERT_TRUE(until([&] { return list->noticeList().size() == 3; }));
    auto& manager = KQNoticeManager::shareNoticeManager();
    // All three are unread, the update included.
    EXPECT_EQ(manager.unReadNoticeCount(), 3);
    ASSERT_TRUE(list->cell(1));
    // The tooltip carries the full title behind a prefix chosen by type: a plain notice and an
    // update use different string table entries.
    EXPECT_EQ(list->cell(1)->titleLabel()->toolTip().toStdString(),
              "[" + localizedText("Notice_key") + "] Maintenance tonight");
    EXPECT_EQ(list->cell(0)->titleLabel()->toolTip().toStdString(),
              "[" + localizedText("IDS_UPDATER_INFOBOX_TITLE2") + "] Version 99");
    EXPECT_TRUE(list->cell(1)->badgeView()->isVisible());
    ASSERT_TRUE(list->updateNotice());
    settle();
    EXPECT_TRUE(saveScreenshot(list, "notice_list"));

    // A plain notice: its page, no update bar; the count drops once.
    list->tableViewCellSelected(1);
    EXPECT_FALSE(list->cell(1)->badgeView()->isVisible());
    EXPECT_EQ(manager.unReadNoticeCount(), 2);
    // Selecting a notice that is already read must not lower the count again, so it stays at 2.
    list->tableViewCellSelected(1);
    EXPECT_EQ(manager.unReadNoticeCount(), 2);
    auto* page = detail();
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->updateButton()->isVisible());
    EXPECT_EQ(page->requestUrl(), list->noticeList()[1].noticeDetailUrl());
    // rfind with start position 0 tests for a prefix: the address must begin this way, while the
    // language value after it is left open.
    EXPECT_EQ(page->requestUrl().rfind(emu.url("notice") + "/notice/detail?noticeUuid=p1&language=", 0), 0u);
    // The progress view hides once the page has loaded; the extra wait lets the web view paint
    // before the picture is taken.
    ASSERT_TRUE(until([&] { return page->progressView()->isHidden(); }));
    settle(300);
    EXPECT_TRUE(saveScreenshot(page, "notice_detail"));

    // A link inside the page opens in the browser; the page stays.
    page->webView()->evaluateJavaScript("document.getElementById('more').click();");
    // The click runs in the page's own process and reaches the opener later, so the result is
    // polled for.
    ASSERT_TRUE(until([&] { return !outside->opened().empty(); }));
    EXPECT_EQ(outside->opened()[0], emu.url("notice") + "/notice/more");
    // That something does not happen cannot be polled for. The wait gives a wrong navigation time
    // to show before the address is compared.
    settle(300);
    EXPECT_EQ(page->webView()->url(), page->requestUrl()) << "the notice page stays";

    // The list's update notice shows the bar; Update closes the window and starts the update.
    list->tableViewCellSelected(0);
    // The pointer taken for the plain notice is still used: the list shows the next notice in the
    // same detail window.
    EXPECT_TRUE(page->updateButton()->isVisible());
    EXPECT_TRUE(page->laterButton()->isVisible());
    ASSERT_TRUE(until([&] { return page->progressView()->isHidden(); }));
    settle(300);
    EXPECT_TRUE(saveScreenshot(page, "notice_detail_update"));
    // This closes the detail window, so the page pointer is not used from here on.
    page->updateButtonClicked();
    ASSERT_TRUE(until([&] { return !updaters.empty(); }));
    EXPECT_EQ(updaters[0], "https://dl.example/main");

    // An empty list shows its text.
    control("/_control/settings", {{"notices", json::array()}});
    // The host's list was emptied as well, so a fetch that happens in between cannot bring the old
    // notices back.
    list->setNoticeList({});
    EXPECT_TRUE(list->emptyLabel()->isVisible());
    settle();
    EXPECT_TRUE(saveScreenshot(list, "notice_list_empty"));
}

TEST_F(NoticeWindowsTest, DetailPagesLoadOnlyFromTheNoticeHost) {
    EXPECT_TRUE(KQNoticeDetailDocument::isNoticePage(emu.url("notice") + "/notice/detail?x=1"));
    // The path is the same as on the notice host, so it is the host that decides. A local file is
    // refused too.
    EXPECT_FALSE(KQNoticeDetailDocument::isNoticePage(emu.url("api") + "/notice/detail"));
    EXPECT_FALSE(KQNoticeDetailDocument::isNoticePage("file:///etc/passwd"));
}

TEST_F(NoticeWindowsTest, UpdatePopupLaterContinuesAndAForcedOneStandsAlone) {
    auto n = KQNoticeModel::decode(update("u1"));
    ASSERT_TRUE(n);
    int continued = 0;
    auto* popup = open<KQNoticePopupDocument>(KQNoticePopupDocument::kDocumentType);
    ASSERT_TRUE(popup);
    popup->setUpdateNotice(*n);
    // Stands for whatever waits on the user's answer; the counter shows how often it was let go
    // on.
    popup->setCancelUpdateBlock([&] { ++continued; });
    // Setting the notice is enough to note it as shown, before any button is clicked.
    EXPECT_EQ(KQNoticeManager::shareNoticeManager().noticePopupShowedList(), std::vector<std::string>{n->readId()});
    settle();
    EXPECT_TRUE(saveScreenshot(popup, "update_popup"));
    popup->clickLaterButton();
    EXPECT_EQ(continued, 1);
    settle();

    // Later in the detail window opened from the link declines once; the popup's Later then only closes.
    popup = open<KQNoticePopupDocument>(KQNoticePopupDocument::kDocumentType);
    popup->setUpdateNotice(*n);
    popup->setCancelUpdateBlock([&] { ++continued; });
    popup->clickLink();
    ASSERT_TRUE(detail());
    // Later in the detail window runs the block given to the popup, which takes the count from 1
    // to 2. The block is then spent, so the popup's own Later leaves it at 2.
    detail()->laterButtonClicked();
    EXPECT_EQ(continued, 2);
    popup->clickLaterButton();
    EXPECT_EQ(continued, 2);
    settle();

    auto forced = KQNoticeModel::decode(update("u2", true));
    popup = open<KQNoticePopupDocument>(KQNoticePopupDocument::kDocumentType);
    popup->setUpdateNotice(*forced);
    // A forced popup has no Later button at all, so the getter gives null and not a hidden button.
    EXPECT_FALSE(popup->laterButton());
    settle();
    EXPECT_TRUE(saveScreenshot(popup, "update_popup_forced"));
    // A refresh without a newer version closes it without continuing.
    popup->setCancelUpdateBlock([&] { ++continued; });
    // The block was set just before so that a wrong call would show: the count must stay at 2.
    popup->reloadNotice(std::nullopt);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(continued, 2);
}

TEST_F(NoticeWindowsTest, NewerApplicationOfferContinuesOnceAndStoresTheSkip) {
    auto n = KQNoticeModel::decode(update("n1"));
    ASSERT_TRUE(n);
    int continued = 0;
    auto* offer = open<KQUpdateNewDriveDocument>(KQUpdateNewDriveDocument::kDocumentType);
    ASSERT_TRUE(offer);
    offer->setUpdateNotice(*n);
    offer->setCancelUpdateBlock([&] { ++continued; });
    settle();
    EXPECT_TRUE(saveScreenshot(offer, "new_drive_offer"));
    EXPECT_FALSE(KQPreferences::getTimeShowPopupNewDrive());
    offer->clickSkipButton();
    // Closing the window also continues, as the next part shows, so Skip, which ends the offer,
    // must not count twice.
    EXPECT_EQ(continued, 1);
    // Only Skip stores the time; it was still empty after the offer had merely been shown.
    EXPECT_TRUE(KQPreferences::getTimeShowPopupNewDrive());
    settle();

    // Closing continues; after the update started nothing continues.
    offer = open<KQUpdateNewDriveDocument>(KQUpdateNewDriveDocument::kDocumentType);
    offer->setUpdateNotice(*n);
    offer->setCancelUpdateBlock([&] { ++continued; });
    // Closing by the window's own button counts as declining, so the count goes from 1 to 2.
    offer->close();
    EXPECT_EQ(continued, 2);
    settle();
    offer = open<KQUpdateNewDriveDocument>(KQUpdateNewDriveDocument::kDocumentType);
    offer->setUpdateNotice(*n);
    offer->setCancelUpdateBlock([&] { ++continued; });
    // Update asks the host for the latest notice before it opens the updater, so the host needs
    // one to answer with.
    control("/_control/settings", {{"notices", json::array({update("n1")})}});
    offer->clickUpdateButton();
    // The latest notice is asked for off the main thread; the updater opens when it answers.
    EXPECT_TRUE(until([&] { return updaters.size() == 1u; }));
    // The updater has started by now, and the count is still 2: accepting the update does not run
    // the block.
    EXPECT_EQ(continued, 2);
    settle();

    auto forced = KQNoticeModel::decode(update("n2", true));
    offer = open<KQUpdateNewDriveDocument>(KQUpdateNewDriveDocument::kDocumentType);
    // The same window class serves both kinds; the notice alone switches it to the forced look.
    offer->setUpdateNotice(*forced);
    // A forced update offers no way out: no Skip, no close button, the update's own titles.
    EXPECT_FALSE(offer->skipButton()->isVisible());
    EXPECT_FALSE(offer->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(offer->titleLabel()->text().toStdString(), localizedText("newexp_update_title"));
    EXPECT_EQ(offer->subTitleLabel()->text().toStdString(), localizedText("newexp_update_subtitle"));
    settle();
    EXPECT_TRUE(saveScreenshot(offer, "new_drive_offer_forced"));

    struct Case {
        const char* language;
        int size;
    } cases[] = {{"ko_KR", 23}, {"ja_JP", 26}, {"zh_CN", 26}, {"zh_TW", 26}, {"en_US", 21}};
    // Font size and coloured text are chosen from the language code passed in, so each case runs
    // without changing the language of the process.
    for (const auto& c : cases) {
        auto look = KQUpdateNewDriveDocument::lookForLanguage(c.language);
        EXPECT_EQ(look.titleFontSize, c.size);
        const auto [text, coloured] = KQUpdateNewDriveDocument::guideText4(c.language);
        // The first sentence, whole, in colour.
        EXPECT_EQ(coloured, QString::fromStdString(localizedText("newexp_update_guidetext4")).size()) << c.language;
        // The length counts QString units, not UTF-8 bytes, so the text is cut as a QString. In
        // Korean or Japanese a byte count would land in the wrong place.
        EXPECT_EQ(QString::fromStdString(text).left(coloured).toStdString(), localizedText("newexp_update_guidetext4"));
    }
}
