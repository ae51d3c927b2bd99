#include "tests/support/HeadlessLoginScreens.h"

namespace plexo::test {

using namespace XQLogin;

namespace {

using HeadlessWindowController = RecordedLoginWindow<HeadlessLoginScreens::ViewController>;

}  // namespace

HeadlessLoginScreens::ViewController::ViewController(HeadlessLoginScreens& owner)
    : owner_(owner), webView_(HeadlessPage::create()), viewModel_(LoginViewModel::create(webView_)) {
    stateToken_ = viewModel_->uiStatusVar.subscribe([this](const LoginUI& state) { owner_.record("state " + state.description()); });
    textToken_ = viewModel_->inputTextFieldStringVar.subscribe([this](const std::string& text) { field_ = text; });
}

HeadlessLoginScreens::ViewController::~ViewController() {
    viewModel_->uiStatusVar.unsubscribe(stateToken_);
    viewModel_->inputTextFieldStringVar.unsubscribe(textToken_);
}

void HeadlessLoginScreens::ViewController::displayEmailOrPhoneNoView(const Account& account,
                                                                      const std::optional<std::string>& error, bool) {
    owner_.record("display " + account.logValue() + (error ? " error" : ""));
    viewModel_->clearAuthRequesting();
    viewModel_->setIsVerifying(false);
    viewModel_->customerAccountUI(account);
}

void HeadlessLoginScreens::ViewController::authenticate(const Account& account,
                                                         const std::optional<std::vector<platform::Cookie>>& cookies,
                                                         const std::optional<LoginUserInfo>& lastLoginUserInfo,
                                                         bool isMigrateUserData) {
    viewModel_->startKnownAccount(account, cookies, lastLoginUserInfo, isMigrateUserData);
}

void HeadlessLoginScreens::ViewController::ssoRedirectLoginOnWeb(const std::string& callbackURL) {
    viewModel_->ssoRedirectLoginOnWeb(callbackURL);
}

void HeadlessLoginScreens::ViewController::markEmailFieldError(const std::string& text) {
    owner_.record("markEmailFieldError " + text);
}

void HeadlessLoginScreens::ViewController::showLoginButtonLoading() { owner_.record("loginButtonLoading"); }

void HeadlessLoginScreens::ViewController::backFromSSO() {
    field_ = viewModel_->inputTextFieldStringVar.value();
    owner_.record("backFromSSO");
}

void HeadlessLoginScreens::ViewController::type(const std::string& text) {
    field_ = text;
    viewModel_->inputTextFieldStringVar.set(text);
}

std::shared_ptr<LoginWindowController> HeadlessLoginScreens::makeLoginWindowController() {
    record("make");
    auto controller = std::make_shared<HeadlessWindowController>(*this);
    std::lock_guard lock(mutex_);
    last_ = controller;
    return controller;
}

std::shared_ptr<GuestLoginView> HeadlessLoginScreens::makeGuestLoginView(double, double) {
    record("guestLoginView");
    return std::make_shared<GuestLoginView>();
}

void HeadlessLoginScreens::alert(const std::string& title, const std::string&, const std::string&) {
    record("alert " + title);
}

HeadlessLoginScreens::ViewController* HeadlessLoginScreens::lastViewController() const {
    std::shared_ptr<LoginWindowController> last;
    {
        std::lock_guard lock(mutex_);
        last = last_.lock();
    }
    if (!last) return nullptr;
    return &static_cast<HeadlessWindowController&>(*last).content();
}

std::vector<std::string> HeadlessLoginScreens::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

size_t HeadlessLoginScreens::count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& call : calls()) n += call.rfind(prefix, 0) == 0;
    return n;
}

void HeadlessLoginScreens::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void HeadlessLoginScreens::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

}  // namespace plexo::test
