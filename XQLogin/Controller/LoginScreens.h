#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "XQLogin/API/AuthAPI.h"
#include "XQLogin/Struct/Account.h"
#include "XQLogin/Struct/LoginUserInfo.h"
#include "platform/net/Cookie.h"

namespace XQLogin {

// The login screens and their view model are built on top of this library's logic; the
// facade reaches them only through these interfaces, installed by whoever provides the
// screens. Without an installation the recording screens below stand in: they remember
// every call, so a headless host (or a test) answers the login itself through the facade's
// result operations.

class LoginViewController {
public:
    virtual ~LoginViewController() = default;
    virtual void displayEmailOrPhoneNoView(const Account& account, const std::optional<std::string>& error,
                                           bool zeltaIDLogin) = 0;
    virtual void authenticate(const Account& account, const std::optional<std::vector<platform::Cookie>>& cookies,
                              const std::optional<LoginUserInfo>& lastLoginUserInfo, bool isMigrateUserData) = 0;
    // The view model's completion of a browser single sign-on.
    virtual void ssoRedirectLoginOnWeb(const std::string& callbackURL) = 0;

    // What the login view model touches of the screen (the form's outlets).
    // The text of the account entry field itself.
    virtual std::string emailTextFieldText() const { return ""; }
    // Shows the error row under the entry field with the (looked-up) text and draws the field's
    // border in the error colour (253, 71, 43).
    virtual void markEmailFieldError(const std::string& /*text*/) {}
    // The login button shows its spinner instead of its title.
    virtual void showLoginButtonLoading() {}
    // From the browser-sign-on panel back to the entry form, the field refilled from the model.
    virtual void backFromSSO() {}
};

class LoginWindowController {
public:
    virtual ~LoginWindowController() = default;
    virtual void showWindow() = 0;
    virtual void close() = 0;
    virtual bool isWindowVisible() const = 0;
    virtual LoginViewController* contentViewController() = 0;
};

// Who hears a guest's sign-in.
class XQGuestLoginViewDelegate {
public:
    virtual ~XQGuestLoginViewDelegate() = default;
    virtual void guestLoginDidSucceed(const LoginUserInfo& info, const std::vector<platform::Cookie>& cookies,
                                      const std::string& url) = 0;
    virtual void guestLoginDidFail() = 0;
};

// A view that signs a guest in on the service's guest page; the host places it.
class GuestLoginView {
public:
    virtual ~GuestLoginView() = default;
    virtual void setGuestLoginDelegate(std::shared_ptr<XQGuestLoginViewDelegate> /*delegate*/) {}
    virtual void initParametersForGuestLogin(const LoginGuestParams& /*params*/) {}
    virtual void loadRequest() {}
    virtual void cleanRequest() {}
};

class LoginScreensFactory {
public:
    virtual ~LoginScreensFactory() = default;
    virtual std::shared_ptr<LoginWindowController> makeLoginWindowController() = 0;
    virtual std::shared_ptr<GuestLoginView> makeGuestLoginView(double width, double height) = 0;
    // A one-button modal alert; the texts are already looked up.
    virtual void alert(const std::string& /*title*/, const std::string& /*message*/, const std::string& /*button*/) {}
};

// A window nobody sees around its content view controller: it records "showWindow" and
// "close" with its owner (any type with record(std::string)), which also builds the content.
template <class Content>
class RecordedLoginWindow : public LoginWindowController {
public:
    template <class Owner>
    explicit RecordedLoginWindow(Owner& owner)
        : record_([&owner](std::string call) { owner.record(std::move(call)); }), content_(owner) {}
    void showWindow() override {
        visible_ = true;
        record_("showWindow");
    }
    void close() override {
        visible_ = false;
        record_("close");
    }
    bool isWindowVisible() const override { return visible_; }
    LoginViewController* contentViewController() override { return &content_; }
    Content& content() { return content_; }

private:
    std::function<void(std::string)> record_;
    Content content_;
    bool visible_ = false;
};

// The recording stand-in for the screens.
class RecordingLoginScreens : public LoginScreensFactory {
public:
    std::shared_ptr<LoginWindowController> makeLoginWindowController() override;
    std::shared_ptr<GuestLoginView> makeGuestLoginView(double width, double height) override;
    void alert(const std::string& title, const std::string& message, const std::string& button) override;
    // "alert <title>", "make", "showWindow", "close", "displayEmailOrPhoneNoView email false", "authenticate email 2 cookies",
    // "ssoRedirectLoginOnWeb", "guestLoginView" in call order. Accounts appear by logValue only.
    std::vector<std::string> calls() const;
    void clear();
    void record(std::string call);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

namespace LoginScreens {
// The installed screens; the recording stand-in until install() is called.
LoginScreensFactory& factory();
void install(std::shared_ptr<LoginScreensFactory> factory);
// The stand-in, for hosts and tests that answer its calls.
std::shared_ptr<RecordingLoginScreens> recorder();
}  // namespace LoginScreens

}  // namespace XQLogin
