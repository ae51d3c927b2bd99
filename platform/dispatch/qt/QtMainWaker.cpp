#include "platform/dispatch/qt/QtMainWaker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <cstdint>
#include <functional>

#include "platform/dispatch/Queue.h"

namespace platform {

void installQtMainWaker(QCoreApplication& app) {
    // One for the process, never closed: a waker still running on another thread after the loop
    // ended never writes to a number reused by another file.
    static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::function<void()> wake;
    if (fd < 0) {
        wake = [&app] { QMetaObject::invokeMethod(&app, [] { Queue::drainMain(); }, Qt::QueuedConnection); };
    } else {
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
            uint64_t count = 0;
            ssize_t got = ::read(fd, &count, sizeof count);  // resets the counter
            (void)got;
            Queue::drainMain();
        });
        wake = [] {
            const uint64_t one = 1;
            ssize_t put = ::write(fd, &one, sizeof one);  // fails only when the counter is full: it is awake
            (void)put;
        };
    }
    Queue::setMainWaker(wake);
    wake();  // the first turn runs what is queued already
}

}  // namespace platform
