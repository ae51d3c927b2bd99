#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "XQLogin/Controller/GuestLoginFlow.h"
#include "XQLogin/Controller/LoginScreens.h"
#include "XQLogin/Controller/LoginViewModel.h"
#include "XQLogin/UI/LoginWidgets.h"
#include "platform/web/qt/QtWebView.h"

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QStackedWidget;

namespace XQLogin::UI {

class LoginWindow;

// The login window's content: the entry form, the embedded login page and the browser
// sign-on panel over one view model, which it feeds and whose screen state it renders.
class QtLoginViewController : public LoginViewController {
public:
    explicit QtLoginViewController(LoginWindow& window);
    ~QtLoginViewController() override;
    QtLoginViewController(const QtLoginViewController&) = delete;
    QtLoginViewController& operator=(const QtLoginViewController&) = delete;

    void displayEmailOrPhoneNoView(const Account& account, const std::optional<std::string>& error,
                                   bool zeltaIDLogin) override;
    void authenticate(const Account& account, const std::optional<std::vector<platform::Cookie>>& cookies,
                      const std::optional<LoginUserInfo>& lastLoginUserInfo, bool isMigrateUserData) override;
    void ssoRedirectLoginOnWeb(const std::string& callbackURL) override;
    std::string emailTextFieldText() const override;
    void markEmailFieldError(const std::string& text) override;
    void showLoginButtonLoading() override;
    void backFromSSO() override;

    const std::shared_ptr<LoginViewModel>& viewModel() const { return viewModel_; }
    const std::shared_ptr<platform::web::QtWebView>& webView() const { return webView_; }

private:
    void render(const LoginUI& ui);
    void applyStatus(const LoginUIStatus& status);
    void typed(const QString& text);
    void setupTerms();

    LoginWindow& window_;
    std::shared_ptr<platform::web::QtWebView> webView_;
    std::shared_ptr<LoginViewModel> viewModel_;
    unsigned stateToken_ = 0;
    unsigned countryToken_ = 0;
    bool termsSetUp_ = false;
};

// The login window: fixed height, width within its limits, Escape minimises it.
class LoginWindow : public QWidget {
public:
    LoginWindow();
    ~LoginWindow() override;

    QtLoginViewController& content() { return *content_; }

    // The form's parts, for the controller and for tests.
    QStackedWidget* pages = nullptr;
    QWidget* formPage = nullptr;
    QWidget* webPage = nullptr;
    QWidget* ssoPage = nullptr;
    QLabel* logo = nullptr;
    QLabel* inputDescription = nullptr;
    QFrame* entryBox = nullptr;
    QWidget* countryPart = nullptr;
    FlatButton* countryButton = nullptr;
    QFrame* countryDivider = nullptr;
    QListWidget* countryList = nullptr;
    QLineEdit* emailField = nullptr;
    FlatButton* clearButton = nullptr;
    QLabel* errorLabel = nullptr;
    FlatButton* loginButton = nullptr;
    CheckButton* autoLoginCheckBox = nullptr;
    QLabel* termsLabel = nullptr;
    QProgressBar* pageLoading = nullptr;
    QWidget* switchAccountBar = nullptr;
    QPushButton* otherAccountButton = nullptr;
    FlatButton* openBrowserButton = nullptr;

    // Draws the entry box in the colour of the state and shows or hides the country part.
    void updateEntry(bool error);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    std::unique_ptr<QtLoginViewController> content_;
};

// The library's one-button alert: application-modal, centred over the login window when one
// is open; posts "alertAppear" when it comes up and "alertDisappear" when it goes.
class AlertWindow : public QDialog {
public:
    static constexpr const char* kAppear = "alertAppear";
    static constexpr const char* kDisappear = "alertDisappear";
    AlertWindow(const std::string& title, const std::string& message, const std::string& button, QWidget* over);
    // The alert on screen, if any.
    static AlertWindow* current();
    QLabel* titleLabel = nullptr;
    QLabel* messageLabel = nullptr;
    FlatButton* confirmButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    // Borderless, it moves with a drag anywhere on it.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPointer<QWidget> over_;
    QPoint dragOffset_;
};

// The guest sign-in view: the guest page with a waiting bar; the host places `widget()`.
class QtGuestLoginView : public GuestLoginView {
public:
    QtGuestLoginView(double width, double height);
    ~QtGuestLoginView() override;
    void setGuestLoginDelegate(std::shared_ptr<XQGuestLoginViewDelegate> delegate) override;
    void initParametersForGuestLogin(const LoginGuestParams& params) override;
    void loadRequest() override;
    void cleanRequest() override;
    QWidget* widget() const { return widget_; }
    const std::shared_ptr<platform::web::QtWebView>& webView() const { return webView_; }
    bool isWaiting() const;

private:
    QPointer<QWidget> widget_;
    QProgressBar* waiting_ = nullptr;
    std::shared_ptr<platform::web::QtWebView> webView_;
    std::shared_ptr<GuestLoginFlow> flow_;
};

// The screens of the login library in Qt.
class QtLoginScreens : public LoginScreensFactory {
public:
    std::shared_ptr<LoginWindowController> makeLoginWindowController() override;
    std::shared_ptr<GuestLoginView> makeGuestLoginView(double width, double height) override;
    void alert(const std::string& title, const std::string& message, const std::string& button) override;
    // The window of the last controller made while it lives.
    LoginWindow* lastWindow() const { return last_; }

private:
    QPointer<LoginWindow> last_;
};

// Makes the facade's login window the Qt one. Needs the application object.
std::shared_ptr<QtLoginScreens> installLoginWindow();

}  // namespace XQLogin::UI
