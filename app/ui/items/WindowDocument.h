#pragma once

#include <memory>

#include <QPointer>
#include <QTimer>

#include "app/ui/documents/KQDocumentController.h"

// A document that owns one window; when the user closes the window the document leaves the
// controller (on the next turn of the loop, so the window is not destroyed in its own event).
template <class Window> class WindowDocument : public KQDocument, public std::enable_shared_from_this<WindowDocument<Window>> {
public:
    Window* window() {
        if (!window_) {
            window_ = std::make_unique<Window>();
            window_->setClosedHandler([weak = this->weak_from_this()] {
                QTimer::singleShot(0, [weak] {
                    if (auto self = weak.lock()) KQDocumentController::sharedDocumentController().removeDocument(self.get());
                });
            });
        }
        return window_.get();
    }
    void makeWindowControllers() override { window(); }
    void showWindows() override {
        if constexpr (requires(Window& w) { w.showWindows(); }) {
            window()->showWindows();  // a window with more to do at each showing
        } else {
            window()->show();
            window()->raise();
            window()->activateWindow();
        }
    }
    void close() override {
        if (window_) window_->close();
    }

private:
    std::unique_ptr<Window> window_;
};
