#include "XQLogin/UI/LoginWindow.h"

#include <algorithm>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "XQLogin/Library/Cocoa Extension/TextUtilities.h"
#include "XQLogin/Library/Network/UserAgent.h"
#include "XQLogin/Struct/CountryCodes.h"
#include "XQLogin/Struct/Hosts.h"
#include "XQLogin/Controller/LogHandoff.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/Workspace.h"

namespace XQLogin::UI {

namespace {

constexpr const char* kDocumentationHostKey = "XQLoginDocumentationHost";
constexpr const char* kDocumentationHost = "https://docs.plexodrive.invalid";

QString localized(const std::string& key) { return QString::fromStdString(TextUtilities::localizedString(key)); }

TargetType target() {
    auto config = XQLoginManager::shared().config();
    return config ? config->serviceName() : TargetType::zorpPlexo;
}

QString css(Rgb c) { return QString("rgba(%1,%2,%3,%4)").arg(c.r).arg(c.g).arg(c.b).arg(c.a / 255.0); }

QLabel* label(const QString& text, int pixelSize, Rgb colour, QWidget* parent, bool bold = false) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    l->setFont(f);
    l->setStyleSheet("color: " + css(colour) + "; background: transparent;");
    return l;
}

}  // namespace

// The window

LoginWindow::LoginWindow() : QWidget(nullptr, Qt::Window) {
    setWindowTitle(localized("login_window_title"));
    setMinimumSize(WindowLimits::minWidth, WindowLimits::height);
    setMaximumSize(WindowLimits::maxWidth, WindowLimits::height);
    resize(WindowLimits::minWidth, WindowLimits::height);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    pages = new QStackedWidget(this);
    root->addWidget(pages);

    // The entry form.
    formPage = new QWidget(pages);
    auto* form = new QVBoxLayout(formPage);
    form->setContentsMargins(45, 64, 45, 24);
    form->setSpacing(0);
    logo = label(localized("login_window_brand"), 26, {34, 34, 34}, formPage, true);
    logo->setAlignment(Qt::AlignCenter);
    auto* mark = new QLabel(formPage);
    mark->setFixedSize(64, 64);
    mark->setStyleSheet("background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #2f9bff, stop:1 #0e6fe0);"
                        "border-radius: 16px; color: white; font-size: 34px; font-weight: bold;");
    mark->setText("P");
    mark->setAlignment(Qt::AlignCenter);
    form->addWidget(mark, 0, Qt::AlignHCenter);
    form->addSpacing(16);
    form->addWidget(logo);
    form->addSpacing(10);
    inputDescription = label(localized("login_step1_title"), 14, {118, 118, 118}, formPage);
    inputDescription->setAlignment(Qt::AlignCenter);
    inputDescription->setObjectName("inputDescription");
    form->addWidget(inputDescription);
    form->addSpacing(36);

    entryBox = new QFrame(formPage);
    entryBox->setObjectName("entryBox");
    entryBox->setFixedHeight(50);
    auto* entry = new QHBoxLayout(entryBox);
    entry->setContentsMargins(0, 0, 8, 0);
    entry->setSpacing(0);
    countryPart = new QWidget(entryBox);
    auto* country = new QHBoxLayout(countryPart);
    country->setContentsMargins(8, 0, 4, 0);
    // The list button lies over the country's name, which it shows as its title.
    FlatButtonStyle countryStyle = ButtonStyles::countryList();
    countryStyle.normalTitle = countryStyle.hoverTitle = {34, 34, 34};
    countryStyle.radius = 8;
    countryButton = new FlatButton(countryStyle, countryPart);
    countryButton->setFixedHeight(34);
    country->addWidget(countryButton);
    countryDivider = new QFrame(countryPart);
    countryDivider->setFixedWidth(1);
    countryDivider->setStyleSheet("background: " + css(CountryListRules::border) + ";");
    country->addWidget(countryDivider);
    country->setSpacing(8);
    entry->addWidget(countryPart);
    emailField = new QLineEdit(entryBox);
    emailField->setFrame(false);
    emailField->setPlaceholderText(localized(target() == TargetType::plexo ? "login_step1_placeholder_zmb" : "login_step1_placeholder"));
    emailField->setStyleSheet("QLineEdit { border: none; background: transparent; color: black; font-size: 15px; }");
    emailField->installEventFilter(this);
    entry->addWidget(emailField, 1);
    FlatButtonStyle clear = ButtonStyles::countryList();
    clear.titleKey.clear();
    clear.normalTitle = clear.hoverTitle = {150, 150, 150};
    clear.titleSize = 18;
    clearButton = new FlatButton(clear, entryBox);
    clearButton->setText(QString::fromUtf8("\u00d7"));
    clearButton->setFixedSize(28, 28);
    clearButton->hide();
    entry->addWidget(clearButton);
    form->addWidget(entryBox);

    countryList = new QListWidget(formPage);
    countryList->setFixedHeight(CountryListRules::rowHeight * CountryListRules::visibleRows + 2);
    countryList->setStyleSheet(QString("QListWidget { border: 1px solid %1; border-radius: %2px; font-size: 13px; }"
                                       "QListWidget::item { height: %3px; padding-left: 10px; }"
                                       "QListWidget::item:selected { background: %4; color: black; }")
                                   .arg(css(CountryListRules::border))
                                   .arg(CountryListRules::cornerRadius)
                                   .arg(CountryListRules::rowHeight)
                                   .arg(css(CountryListRules::selectedFill)));
    countryList->hide();
    countryList->installEventFilter(this);
    form->addWidget(countryList);

    errorLabel = label("", 12, Colors::inputError, formPage);
    errorLabel->setWordWrap(true);
    errorLabel->setContentsMargins(2, 6, 0, 0);
    errorLabel->hide();
    form->addWidget(errorLabel);
    form->addSpacing(16);

    loginButton = new FlatButton(ButtonStyles::login(), formPage);
    loginButton->setText(localized("login_step1_button_login"));
    loginButton->setFixedHeight(50);
    form->addWidget(loginButton);
    form->addSpacing(14);
    autoLoginCheckBox = new CheckButton(localized("login_step1_check_autologin"), formPage);
    QFont boxFont = autoLoginCheckBox->font();
    boxFont.setPixelSize(14);
    autoLoginCheckBox->setFont(boxFont);
    autoLoginCheckBox->setFixedHeight(24);
    form->addWidget(autoLoginCheckBox);
    form->addStretch(1);
    termsLabel = label("", 12, Colors::termsText, formPage);
    termsLabel->setAlignment(Qt::AlignCenter);
    termsLabel->setWordWrap(true);
    termsLabel->setTextFormat(Qt::RichText);
    form->addWidget(termsLabel);
    pages->addWidget(formPage);

    // The embedded login page with the switch-account bar.
    webPage = new QWidget(pages);
    auto* web = new QVBoxLayout(webPage);
    web->setContentsMargins(0, 0, 0, 0);
    web->setSpacing(0);
    pageLoading = new QProgressBar(webPage);
    pageLoading->setFixedHeight(3);
    pageLoading->setTextVisible(false);
    pageLoading->setRange(0, 100);
    pageLoading->setStyleSheet("QProgressBar { border: none; background: white; }"
                               "QProgressBar::chunk { background: " + css(Colors::inputNormal) + "; }");
    pageLoading->hide();
    web->addWidget(pageLoading);
    pages->addWidget(webPage);
    switchAccountBar = new QFrame(webPage);
    switchAccountBar->setFixedHeight(57);
    switchAccountBar->setStyleSheet("QFrame { border-top: 1px solid #e6e8eb; background: white; }");
    auto* bar = new QHBoxLayout(switchAccountBar);
    otherAccountButton = new QPushButton(localized("login_step2_button_switch_account"), switchAccountBar);
    otherAccountButton->setFlat(true);
    otherAccountButton->setCursor(Qt::PointingHandCursor);
    otherAccountButton->setStyleSheet("QPushButton { border: none; color: #434343; font-size: 14px; }"
                                      "QPushButton:hover { color: " + css(Colors::switchAccountHover) +
                                      "; text-decoration: underline; }");
    bar->addWidget(otherAccountButton, 0, Qt::AlignCenter);

    // The browser sign-on panel.
    ssoPage = new QWidget(pages);
    auto* sso = new QVBoxLayout(ssoPage);
    sso->setContentsMargins(45, 120, 45, 40);
    auto* ssoTitle = label(localized("sso_browser_note1"), 18, {34, 34, 34}, ssoPage, true);
    ssoTitle->setAlignment(Qt::AlignCenter);
    ssoTitle->setWordWrap(true);
    auto* ssoNote = label(localized("sso_browser_note2") + "\n" + localized("sso_browser_note4"), 13, {118, 118, 118}, ssoPage);
    ssoNote->setAlignment(Qt::AlignCenter);
    ssoNote->setWordWrap(true);
    FlatButtonStyle browser = ButtonStyles::openBrowser();
    browser.normalBorder = browser.hoverBorder = CountryListRules::border;
    browser.radius = 8;
    openBrowserButton = new FlatButton(browser, ssoPage);
    openBrowserButton->setText(localized("sso_browser_btn1"));
    openBrowserButton->setFixedHeight(48);
    sso->addWidget(ssoTitle);
    sso->addSpacing(12);
    sso->addWidget(ssoNote);
    sso->addSpacing(32);
    sso->addWidget(openBrowserButton);
    sso->addStretch(1);
    pages->addWidget(ssoPage);

    content_ = std::make_unique<QtLoginViewController>(*this);
    web->insertWidget(1, content_->webView()->widget(), 1);
    web->addWidget(switchAccountBar);
    updateEntry(false);
    XQ_LOG_INFO("windowDidLoad()", "*** LoginWindowController open ***");
}

