#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <QApplication>

#include "platform/dispatch/Queue.h"
#include "platform/web/qt/QtWebView.h"

namespace plexo::test {

// The one application object of a window test, ready for web views.
inline void ensureWebApplication() {
    static int argc = 1;
    static char name[] = "WindowTest";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance()) return;
    platform::web::QtWebView::prepareEngine();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    new QApplication(argc, argv);
}

// Runs the Qt events and the main queue for a while.
inline void settleWindows(int ms = 50) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        QApplication::processEvents();
        platform::Queue::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
}

// Runs them until the condition holds or the time is up.
inline bool settleUntil(const std::function<bool()>& cond, int ms = 30000) {
    for (int i = 0; i < ms / 20 && !cond(); ++i) settleWindows(20);
    return cond();
}

}  // namespace plexo::test
