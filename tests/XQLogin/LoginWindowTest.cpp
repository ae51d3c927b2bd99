// The login window in Qt with the WebEngine page, against the emulator, offscreen.
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>
#include <QWebEngineView>
#include <csignal>
#include <filesystem>
#include <memory>
#include <set>

#include "XQLogin/UI/LoginWindow.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/web/WebsiteDataStore.h"
#include "tests/XQLogin/XQLoginServiceFixture.h"
#include "tests/support/RunLoopFor.h"

using namespace XQLogin;
using namespace XQLogin::UI;
using namespace std::chrono_literals;

namespace {

class RecordingDelegate : public xqtest::RecordingLoginDelegate {
public:
    void webViewDidRequestLogout() override { add("webViewDidRequestLogout"); }
    void loginManagerVerifyBusiness(XQLoginManager&, std::function<void(bool)> completion) override { completion(true); }
};

// Qt's events and the main queue, until the condition holds.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        plexo::test::runFor(*platform::RunLoop::main(), 5ms);
    }
    return true;
}

class LoginWindowTest : public xqtest::ServiceFixture {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "XQLoginWindowTest";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) {
            platform::web::QtWebView::prepareEngine();
            QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
            new QApplication(argc, argv);
        }
    }
    void SetUp() override {
        ServiceFixture::SetUp();
        manager.setLoginDelegate(delegate);
        platform::web::WebsiteDataStore::defaultDataStore().httpCookieStore()->removeAll();
        screens = installLoginWindow();
        configure();
    }
    void TearDown() override {
        manager.quitSDK();
        pumpUntil([] { return false; }, 200ms);
        LoginScreens::install(nullptr);
        ServiceFixture::TearDown();
    }

    LoginWindow& open() {
        manager.showLoginWindow(Account::makeEmail(""));
        EXPECT_TRUE(pumpUntil([&] { return screens->lastWindow() && screens->lastWindow()->isVisible(); }));
        return *screens->lastWindow();
    }
    // A person's keys into the focused field.
    void type(QWidget* target, const QString& text) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &press);
        }
    }
    std::string js(LoginWindow& w, const std::string& script) {
        std::optional<std::string> result;
        w.content().webView()->evaluateJavaScript(script, [&](std::string value) { result = std::move(value); });
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); })) << script;
        return result.value_or("");
    }
    void shoot(QWidget& w, const std::string& name) {
        pumpUntil([] { return false; }, 150ms);
        const QImage picture = w.grab().toImage();
        const auto folder = std::filesystem::path(PLEXO_BUILD_DIR) / "screenshots";
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(picture.save(QString::fromStdString((folder / ("login-" + name + ".png")).string())));
        EXPECT_EQ(picture.width(), w.width()) << name;
        std::set<QRgb> colours;
        for (int y = 0; y < picture.height(); y += 3)
            for (int x = 0; x < picture.width(); x += 3) colours.insert(picture.pixel(x, y));
        EXPECT_GT(colours.size(), 8u) << name << " looks blank";
    }

    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<QtLoginScreens> screens;
};

}  // namespace

