#include "XQLogin/Controller/LoginScreens.h"

namespace XQLogin {

namespace {

class RecordedViewController : public LoginViewController {
public:
    explicit RecordedViewController(RecordingLoginScreens& owner) : owner_(owner) {}
    void displayEmailOrPhoneNoView(const Account& account, const std::optional<std::string>& error,
                                   bool zeltaIDLogin) override {
        owner_.record("displayEmailOrPhoneNoView " + account.logValue() + (error ? " error" : "") +
                      (zeltaIDLogin ? " true" : " false"));
    }
    void authenticate(const Account& account, const std::optional<std::vector<platform::Cookie>>& cookies,
                      const std::optional<LoginUserInfo>&, bool isMigrateUserData) override {
        owner_.record("authenticate " + account.logValue() + " " + std::to_string(cookies ? cookies->size() : 0) +
                      " cookies" + (isMigrateUserData ? " migrate" : ""));
    }
    void ssoRedirectLoginOnWeb(const std::string&) override { owner_.record("ssoRedirectLoginOnWeb"); }

private:
    RecordingLoginScreens& owner_;
};

using RecordedWindowController = RecordedLoginWindow<RecordedViewController>;

std::mutex& installMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<LoginScreensFactory>& installed() {
    static std::shared_ptr<LoginScreensFactory> factory;
    return factory;
}

}  // namespace

std::shared_ptr<LoginWindowController> RecordingLoginScreens::makeLoginWindowController() {
    record("make");
    return std::make_shared<RecordedWindowController>(*this);
}

std::shared_ptr<GuestLoginView> RecordingLoginScreens::makeGuestLoginView(double, double) {
    record("guestLoginView");
    return std::make_shared<GuestLoginView>();
}

void RecordingLoginScreens::alert(const std::string& title, const std::string&, const std::string&) {
    record("alert " + title);
}

std::vector<std::string> RecordingLoginScreens::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void RecordingLoginScreens::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void RecordingLoginScreens::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

std::shared_ptr<RecordingLoginScreens> LoginScreens::recorder() {
    static auto recorder = std::make_shared<RecordingLoginScreens>();
    return recorder;
}

LoginScreensFactory& LoginScreens::factory() {
    std::lock_guard lock(installMutex());
    if (!installed()) installed() = recorder();
    return *installed();
}

void LoginScreens::install(std::shared_ptr<LoginScreensFactory> factory) {
    std::lock_guard lock(installMutex());
    installed() = std::move(factory);
}

}  // namespace XQLogin