LoginWindow::~LoginWindow() {
    emailField->removeEventFilter(this);
    countryList->removeEventFilter(this);
    content_.reset();
    XQ_LOG_INFO("deinit", "*** LoginWindowController close ***");
}

void LoginWindow::updateEntry(bool error) {
    const std::string text = emailField->text().toStdString();
    const bool phone = countsAsPhoneNumber(text, target());
    // Without a number the country part stays as the box's left margin.
    countryButton->setVisible(phone);
    countryDivider->setVisible(phone);
    countryPart->setFixedWidth(countryPartWidth(phone));
    clearButton->setHidden(clearButtonHidden(text, phone));
    const Rgb border = error ? Colors::inputError : (text.empty() ? Colors::inputEmpty : Colors::inputNormal);
    entryBox->setProperty("error", error);
    entryBox->setStyleSheet(QString("QFrame#entryBox { border: 1px solid %1; border-radius: 8px; background: white; }")
                                .arg(css(border)));
}

void LoginWindow::keyPressEvent(QKeyEvent* event) {
    const auto action = keyAction(keyOf(event->key()), event->modifiers() & Qt::ControlModifier,
                                  event->modifiers() & Qt::ShiftModifier);
    if (action == KeyAction::minimise) {
        showMinimized();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool LoginWindow::eventFilter(QObject* object, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(object, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const auto action =
        keyAction(keyOf(key->key()), key->modifiers() & Qt::ControlModifier, key->modifiers() & Qt::ShiftModifier);
    if (object == emailField) {
        if (action == KeyAction::submit) {
            if (!loginButton->isEnabled()) return false;
            content_->viewModel()->clearAuthRequesting();
            content_->viewModel()->setIsVerifying(false);
            content_->viewModel()->verifyAndLoadAccountView(true);
            return true;
        }
        if (action == KeyAction::minimise) {
            showMinimized();
            return true;
        }
        return applyEditKey(*emailField, action);
    }
    if (object == countryList) {
        const int rows = countryList->count();
        int row = countryList->currentRow();
        switch (action) {
        case KeyAction::moveToStart: row = 0; break;
        case KeyAction::moveToEnd: row = rows - 1; break;
        case KeyAction::moveUp: row = std::max(0, row - 1); break;
        case KeyAction::moveDown: row = std::min(rows - 1, row + 1); break;
        case KeyAction::pageUp: row = std::max(0, row - CountryListRules::visibleRows); break;
        case KeyAction::pageDown: row = std::min(rows - 1, row + CountryListRules::visibleRows); break;
        case KeyAction::submit:
            emit countryList->itemDoubleClicked(countryList->currentItem());
            return true;
        case KeyAction::minimise:
            countryList->hide();
            return true;
        default: return false;
        }
        countryList->setCurrentRow(row);
        return true;
    }
    return QWidget::eventFilter(object, event);
}

// The content

QtLoginViewController::QtLoginViewController(LoginWindow& window)
    : window_(window), webView_(platform::web::QtWebView::create(window.webPage)),
      viewModel_(LoginViewModel::create(webView_)) {
    auto& w = window_;
    // The page's panels: an alert through the library's alert, a confirm answers no, a new
    // window goes to the view model (which opens web addresses in the browser).
    webView_->setAlertHandler([](const std::string& message) {
        XQ_LOG_INFO("webView(_:runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:)", "jsAlert: " + message);
        LoginScreens::factory().alert(message, "", TextUtilities::localizedString("btn_ok"));
    });
    webView_->setConfirmHandler([&w](const std::string& message) {
        XQ_LOG_INFO("webView(_:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:)", "jsAlert: " + message);
        QMessageBox box(QMessageBox::Warning, w.windowTitle(), QString::fromStdString(message), QMessageBox::NoButton, &w);
        auto* ok = box.addButton(localized("btn_ok"), QMessageBox::AcceptRole);
        box.addButton(localized("btn_cancel"), QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == ok;
    });
    // The recent-ID cookie follows the page's cookies.
    webView_->setCookiesChangedHandler([](const std::vector<platform::Cookie>& cookies) {
        std::string names;
        std::optional<platform::Cookie> idList;
        for (const auto& c : cookies) {
            names += (names.empty() ? "" : ", ") + c.name;
            if (!idList && c.name == "PLEXO_LOGIN_ID_LIST") idList = c;
        }
        XQ_LOG_INFO("cookiesDidChange(in:)", "cookiesDidChange: " + names);
        XQLoginManager::shared().setIdListCookie(idList);
    });
    webView_->setProgressHandler([&w](int progress) {
        w.pageLoading->setValue(progress);
        w.pageLoading->setVisible(progress > 0 && progress < 100);
    });

    // The country list.
    const auto config = XQLoginManager::shared().config();
    const Language language = config ? config->languageId() : Language::english;
    for (const auto& c : CountryCodes::shared().countryCodeList()) {
        const std::string& name = language == Language::japanese ? c.countryNameJpn
                                  : language == Language::korean ? c.countryNameKor
                                                                 : c.countryNameEng;
        w.countryList->addItem(QString::fromStdString(countryRowText(name, c.countryCodeView)));
    }
    QObject::connect(w.countryButton, &QPushButton::clicked, &w, [&w] {
        w.countryList->setVisible(!w.countryList->isVisible());
        if (w.countryList->isVisible()) w.countryList->setFocus();
    });
    QObject::connect(w.countryList, &QListWidget::itemDoubleClicked, &w, [this, &w](QListWidgetItem* item) {
        if (!item) return;
        viewModel_->countryCodeSelectedIndexVar.set(w.countryList->row(item));
        w.countryList->hide();
        applyStatus(LoginUIStatus::normal());
    });
    countryToken_ = viewModel_->countryCodeSelectedIndexVar.subscribe([this, &w](int index) {
        w.countryButton->setText(QString::fromStdString(viewModel_->selectedCountryCodeName()) + QString::fromUtf8("  \u25be"));
        w.countryList->setCurrentRow(index);
    });

    // The inputs.
    QObject::connect(w.emailField, &QLineEdit::textEdited, &w, [this](const QString& text) { typed(text); });
    QObject::connect(w.clearButton, &QPushButton::clicked, &w, [this] { typed(""); });
    QObject::connect(w.loginButton, &QPushButton::clicked, &w, [this] { viewModel_->loginTap(); });
    QObject::connect(w.otherAccountButton, &QPushButton::clicked, &w, [this] { viewModel_->otherAccountTap(); });
    QObject::connect(w.autoLoginCheckBox, &QCheckBox::toggled, &w, [this](bool on) { viewModel_->autoLoginCheckBoxChanged(on); });
    QObject::connect(w.openBrowserButton, &QPushButton::clicked, &w, [this] {
        if (auto url = viewModel_->ssoUrl()) platform::Workspace::openURL(*url);
    });
    QObject::connect(w.termsLabel, &QLabel::linkActivated, &w, [](const QString& link) {
        const std::string docs = platform::UserDefaults::standard().stringForKey(kDocumentationHostKey).value_or(kDocumentationHost);
        platform::Workspace::openURL(docs + (link == "terms" ? "/login-first-term" : "/login-first-privacy"));
    });
    w.autoLoginCheckBox->setHidden(viewModel_->autoLoginCheckBoxHidden());
    w.autoLoginCheckBox->setChecked(XQLoginManager::shared().isRememberId());

    // The screen state, the current one at once.
    stateToken_ = viewModel_->uiStatusVar.subscribe([this](const LoginUI& ui) { render(ui); });
}

QtLoginViewController::~QtLoginViewController() {
    viewModel_->uiStatusVar.unsubscribe(stateToken_);
    viewModel_->countryCodeSelectedIndexVar.unsubscribe(countryToken_);
    XQ_LOG_INFO("deinit", "*** LoginViewController close ***");
}

void QtLoginViewController::typed(const QString& text) {
    // Emoji go (digits stay), then only the characters of an address or number are taken.
    const std::string accepted =
        filteredEntry(removingEmoji(text.toStdString()), viewModel_->inputTextFieldStringVar.value());
    if (window_.emailField->text().toStdString() != accepted) window_.emailField->setText(QString::fromStdString(accepted));
    viewModel_->inputTextFieldStringVar.set(accepted);
    applyStatus(LoginUIStatus::normal());
}

std::string QtLoginViewController::emailTextFieldText() const { return window_.emailField->text().toStdString(); }

void QtLoginViewController::markEmailFieldError(const std::string& text) {
    window_.errorLabel->setText(QString::fromStdString(text));
    window_.errorLabel->show();
    window_.loginButton->setLoading(false);
    window_.updateEntry(true);
}

void QtLoginViewController::showLoginButtonLoading() {
    window_.loginButton->setEnabled(false);
    window_.loginButton->setLoading(true);
}

void QtLoginViewController::backFromSSO() {
    const QString text = QString::fromStdString(viewModel_->inputTextFieldStringVar.value());
    window_.emailField->setText(text);
    window_.updateEntry(false);
}

void QtLoginViewController::setupTerms() {
    // Once per form, however often the form is prepared.
    if (termsSetUp_) return;
    termsSetUp_ = true;
    const QString terms = localized("login_step1_agree_terms_policy_terms");
    const QString policy = localized("login_step1_agree_terms_policy_policy");
    QString sentence = localized("login_step1_agree_terms_policy_sentence").toHtmlEscaped().replace("\n", "<br>");
    const QString link = "<a href=\"%1\" style=\"color:%2; text-decoration: underline;\">%3</a>";
    sentence.replace("%1$@", link.arg("terms", css(Colors::termsLink), terms.toHtmlEscaped()));
    sentence.replace("%2$@", link.arg("policy", css(Colors::termsLink), policy.toHtmlEscaped()));
    window_.termsLabel->setText(sentence);
    window_.termsLabel->setHidden(target() == TargetType::zeltaplexo);
}

void QtLoginViewController::displayEmailOrPhoneNoView(const Account& account, const std::optional<std::string>& error,
                                                      bool zeltaIDLogin) {
    viewModel_->clearAuthRequesting();
    viewModel_->setIsVerifying(false);
    const std::string text = account.kind == Account::Kind::phone ? account.phoneNo : account.email;
    window_.emailField->setText(QString::fromStdString(text));
    window_.inputDescription->setText(
        localized(account.kind == Account::Kind::email && target() == TargetType::plexo ? "login_step1_title_zmb" : "login_step1_title"));
    setupTerms();
    viewModel_->customerAccountUI(account);
    const LoginUIStatus status = error && !error->empty()
                                     ? LoginUIStatus::failed(LoginViewModelInnerError::make(LoginViewModelInnerError::Kind::custom, *error))
                                     : LoginUIStatus::normal();
    if (account.kind == Account::Kind::email && !account.email.empty() && status.kind == LoginUIStatus::Kind::normal) {
        viewModel_->verifyAndLoadAccountView(false);
    } else {
        applyStatus(status);
    }
    if (zeltaIDLogin && target() == TargetType::zeltaplexo) {
        viewModel_->setLoginType(LoginType::zelta);
        viewModel_->setAllowLoginWithAnother(false);
        viewModel_->uiStatusVar.set(LoginUI::loadingAccount(LoginType::zelta));
        viewModel_->clearAuthRequesting();
        viewModel_->setIsVerifying(false);
        viewModel_->loadAccount();
    }
}

void QtLoginViewController::authenticate(const Account& account, const std::optional<std::vector<platform::Cookie>>& cookies,
                                         const std::optional<LoginUserInfo>& lastLoginUserInfo, bool isMigrateUserData) {
    window_.emailField->setText(QString::fromStdString(account.kind == Account::Kind::phone ? account.phoneNo : account.email));
    setupTerms();
    viewModel_->startKnownAccount(account, cookies, lastLoginUserInfo, isMigrateUserData);
}

void QtLoginViewController::ssoRedirectLoginOnWeb(const std::string& callbackURL) { viewModel_->ssoRedirectLoginOnWeb(callbackURL); }

void QtLoginViewController::applyStatus(const LoginUIStatus& status) {
    auto& w = window_;
    // The entry form comes up, in its normal look.
    w.pages->setCurrentWidget(w.formPage);
    w.pageLoading->hide();
    w.errorLabel->hide();
    w.emailField->setEnabled(true);
    w.loginButton->setEnabled(true);
    w.loginButton->setLoading(false);
    bool error = false;
    switch (status.kind) {
    case LoginUIStatus::Kind::normal: break;
    case LoginUIStatus::Kind::loading: {
        const QString text = w.emailField->text().trimmed();
        if (text != w.emailField->text()) w.emailField->setText(text);
        w.emailField->setEnabled(false);
        w.loginButton->setEnabled(false);
        break;
    }
    case LoginUIStatus::Kind::error: {
        const auto alert = status.error ? status.error->alertErrorText() : std::nullopt;
        const auto text = status.error ? status.error->displayErrorText() : std::nullopt;
        if (alert) {
            LoginScreens::factory().alert(*alert, "", TextUtilities::localizedString("btn_ok"));
        } else if (text) {
            w.errorLabel->setText(QString::fromStdString(*text));
            w.errorLabel->show();
            error = true;
        } else {
            XQ_LOG_INFO("updateLoginView(with:)", "Error: " + status.description());
        }
        break;
    }
    }
    // The kind of account follows the text for e-mail and phone sign-ins.
    if (viewModel_->loginType() != LoginType::zelta) {
        const LoginType type = countsAsPhoneNumber(w.emailField->text().toStdString(), target()) ? LoginType::phone : LoginType::email;
        viewModel_->setLoginType(type);
    }
    w.updateEntry(error);
    QTimer::singleShot(20, &w, [&w] {
        if (!w.emailField->hasFocus() && w.emailField->isVisible() && w.emailField->isEnabled()) {
            w.emailField->setFocus();
            w.emailField->end(false);
        }
    });
}

void QtLoginViewController::render(const LoginUI& ui) {
    auto& w = window_;
    switch (ui.kind) {
    case LoginUI::Kind::inputPhoneNo:
    case LoginUI::Kind::inputEmail:
        w.pages->setCurrentWidget(w.formPage);
        w.emailField->setText(QString::fromStdString(viewModel_->inputTextFieldStringVar.value()));
        applyStatus(ui.status);
        break;
    case LoginUI::Kind::loadingAccount:
    case LoginUI::Kind::account:
        w.pages->setCurrentWidget(w.webPage);
        w.switchAccountBar->setVisible(viewModel_->allowLoginWithAnother());
        w.otherAccountButton->setEnabled(ui.kind == LoginUI::Kind::account);
        w.loginButton->setLoading(false);
        break;
    case LoginUI::Kind::changeAccountID: {
        LoginScreens::factory().alert(
            TextUtilities::localizedString(target() == TargetType::plexo ? "login_error_cookie_expired" : "login_error_autologout"),
            "", TextUtilities::localizedString("btn_ok"));
        w.pages->setCurrentWidget(w.formPage);
        if (ui.account.kind == Account::Kind::email) {
            w.emailField->setText(QString::fromStdString(ui.account.email));
            viewModel_->inputTextFieldStringVar.set(ui.account.email);
            viewModel_->verifyAndLoadAccountView(false);
        } else {
            w.emailField->clear();
            viewModel_->inputTextFieldStringVar.set("");
            applyStatus(LoginUIStatus::normal());
        }
        break;
    }
    case LoginUI::Kind::ssoLoading:
        XQ_LOG_INFO("bindViewModel()", "[Login] SSO loading");
        w.pages->setCurrentWidget(w.ssoPage);
        break;
    case LoginUI::Kind::loginSuccess: XQ_LOG_INFO("bindViewModel()", "[Login] Success!"); break;
    }
}

// The alert

namespace {
AlertWindow* currentAlert = nullptr;
}

AlertWindow::AlertWindow(const std::string& title, const std::string& message, const std::string& button, QWidget* over)
    : QDialog(over, Qt::Dialog | Qt::FramelessWindowHint), over_(over) {
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_DeleteOnClose);
    // Wider than the login form it covers, so none of the form's fields shows at its sides.
    setFixedWidth(over ? std::max(320, over->width() - 60) : 320);
    setObjectName("alert");
    setStyleSheet("QDialog#alert { background: white; border: 1px solid #dcdde0; border-radius: 10px; }");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 22);
    auto* icon = new QLabel("!", this);
    icon->setFixedSize(44, 44);
    icon->setAlignment(Qt::AlignCenter);
    icon->setStyleSheet("background: #fff1ee; color: rgb(253,71,43); border-radius: 22px; font-size: 24px; font-weight: bold;");
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(14);
    titleLabel = label(QString::fromStdString(title), 15, {34, 34, 34}, this, true);
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    layout->addWidget(titleLabel);
    messageLabel = label(QString::fromStdString(message), 13, {118, 118, 118}, this);
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    messageLabel->setHidden(message.empty());
    layout->addSpacing(6);
    layout->addWidget(messageLabel);
    layout->addSpacing(20);
    confirmButton = new FlatButton(ButtonStyles::login(), this);
    confirmButton->setText(QString::fromStdString(button));
    confirmButton->setFixedHeight(40);
    layout->addWidget(confirmButton);
    connect(confirmButton, &QPushButton::clicked, this, &QDialog::accept);
    currentAlert = this;
}

AlertWindow* AlertWindow::current() { return currentAlert; }

void AlertWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QDialog::mousePressEvent(event);
}

void AlertWindow::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - dragOffset_);
    QDialog::mouseMoveEvent(event);
}

void AlertWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    adjustSize();
    // Centred over the login window when one is open, else on the screen.
    QRect frame = over_ ? over_->frameGeometry() : (screen() ? screen()->availableGeometry() : QRect());
    int top = frame.y() + frame.height() / 2 - height() / 2;
    // Below the window's title lines: an alert that covers half a line of text looks broken.
    if (over_)
        if (auto* subtitle = over_->findChild<QLabel*>("inputDescription"); subtitle && subtitle->isVisible())
            top = std::max(top, subtitle->mapToGlobal(QPoint(0, subtitle->height())).y() + 12);
    move(frame.x() + frame.width() / 2 - width() / 2, top);
    platform::NotificationCenter::defaultCenter().post(kAppear, this);
}

void AlertWindow::done(int result) {
    platform::NotificationCenter::defaultCenter().post(kDisappear, this);
    if (currentAlert == this) currentAlert = nullptr;
    QDialog::done(result);
}

// The screens

namespace {

class QtLoginWindowController : public LoginWindowController {
public:
    QtLoginWindowController() : window_(new LoginWindow()) {}
    ~QtLoginWindowController() override {
        if (window_) window_->deleteLater();
    }
    void showWindow() override {
        if (!window_) return;
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
    void close() override {
        if (window_) window_->hide();
    }
    bool isWindowVisible() const override { return window_ && window_->isVisible(); }
    LoginViewController* contentViewController() override { return window_ ? &window_->content() : nullptr; }
    LoginWindow* window() const { return window_; }

private:
    QPointer<LoginWindow> window_;
};

}  // namespace

std::shared_ptr<LoginWindowController> QtLoginScreens::makeLoginWindowController() {
    auto controller = std::make_shared<QtLoginWindowController>();
    last_ = controller->window();
    return controller;
}

QtGuestLoginView::QtGuestLoginView(double width, double height) : widget_(new QWidget()) {
    widget_->resize(static_cast<int>(width), static_cast<int>(height));
    auto* layout = new QVBoxLayout(widget_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    waiting_ = new QProgressBar(widget_);
    waiting_->setRange(0, 0);  // busy
    waiting_->setFixedHeight(3);
    waiting_->setTextVisible(false);
    waiting_->setStyleSheet("QProgressBar { border: none; background: white; }"
                            "QProgressBar::chunk { background: " + css(Colors::inputNormal) + "; }");
    waiting_->hide();
    layout->addWidget(waiting_);
    webView_ = platform::web::QtWebView::create(widget_);
    layout->addWidget(webView_->widget(), 1);
    webView_->setCustomUserAgent(UserAgent::userAgent());
    flow_ = GuestLoginFlow::create(webView_);
    QPointer<QProgressBar> bar = waiting_;
    flow_->onWaiting = [bar](bool on) {
        if (bar) bar->setVisible(on);
    };
    std::weak_ptr<GuestLoginFlow> weak = flow_;
    webView_->setAlertHandler([weak](const std::string& message) {
        if (auto flow = weak.lock()) flow->pageAlert(message);
    });
    webView_->setConfirmHandler([this](const std::string& message) {
        QMessageBox box(QMessageBox::Warning, QString(), QString::fromStdString(message), QMessageBox::NoButton, widget_);
        auto* ok = box.addButton(localized("btn_ok"), QMessageBox::AcceptRole);
        box.addButton(localized("btn_cancel"), QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == ok;
    });
}

QtGuestLoginView::~QtGuestLoginView() {
    webView_.reset();
    if (widget_ && !widget_->parent()) widget_->deleteLater();
}

void QtGuestLoginView::setGuestLoginDelegate(std::shared_ptr<XQGuestLoginViewDelegate> delegate) {
    flow_->guestLoginDelegate = std::move(delegate);
}

void QtGuestLoginView::initParametersForGuestLogin(const LoginGuestParams& params) { flow_->initParametersForGuestLogin(params); }

void QtGuestLoginView::loadRequest() { flow_->loadRequest(); }

void QtGuestLoginView::cleanRequest() { flow_->cleanRequest(); }

bool QtGuestLoginView::isWaiting() const { return waiting_ && !waiting_->isHidden(); }

std::shared_ptr<GuestLoginView> QtLoginScreens::makeGuestLoginView(double width, double height) {
    return std::make_shared<QtGuestLoginView>(width, height);
}

void QtLoginScreens::alert(const std::string& title, const std::string& message, const std::string& button) {
    auto* over = last_ && last_->isVisible() ? static_cast<QWidget*>(last_.data()) : nullptr;
    auto* window = new AlertWindow(title, message, button, over);
    window->show();
}

std::shared_ptr<QtLoginScreens> installLoginWindow() {
    auto screens = std::make_shared<QtLoginScreens>();
    LoginScreens::install(screens);
    return screens;
}

}  // namespace XQLogin::UI
