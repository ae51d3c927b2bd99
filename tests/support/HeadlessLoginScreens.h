#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "XQLogin/Controller/LoginScreens.h"
#include "XQLogin/Controller/LoginViewModel.h"
#include "tests/support/HeadlessPage.h"

namespace plexo::test {

// Login screens nobody sees: each window's content is a view controller with a real login view
// model over a headless page, so the whole sign-in runs against the service without a
// display. The entry field is a plain text; every state the model publishes, every call on the
// form and every alert is recorded.
class HeadlessLoginScreens : public XQLogin::LoginScreensFactory, public std::enable_shared_from_this<HeadlessLoginScreens> {
public:
    class ViewController : public XQLogin::LoginViewController {
    public:
        explicit ViewController(HeadlessLoginScreens& owner);
        // The view model may outlive its screen (answers under way hold it): it stops telling it.
        ~ViewController() override;
        ViewController(const ViewController&) = delete;
        ViewController& operator=(const ViewController&) = delete;
        void displayEmailOrPhoneNoView(const XQLogin::Account& account, const std::optional<std::string>& error,
                                       bool zeltaIDLogin) override;
        void authenticate(const XQLogin::Account& account, const std::optional<std::vector<platform::Cookie>>& cookies,
                          const std::optional<XQLogin::LoginUserInfo>& lastLoginUserInfo, bool isMigrateUserData) override;
        void ssoRedirectLoginOnWeb(const std::string& callbackURL) override;
        std::string emailTextFieldText() const override { return field_; }
        void markEmailFieldError(const std::string& text) override;
        void showLoginButtonLoading() override;
        void backFromSSO() override;

        // A person typing into the entry field (the whole text).
        void type(const std::string& text);
        const std::shared_ptr<XQLogin::LoginViewModel>& viewModel() const { return viewModel_; }
        const std::shared_ptr<HeadlessPage>& webView() const { return webView_; }

    private:
        HeadlessLoginScreens& owner_;
        std::shared_ptr<HeadlessPage> webView_;
        std::shared_ptr<XQLogin::LoginViewModel> viewModel_;
        std::string field_;
        unsigned stateToken_ = 0;
        unsigned textToken_ = 0;
    };

    std::shared_ptr<XQLogin::LoginWindowController> makeLoginWindowController() override;
    std::shared_ptr<XQLogin::GuestLoginView> makeGuestLoginView(double width, double height) override;
    void alert(const std::string& title, const std::string& message, const std::string& button) override;

    // The content of the last window made; null before the first.
    ViewController* lastViewController() const;
    // "make", "showWindow", "close", "state <description>", "display <account> [error]",
    // "markEmailFieldError <text>", "loginButtonLoading", "backFromSSO", "alert <title>" in order.
    std::vector<std::string> calls() const;
    size_t count(const std::string& prefix) const;
    void clear();
    void record(std::string call);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::weak_ptr<XQLogin::LoginWindowController> last_;
};

}  // namespace plexo::test
