#include "app/session/KQLoginListDocument.h"

#include <mutex>

#include "app/shared/core/AppHooks.h"
#include "app/log/KQLog.h"
#include "app/session/LoginDevices.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Localization.h"

namespace {
std::mutex gFactoryMutex;
KQLoginListDocument::WindowFactory& factory() {
    static auto* f = new KQLoginListDocument::WindowFactory();
    return *f;
}
// Main thread only.
std::shared_ptr<KQLoginListDocument>& current() {
    static auto* d = new std::shared_ptr<KQLoginListDocument>();
    return *d;
}
const bool gWindowHook = AppHooks::add("other-devices window", [] {
    std::lock_guard lock(gFactoryMutex);
    return static_cast<bool>(factory());
});
// The main bundle's text; the English one while its table lacks the key.
std::string text(const char* key, const char* english) {
    return platform::Localization::main().localizedString(key, "Localizable", std::string(english));
}
}  // namespace

void KQLoginListDocument::setWindowFactory(WindowFactory f) {
    std::lock_guard lock(gFactoryMutex);
    factory() = std::move(f);
}

std::shared_ptr<KQLoginListDocument> KQLoginListDocument::openDocument() { return current(); }

void KQLoginListDocument::showLoginList(const std::vector<LoginEntry>& list, CloseBlock windowCloseBlock) {
    auto document = current();
    if (!document) {
        document = std::make_shared<KQLoginListDocument>();
        current() = document;
        WindowFactory make;
        {
            std::lock_guard lock(gFactoryMutex);
            make = factory();
        }
        if (make) document->window_ = make(*document);
    }
    document->setLoginList(list);
    document->windowCloseBlock_ = std::move(windowCloseBlock);
    if (document->window_)
        document->window_->show();
    else
        document->cancleBtnPressed();  // nothing can show it: nobody may go on
}

void KQLoginListDocument::setLoginList(const std::vector<LoginEntry>& list) {
    loginList_ = list;
    if (window_) window_->reloadData();
}

void KQLoginListDocument::kickOutWithUserInfo(const LoginEntry& device) {
    std::weak_ptr<KQLoginListDocument> weak = shared_from_this();
    LoginDevices::kickOut(device, [weak] {
        if (auto self = weak.lock()) self->loginListChanged();
    });
}

void KQLoginListDocument::loginListChanged() {
    std::weak_ptr<KQLoginListDocument> weak = shared_from_this();
    LoginDevices::loadOthers([weak](bool ok, const std::vector<LoginEntry>& list) {
        platform::Queue::main()->async([weak, ok, list] {
            if (auto self = weak.lock(); self && ok) self->setLoginList(list);
        });
    });
}

void KQLoginListDocument::okBtnPressed() { finish(loginList_.size() < kClientLimit); }

void KQLoginListDocument::cancleBtnPressed() { finish(false); }

void KQLoginListDocument::finish(bool ok) {
    auto block = std::move(windowCloseBlock_);
    windowCloseBlock_ = nullptr;
    if (block) block(ok);
    close();
}

void KQLoginListDocument::close() {
    auto keep = shared_from_this();  // the window may hold the last other reference
    if (window_) window_->close();
    window_.reset();
    if (current().get() == this) current().reset();
}

std::string KQLoginListDocument::windowTitle() { return text("IDS_SYNC_MULTILOGIN_POPUP_TITLE", "Signed-in devices"); }
std::string KQLoginListDocument::descriptionText() {
    return text("IDS_SYNC_MULTILOGIN_POPUP_DESC",
                "Three or more other devices are signed in to this account. Sign out devices to continue signing in here.");
}
std::string KQLoginListDocument::descriptionText(size_t others) {
    if (others >= kClientLimit) return descriptionText();
    return text("IDS_SYNC_MULTILOGIN_POPUP_DESC_ENOUGH", "Enough devices are signed out. Choose OK to continue signing in here.");
}
std::string KQLoginListDocument::okTitle() { return text("ok btn title", "OK"); }
std::string KQLoginListDocument::cancelTitle() { return text("cancel btn title", "Cancel"); }
std::string KQLoginListDocument::kickOutTitle() { return text("KQAlreadyLoginCell_ButtonCell", "Sign out"); }

std::string KQLoginListDocument::clientLoginInfo(const LoginEntry& device) { return LoginDevices::clientLoginInfo(device); }