TEST_F(LoginWindowTest, SignsInOnTheRealPageInsideTheWindow) {
    auto& w = open();
    EXPECT_EQ(w.minimumSize(), QSize(410, 652));
    EXPECT_EQ(w.maximumSize(), QSize(650, 652));
    EXPECT_EQ(w.pages->currentWidget(), w.formPage);
    EXPECT_FALSE(w.countryButton->isVisible());
    EXPECT_EQ(w.countryPart->width(), 20);
    shoot(w, "empty");

    w.emailField->setFocus();
    type(w.emailField, "amy@corp.example");
    EXPECT_EQ(w.content().viewModel()->inputTextFieldStringVar.value(), "amy@corp.example");
    EXPECT_FALSE(w.clearButton->isHidden());
    shoot(w, "email");

    // The page's load ends, whatever the engine made of it.
    auto loaded = std::make_shared<bool>(false);
    QObject::connect(w.content().webView()->widget(), &QWebEngineView::loadFinished, [loaded](bool) { *loaded = true; });
    w.loginButton->click();
    ASSERT_TRUE(pumpUntil([&] { return w.pages->currentWidget() == w.webPage && *loaded; }));
    ASSERT_TRUE(pumpUntil([&] { return js(w, "String(!!document.querySelector('input[name=password]'))") == "true"; }));
    shoot(w, "page");

    // The password as keys would fill it, then the page's own button.
    js(w, "(() => { const f = document.querySelector('input[name=password]'); f.focus(); f.value = 'secret';"
          " f.dispatchEvent(new Event('input', {bubbles: true})); document.querySelector('button').click(); return 'ok'; })()");
    ASSERT_TRUE(pumpUntil([&] { return delegate->count("succeed") + delegate->count("fail") > 0; }))
        << ::testing::PrintToString(delegate->events());
    EXPECT_EQ(delegate->count("succeed email 9 cookies user " + userNo), 1u) << ::testing::PrintToString(delegate->events());
    ASSERT_TRUE(manager.userInfo());
    EXPECT_EQ(manager.userInfo()->email(), "amy@corp.example");
    bool session = false;
    for (const auto& c : manager.cookies().value_or(std::vector<platform::Cookie>{})) session |= c.name == "QEV_SES" && !c.value.empty();
    EXPECT_TRUE(session);
    EXPECT_TRUE(pumpUntil([&] { return !screens->lastWindow() || !screens->lastWindow()->isVisible(); }));
}

TEST_F(LoginWindowTest, APageWhoseProcessEndsIsLoadedAgain) {
    auto& w = open();
    w.emailField->setFocus();
    type(w.emailField, "amy@corp.example");
    w.loginButton->click();
    auto showsForm = [&] { return js(w, "String(!!document.querySelector('input[name=password]'))") == "true"; };
    ASSERT_TRUE(pumpUntil(showsForm));
    const size_t pages = requests("/login/device/application").size();

    // The engine's render process is killed, as the system would end it.
    const qint64 renderer = w.content().webView()->widget()->page()->renderProcessPid();
    ASSERT_GT(renderer, 0);
    ASSERT_NE(renderer, static_cast<qint64>(::getpid()));
    ASSERT_EQ(::kill(static_cast<pid_t>(renderer), SIGKILL), 0);
    ASSERT_TRUE(pumpUntil([&] { return requests("/login/device/application").size() > pages; }));
    EXPECT_TRUE(log->contains("info", "[Login] webView.reload() cause webViewWebContentProcessDidTerminate"));
    ASSERT_TRUE(pumpUntil(showsForm));
    shoot(w, "reloaded");
}

