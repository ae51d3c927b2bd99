#include "app/session/KQLoginListDocument.h"

#include <mutex>

namespace {
std::mutex gMutex;
KQLoginListDocument::Presenter gPresenter;
}  // namespace

void KQLoginListDocument::setPresenter(Presenter presenter) {
    std::lock_guard<std::mutex> lock(gMutex);
    gPresenter = std::move(presenter);
}

void KQLoginListDocument::showLoginList(const std::vector<LoginEntry>& list, CloseBlock windowCloseBlock) {
    Presenter p;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        p = gPresenter;
    }
    if (p) {
        p(list, std::move(windowCloseBlock));
        return;
    }
    if (windowCloseBlock) windowCloseBlock(false);
}
