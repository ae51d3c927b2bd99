// The tray menu on a real X display (Xvfb) with tint2 as the tray host: the tray icon docks,
// the menu shows the model's exact items for each state of the sync, the status row draws its
// contents, and each state is pictured under build/screenshots/.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidgetAction>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "app/ui/menu/InlineImage.h"
#include "app/ui/menu/StatusMenuTray.h"
#include "app/ui/menu/TrayImages.h"
#include "app/ui/notices/KQCapacityFormatter.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "platform/dispatch/Queue.h"
#include "tests/app/ui/menu/MenuTestApp.h"
#include "tests/app/ui/notices/ScreenshotSupport.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"
#include "tests/support/BundleResources.h"

namespace fs = std::filesystem;
using namespace menutest;

// Declared by hand because there is no header for it. Its definition sits in a separate source,
// which keeps Xlib's macros, such as Bool and None, away from the Qt headers used here.
bool announceOneDesktop(const std::string& display);

namespace {

// An X display with a tray host, for the whole program.
struct TrayHost {
    // Members are destroyed in reverse order, so tint2 goes before the X server it draws on, and
    // the directory with their logs and settings goes last.
    std::unique_ptr<plexo::test::TempDir> dir;
    plexo::test::ChildProcess xvfb;
    plexo::test::ChildProcess tint2;
    // Empty when the display and its tray are usable. Otherwise it holds the reason, and every
    // test of the suite skips with it.
    std::string skip;
};

TrayHost* gDisplay = nullptr;

// The display ends with the program, after the application that talks to it.
class DisplayEnvironment : public ::testing::Environment {
public:
    // Both pointers may still be null if no test of the suite ran; delete does nothing then.
    void TearDown() override {
        delete QCoreApplication::instance();
        delete gDisplay;
        gDisplay = nullptr;
    }
};
// The initialiser registers the environment before main() runs, and the test library takes
// ownership of it. The variable exists for that side effect alone.
[[maybe_unused]] const auto* const kDisplayEnvironment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// Polls every 10 ms and keeps both the main queue and Qt's events moving, so the condition may
// depend on either. It is tested once more after the deadline. A condition that is never true
// turns the call into a plain wait that still handles events, which several callers use.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        platform::Queue::drainMain();
        // startDisplay() waits before the application object exists, so events are handled only
        // once there is one.
        if (QCoreApplication::instance()) QApplication::processEvents();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

void startDisplay() {
    // Assigned before anything can fail, so each early return has a place for its reason and
    // SetUpTestSuite() does not try to start the display again.
    gDisplay = new TrayHost();
    const std::string xvfb = plexo::test::findProgram("Xvfb"), tint2 = plexo::test::findProgram("tint2");
    if (xvfb.empty() || tint2.empty()) {
        gDisplay->skip = "Xvfb or tint2 is not installed (scripts/setup installs both)";
        return;
    }
    gDisplay->dir = std::make_unique<plexo::test::TempDir>("plexo-tray", "/tmp");
    const fs::path dir = gDisplay->dir->path();
    const fs::path log = dir / "xvfb.log";
    // With -displayfd the server picks a free display itself and writes its number to descriptor
    // 1, which ends up in the log. -noreset keeps the root window's properties when the last
    // client leaves; otherwise the desktop announced below would be lost as soon as that
    // connection closes.
    gDisplay->xvfb = plexo::test::ChildProcess(
        {xvfb, "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "640x480x24"}, log.string());
    std::string number;
    waitFor([&] {
        // The log is opened afresh on each poll and may hold other messages as well, so a line
        // counts as the number only if it consists of digits.
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && std::all_of(line.begin(), line.end(), ::isdigit)) number = line;
        return !number.empty();
    });
    if (number.empty()) {
        gDisplay->skip = "Xvfb did not report its display";
        return;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    // Has to happen before the panel starts. The result is not checked: if nothing was announced,
    // the panel waits its 15 s, and the 20 s limit below still covers that.
    announceOneDesktop(":" + number);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No status-notifier host on the bus here: the tray docks through the X tray protocol.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const fs::path rc = dir / "tint2rc";
    // The temporary stream is closed at the end of the statement, so the settings are on disk
    // before tint2 reads them. The icon size of 22 is what the docking test expects as the icon's
    // height.
    std::ofstream(rc) << "rounded = 0\nborder_width = 0\nbackground_color = #23272e 100\nborder_color = #000000 0\n"
                         "panel_items = SC\npanel_size = 100% 30\npanel_position = top center horizontal\n"
                         "panel_padding = 8 0 8\npanel_background_id = 1\nwm_menu = 0\npanel_dock = 0\n"
                         "strut_policy = none\nsystray_padding = 6 4 6\nsystray_background_id = 0\n"
                         "systray_icon_size = 22\nsystray_sort = ascending\ntime1_format = %H:%M\n"
                         "time1_font = sans 10\nclock_font_color = #e6e6e6 100\nclock_padding = 6 0\n"
                         "clock_background_id = 0\n";
    const fs::path tintLog = dir / "tint2.log";
    gDisplay->tint2 = plexo::test::ChildProcess({tint2, "-c", rc.string()}, tintLog.string());
    // The tray protocol answers once the panel owns the tray selection.
    if (!waitFor([&] {
            std::ifstream in(tintLog);
            std::stringstream text;
            text << in.rdbuf();
            return text.str().find("systray started") != std::string::npos;
        }, std::chrono::seconds(20)))
        gDisplay->skip = "tint2 did not start its tray";
}

class TrayMenuWindowTest : public ::testing::Test {
protected:
    // Runs once for the suite, and the order matters. DISPLAY and the Qt platform must be set
    // before the application object is created, since it connects to the X server in its
    // constructor. When the display is unusable none is created, because that connection would end
    // the whole program.
    static void SetUpTestSuite() {
        if (!gDisplay) startDisplay();
        if (!gDisplay->skip.empty()) return;
        // QApplication keeps references to argc and argv, so they must live as long as it does;
        // static storage ensures that.
        static int argc = 1;
        static char name[] = "TrayMenuWindowTest";
        static char* argv[] = {name, nullptr};
        // Nothing here holds the pointer. The global environment deletes the instance at the end
        // of the program, before the display goes.
        if (!QApplication::instance()) new QApplication(argc, argv);
        plexo::test::useBundleResources();
        platform::Queue::setMainThreadToCurrent();
    }

    void SetUp() override {
        if (!gDisplay->skip.empty()) GTEST_SKIP() << gDisplay->skip;
        ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "tint2 offers no tray";
        // Starts from the same fakes as the model's own tests and replaces the ones that matter
        // for drawing: real texts, real pictures, real size formatting and the closing of a real
        // menu.
        auto s = services(app);
        s.localized = localizedText;
        s.imageExists = TrayImages::exists;
        s.formatSize = [](uint64_t bytes) { return KQCapacityFormatter::stringForObjectValue(static_cast<int64_t>(bytes)); };
        // Refers to tray, which does not exist yet at this point. It is looked up when the
        // callback runs, by which time SetUp has created it.
        s.cancelMenuTracking = [this] {
            app.calls.push_back("close menu");
            tray->cancelTracking();
        };
        app.user = "kim.lee@example.com";
        // The model comes first because the tray refers to it. The observer is set before the
        // first refresh, so the tray picks up the initial items and titles.
        model = std::make_unique<M>(s);
        tray = std::make_unique<StatusMenuTray>(*model);
        ASSERT_TRUE(trayIcon()) << "the tray shows no icon";
        model->setObserver([this] { tray->refresh(); });
        model->initMainMenuStatus();
        model->configMenuLanguage();
    }

    void TearDown() override {
        // TearDown also runs when SetUp skipped or failed early, so there may be no tray yet.
        if (tray) tray->menu()->hide();
        // The tray refers to the model and must go before it. The short wait afterwards handles
        // events that are still pending from closing the icon and the menu.
        tray.reset();
        model.reset();
        waitFor([] { return false; }, std::chrono::milliseconds(50));
    }

    // The icon the tray shows in the tray host.
    QSystemTrayIcon* trayIcon() const { return tray->findChild<QSystemTrayIcon*>(); }
    // The status row the menu shows at its top.
    QWidget* rowWidget() const { return static_cast<QWidgetAction*>(tray->action(M::kStatusRow))->defaultWidget(); }

    // The menu's visible items, by the model's tags, in menu order.
    std::vector<int> visibleTags() const {
        std::vector<int> tags;
        for (const auto& item : model->items())
            if (item.tag > 0 && tray->action(item.tag)->isVisible()) tags.push_back(item.tag);
        return tags;
    }
    // The same list taken from the model's hidden flags and not from the Qt actions. Comparing the
    // two shows whether the tray followed the model.
    std::vector<int> modelTags() const {
        std::vector<int> tags;
        for (const auto& item : model->items())
            if (item.tag > 0 && !item.hidden) tags.push_back(item.tag);
        return tags;
    }

    // Opens the menu under the docked icon, checks it against the model and pictures it.
    void openAndPicture(const std::string& state, const std::function<void()>& whileOpen = nullptr) {
        QMenu* menu = tray->menu();
        // The comparison runs before the menu opens, since opening it resets the title of a
        // syncing row.
        EXPECT_EQ(visibleTags(), modelTags()) << state;
        EXPECT_EQ(tray->action(M::kStatusRow)->isVisible(), model->isRowItemShown()) << state;
        for (const auto& item : model->items()) {
            if (item.tag <= 0 || item.hidden) continue;  // a hidden action is never enabled
            EXPECT_EQ(tray->action(item.tag)->isEnabled(), item.enabled) << state << " " << item.tag;
            // The notice item's text is left out of the comparison; it is the item that can carry
            // the unread marker.
            if (item.tag != M::kNotice) {
                EXPECT_EQ(tray->action(item.tag)->text().toStdString(), item.title);
            }
        }
        EXPECT_EQ(trayIcon()->toolTip().toStdString(), model->toolTip());
        const QRect icon = trayIcon()->geometry();
        // popup() returns at once, unlike exec(), so the test can go on while the menu is open.
        menu->popup(QPoint(icon.left(), icon.bottom() + 2));
        ASSERT_TRUE(waitFor([&] { return menu->isVisible(); })) << state;
        // Lets the caller change the model while the menu is visible. The wait that follows gives
        // the widgets time to draw the change before the picture is taken.
        if (whileOpen) whileOpen();
        waitFor([] { return false; }, std::chrono::milliseconds(150));
        picture(menu->grab().toImage(), "tray-menu-" + state + ".png");
        // Every drawn text is finished, and the status row's title is not cut.
        for (auto* action : menu->actions())
            if (action->isVisible())
                EXPECT_EQ(plexo::test::textFault(action->text().toStdString()), "") << state << " " << action->text().toStdString();
        if (model->isRowItemShown()) {
            picture(rowWidget()->grab().toImage(), "tray-status-row-" + state + ".png");
            for (const auto& text : {model->row().title(), model->row().details()})
                EXPECT_EQ(plexo::test::textFault(text), "") << state << " " << text;
            EXPECT_TRUE(static_cast<TrayStatusRowWidget*>(rowWidget())->titleFits()) << state << " " << model->row().title();
        }
        // The whole screen is taken for this one state, to show the panel, the docked icon and the
        // open menu together.
        if (state == "syncing") {
            const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            picture(screen, "tray-menu-screen.png");
            // The docked icon, four times as large.
            const QRect icon = trayIcon()->geometry().adjusted(-6, -4, 6, 4);
            // The area includes a small margin: a 22 by 22 icon becomes 34 by 30, and 136 by 120
            // when enlarged. Fast scaling repeats pixels and does not blur them.
            picture(screen.copy(icon).scaled(icon.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation),
                    "tray-menu-icon-syncing.png");
        }
        menu->hide();
        waitFor([&] { return !menu->isVisible(); });
    }

    // Saves the picture and checks that something was drawn. An empty widget would give one or two
    // colours, so more than 10 are required. Looking at every second pixel in both directions is
    // enough for that and reads a quarter of the image.
    static void picture(const QImage& image, const std::string& file) {
        const fs::path folder = fs::path(PLEXO_BUILD_DIR) / "screenshots";
        fs::create_directories(folder);
        ASSERT_TRUE(image.save(QString::fromStdString((folder / file).string()))) << file;
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 10u) << file;
    }

    void signIn() {
        app.loginStatus = 2;
        model->refreshMainMenuAfterLogin();
    }

    // Declared first so that it is destroyed last, because the callbacks inside the model refer to
    // it.
    App app;
    std::unique_ptr<M> model;
    std::unique_ptr<StatusMenuTray> tray;
};

}  // namespace

TEST_F(TrayMenuWindowTest, TheIconDocksInTheTrayHost) {
    EXPECT_TRUE(trayIcon()->isVisible());
    // The icon has no area until the panel has taken it in, which happens some time after it was
    // made visible.
    ASSERT_TRUE(waitFor([&] { return !trayIcon()->geometry().isEmpty(); })) << "the icon did not dock";
    EXPECT_EQ(trayIcon()->geometry().height(), 22);
}

TEST_F(TrayMenuWindowTest, EachSyncStateShowsTheModelsItems) {
    // The menu is placed by the icon's position, so the icon has to be docked before the first
    // state is opened.
    ASSERT_TRUE(waitFor([&] { return !trayIcon()->geometry().isEmpty(); }));
    openAndPicture("signed-out");

    signIn();
    model->refreshMainMeunWithSyncStatus(0);
    model->refreshMainMeunWithSyncStatus(1);
    // 2 * 1024 * 1024 bytes are 2 MiB, which the real formatter turns into the size shown in the
    // row's details.
    app.running = M::RunningFile{"Quarterly report.xlsx", 2 * 1024 * 1024};
    model->refreshMainMenuWithSyncProgressInfo(10, 3);
    model->setNoticeUnread(true);
    EXPECT_TRUE(model->row().hasSyncingAnimation());
    // Opening the menu shows the bare syncing title until the next progress update.
    openAndPicture("syncing", [&] {
        EXPECT_EQ(model->row().title(), localizedText("tray_syncinfo_sync"));
        // Repeats the progress update with the menu open; otherwise the picture would show the
        // bare title without the counters.
        model->refreshMainMenuWithSyncProgressInfo(10, 3);
    });

    model->refreshMainMeunWithSyncStatus(5);
    openAndPicture("finished");

    app.failedItems = true;
    model->refreshMainMenuAfterFailureListsChanged();
    openAndPicture("failed");
    app.failedItems = false;
    model->refreshMainMenuAfterFailureListsChanged();

    // True means a click by the user, and the call toggles. The same call after the picture
    // resumes the sync, so the next state does not begin paused.
    model->pauseSync(true);
    EXPECT_EQ(tray->action(M::kPauseSync)->text().toStdString(), localizedText("start sync"));
    openAndPicture("paused");
    model->pauseSync(true);

    // Set before the refresh to match the offline state, and returned to 2 by hand afterwards.
    app.loginStatus = 1;
    model->refreshMainMenuAfterKeepLogin();
    openAndPicture("offline");

    // What the shell sets itself: a pass that could not be stopped asks the user to quit.
    app.loginStatus = 2;
    model->setStatusImage(M::kImageSyncFail);
    for (int tag : {M::kPauseSync, M::kFailureItems, M::kNotice, M::kOpenFolder, M::kResynchronize, M::kDriveWeb})
        model->setMenuItemHidden(tag, true);
    model->setSyncStatusRow("ic_error", localizedText("tray_syncinfo_exception"),
                            localizedText("tray_syncinfo_quitApp"));
    openAndPicture("stop-failed");

    // The shared-folder migration at sign-in.
    model->setStatusImage(M::kImageLogin);
    model->refreshMainMeunWithSyncStatus(0);
    // The row's texts are set before the migration begins. Once it runs, syncing updates no longer
    // change the row.
    model->setSyncStatusRow("ic_cloud", localizedText("mig_status_ongoing"), app.user);
    model->refreshMainMenuShareMigrate(false);
    openAndPicture("migrating");
    model->refreshMainMenuShareMigrate(true);

    model->refreshMainMenuAfterNoPermission();
    openAndPicture("no-permission");

    app.loginStatus = 0;
    // Passing false is the logout without a user's click, so it stops the sync and skips the
    // sign-on service. The status was set to 0 by hand, since the fake services leave it alone.
    model->loginOutKQDrive(false);
    model->refreshMainMenuAfrerLogout();
    EXPECT_EQ(tray->action(M::kLogin)->text().toStdString(), localizedText("Log In..."));
    openAndPicture("signed-out-again");
}

// Covers the two ways a click travels: a normal item through its Qt action, and the status row
// through a mouse event on its own widget.
TEST_F(TrayMenuWindowTest, ClicksReachTheModel) {
    signIn();
    model->refreshMainMeunWithSyncStatus(5);
    app.calls.clear();
    // trigger() acts like a click without the menu being open. The recorded count shows that the
    // tray passes it on as coming from the user.
    tray->action(M::kResynchronize)->trigger();
    EXPECT_EQ(app.calls, (std::vector<std::string>{"count reSynchronize:", "sync pass"}));

    // A click on the row closes the menu and opens what the state needs.
    app.failedItems = true;
    const QRect icon = trayIcon()->geometry();
    tray->menu()->popup(QPoint(icon.left(), icon.bottom() + 2));
    ASSERT_TRUE(waitFor([&] { return tray->menu()->isVisible(); }));
    // Cleared after the menu has opened, so the comparison starts with the click itself.
    app.calls.clear();
    QWidget* row = rowWidget();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), row->mapToGlobal(QPointF(20, 20)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // Delivered straight to the row, independent of the real pointer. The handler's work is
    // queued, which is why the test waits for two calls before comparing.
    QApplication::sendEvent(row, &press);
    ASSERT_TRUE(waitFor([&] { return app.calls.size() >= 2; }));
    EXPECT_EQ(app.calls, (std::vector<std::string>{"close menu", "doc KQFailedItemsDocumentType"}));
    EXPECT_TRUE(waitFor([&] { return !tray->menu()->isVisible(); }));
}

TEST_F(TrayMenuWindowTest, InlineImageSitsCentredOnTheFontsLine) {
    QFont font;
    font.setPixelSize(12);
    // Twice as wide as high, so the width expected below is twice the computed height.
    const QImage badge(16, 8, QImage::Format_ARGB32);
    const QSizeF size = InlineImage::sizeFor(badge, font);
    const QFontMetricsF metrics(font);
    EXPECT_DOUBLE_EQ(size.height(), metrics.capHeight() + metrics.descent());
    EXPECT_DOUBLE_EQ(size.width(), size.height() * 2);
    // The 100 is the top of the text line and not its baseline: the expected centre lies half of
    // ascent plus descent below it.
    const QRectF r = InlineImage::rectOnLine(badge, font, 10, 100);
    EXPECT_DOUBLE_EQ(r.left(), 10);
    EXPECT_DOUBLE_EQ(r.center().y(), 100 + (metrics.ascent() + metrics.descent()) / 2.0);
    EXPECT_TRUE(InlineImage::html(badge, font).startsWith("<img src=\"data:image/png;base64,"));
    // A missing picture yields no markup at all, so the surrounding text does not get a broken
    // image.
    EXPECT_TRUE(InlineImage::html(QImage(), font).isEmpty());
}

TEST_F(TrayMenuWindowTest, EveryPictureIsDrawn) {
    const std::vector<std::string> names = {M::kImageLogin,       M::kImageLogout,    M::kImageSyncProcess1,
                                            M::kImageSyncProcess2, M::kImageSyncSuccess, M::kImageSyncFail,
                                            M::kImagePause,       M::kImageNetworkError, "ic_complete",
                                            "ic_error",           "ic_cloud",         "ic_networkError",
                                            "ic_pause",           "apngframe01",      "apngframe22",
                                            "badge_new"};
    // A sheet: each picture at the tray's size on the panel's colour, and at the row's size on
    // the menu's colour.
    QImage sheet(static_cast<int>(names.size()) * 44 + 8, 90, QImage::Format_ARGB32);
    sheet.fill(QColor(0xf2, 0xf2, 0xf2));
    QPainter p(&sheet);
    // A dark band of 34 pixels at the top carries the tray-sized pictures, which begin at 6 and
    // are 22 high. The row-sized ones stand on the light part below.
    p.fillRect(QRect(0, 0, sheet.width(), 34), QColor(0x23, 0x27, 0x2e));
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(TrayImages::exists(names[i])) << names[i];
        // The larger picture is requested at 64 pixels and drawn into 32 by 32, so it is scaled
        // down by half; the smooth hint is set for that.
        const QImage small = TrayImages::image(names[i], 22), large = TrayImages::image(names[i], 64);
        ASSERT_FALSE(small.isNull()) << names[i];
        // Each picture has a column of 44 pixels after a margin of 8. The sixteenth starts at 8 +
        // 15 * 44 = 668 and its large picture ends at 703, inside the sheet's width of 712.
        const int x = 8 + static_cast<int>(i) * 44;
        p.drawImage(QPoint(x + 8, 6), small);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(x + 3, 46, 32, 32), large);
    }
    // The painter has to finish before the sheet is saved and read, since it still works on the
    // image until then.
    p.end();
    picture(sheet, "tray-menu-pictures.png");
    // The frames end at 42, so 43 is the first name that must be unknown. Asking for an unknown
    // picture gives a null image.
    EXPECT_FALSE(TrayImages::exists("apngframe43"));
    EXPECT_TRUE(TrayImages::image("no such picture").isNull());
}