TEST_F(LoginWindowTest, FormFollowsTheViewModelStates) {
    auto& w = open();
    w.emailField->setFocus();
    type(w.emailField, "010123");
    EXPECT_FALSE(w.countryButton->isVisible());
    type(w.emailField, "4");  // the seventh digit makes it a phone number
    EXPECT_TRUE(w.countryButton->isVisible());
    EXPECT_EQ(w.countryPart->width(), 165);
    EXPECT_TRUE(w.clearButton->isHidden());
    EXPECT_FALSE(w.countryButton->text().isEmpty());
    shoot(w, "phone");

    // The country list by keys: End goes to the last row, Home back, Return takes the row.
    w.countryButton->click();
    ASSERT_TRUE(w.countryList->isVisible());
    auto key = [&](int k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(w.countryList, &press);
    };
    key(Qt::Key_End);
    EXPECT_EQ(w.countryList->currentRow(), w.countryList->count() - 1);
    key(Qt::Key_Home);
    key(Qt::Key_Down);
    key(Qt::Key_PageDown);
    EXPECT_EQ(w.countryList->currentRow(), 1 + CountryListRules::visibleRows);
    key(Qt::Key_Return);
    EXPECT_FALSE(w.countryList->isVisible());
    EXPECT_EQ(w.content().viewModel()->countryCodeSelectedIndexVar.value(), 1 + CountryListRules::visibleRows);
    EXPECT_TRUE(w.countryButton->text().startsWith(QString::fromStdString(w.content().viewModel()->selectedCountryCodeName())));

    w.clearButton->click();
    EXPECT_EQ(w.emailField->text(), "");
    type(w.emailField, "#");  // refused by the entry filter
    EXPECT_EQ(w.emailField->text(), "");
    w.loginButton->click();  // nothing typed
    EXPECT_FALSE(w.errorLabel->isHidden());
    EXPECT_EQ(w.errorLabel->text().toStdString(), TextUtilities::localizedString("login_error_step1_no_id"));
    EXPECT_TRUE(w.entryBox->property("error").toBool());
    EXPECT_NE(w.entryBox->styleSheet().indexOf("rgba(253,71,43"), -1);
    shoot(w, "error");

    type(w.emailField, "a");
    EXPECT_TRUE(w.errorLabel->isHidden());
    w.content().viewModel()->uiStatusVar.set(LoginUI::inputEmail(LoginUIStatus::loading()));
    EXPECT_FALSE(w.loginButton->isEnabled());
    EXPECT_FALSE(w.emailField->isEnabled());
    w.content().showLoginButtonLoading();  // as the domain check does while it runs
    EXPECT_TRUE(w.loginButton->isLoading());
    shoot(w, "loading");
    w.content().viewModel()->uiStatusVar.set(LoginUI::loadingAccount(LoginType::email));
    EXPECT_EQ(w.pages->currentWidget(), w.webPage);
    EXPECT_FALSE(w.otherAccountButton->isEnabled());
    w.content().viewModel()->uiStatusVar.set(LoginUI::simple(LoginUI::Kind::account));
    EXPECT_TRUE(w.otherAccountButton->isEnabled());

    // Escape minimises the window.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&w, &escape);
    EXPECT_TRUE(w.isMinimized());
}

TEST_F(LoginWindowTest, AlertIsModalCentredOverTheWindowAndTellsItsComingAndGoing) {
    auto& w = open();
    w.move(120, 80);
    std::vector<std::string> heard;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto appear = center.addObserver(AlertWindow::kAppear, nullptr, [&](const auto&) { heard.push_back("appear"); });
    auto disappear = center.addObserver(AlertWindow::kDisappear, nullptr, [&](const auto&) { heard.push_back("disappear"); });
    screens->alert("Sign-in not allowed", "Your company does not allow this computer.", "OK");
    ASSERT_TRUE(pumpUntil([] { return AlertWindow::current() && AlertWindow::current()->isVisible(); }));
    auto* alert = AlertWindow::current();
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    // Centred across the window, below its title lines, and wider than the form it covers.
    EXPECT_LE(std::abs(alert->frameGeometry().center().x() - w.frameGeometry().center().x()), 2);
    auto* subtitle = w.findChild<QLabel*>("inputDescription");
    ASSERT_TRUE(subtitle);
    EXPECT_GT(alert->frameGeometry().top(), subtitle->mapToGlobal(QPoint(0, subtitle->height())).y());
    auto* entry = w.findChild<QWidget*>("entryBox");
    ASSERT_TRUE(entry);
    EXPECT_GT(alert->width(), entry->width());
    EXPECT_EQ(heard, std::vector<std::string>{"appear"});
    {
        // The alert over the window, for the picture.
        QImage picture = w.grab().toImage();
        QPainter p(&picture);
        const QPoint at = alert->frameGeometry().topLeft() - w.frameGeometry().topLeft();
        p.drawImage(at, alert->grab().toImage());
        p.end();
        const auto folder = std::filesystem::path(PLEXO_BUILD_DIR) / "screenshots";
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(picture.save(QString::fromStdString((folder / "login-alert.png").string())));
    }
    alert->confirmButton->click();
    EXPECT_TRUE(pumpUntil([] { return AlertWindow::current() == nullptr; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"appear", "disappear"}));
    center.removeObserver(appear);
    center.removeObserver(disappear);
}

namespace {

class GuestDelegate : public XQGuestLoginViewDelegate {
public:
    void guestLoginDidSucceed(const LoginUserInfo& info, const std::vector<platform::Cookie>&, const std::string&) override {
        events.push_back("succeed " + std::to_string(info.userNo()));
    }
    void guestLoginDidFail() override { events.push_back("fail"); }
    std::vector<std::string> events;
};

}  // namespace

TEST_F(LoginWindowTest, GuestViewTakesItsResultOnlyFromTheAuthenticationHost) {
    auto view = manager.getGuestLoginView(400, 500);
    auto* guest = dynamic_cast<QtGuestLoginView*>(view.get());
    ASSERT_NE(guest, nullptr);
    auto delegate = std::make_shared<GuestDelegate>();
    guest->setGuestLoginDelegate(delegate);
    guest->loadRequest();  // no parameters: nothing loads
    EXPECT_FALSE(guest->isWaiting());
    const std::string user = "userIdNo=5&domainId=77&tenantId=1&email=guest%40corp.example";
    struct Case {
        std::string url;
        const char* heard;  // "" when nothing is reported
    } cases[] = {
        {emulator.url("auth") + "/login/mSuccess?" + user, "succeed 5"},
        {emulator.url("auth") + "/login/mSuccess?userIdNo=5&domainId=77", "fail"},  // no e-mail address
        {emulator.url("auth") + "/login/mSuccess", "fail"},
        {emulator.url("auth") + "/login/mFail?reason=account", "fail"},
        {emulator.url("web") + "/login/mSuccess?" + user, ""},  // another host
        {emulator.url("auth") + "/login/mSuccess/more?" + user, ""},
    };
    guest->widget()->show();
    for (const auto& c : cases) {
        delegate->events.clear();
        guest->webView()->load(platform::HTTPRequest(c.url));
        // Every answer here is let through: the page shows once it was judged.
        ASSERT_TRUE(pumpUntil([&] { return guest->webView()->url() == c.url; })) << c.url;
        pumpUntil([] { return false; }, 100ms);
        const std::vector<std::string> expected = *c.heard ? std::vector<std::string>{c.heard} : std::vector<std::string>{};
        EXPECT_EQ(delegate->events, expected) << c.url;
    }
    guest->cleanRequest();
    ASSERT_TRUE(pumpUntil([&] { return guest->webView()->url() == "about:blank"; }));
    EXPECT_TRUE(delegate->events.empty());
}

TEST_F(LoginWindowTest, PageCookiesAndTheJarFollowEachOther) {
    auto& w = open();
    const auto& jar = platform::web::WebsiteDataStore::defaultDataStore().httpCookieStore();
    platform::Cookie fromJar;
    fromJar.name = "JAR_MADE";
    fromJar.value = "j1";
    fromJar.domain = "127.0.0.1";
    ASSERT_TRUE(jar->setCookie(fromJar));
    const std::string page = emulator.url("auth") + "/login/mFail";
    w.content().webView()->load(platform::HTTPRequest(page));
    ASSERT_TRUE(pumpUntil([&] { return w.content().webView()->url() == page; }));
    EXPECT_NE(js(w, "document.cookie").find("JAR_MADE=j1"), std::string::npos);

    js(w, "document.cookie = 'PAGE_MADE=p1; path=/'; 'ok'");
    auto held = [&](const std::string& name) {
        for (const auto& c : jar->allCookies()) {
            if (c.name == name) return c.value;
        }
        return std::string();
    };
    ASSERT_TRUE(pumpUntil([&] { return held("PAGE_MADE") == "p1"; }));
    // A removal in the jar reaches the page with the next load.
    jar->removeAll();
    w.content().webView()->load(platform::HTTPRequest(page + "?again=1"));
    ASSERT_TRUE(pumpUntil([&] { return w.content().webView()->url() == page + "?again=1"; }));
    EXPECT_EQ(js(w, "document.cookie"), "");
}
