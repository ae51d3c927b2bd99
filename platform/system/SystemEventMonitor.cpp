#include "platform/system/SystemEventMonitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/system/LogindSession.h"

namespace platform {

struct SystemEventMonitor::Bus {
    sd_bus* bus = nullptr;
    sd_bus_slot* sleepSlot = nullptr;
    sd_bus_slot* lockSlot = nullptr;
    sd_bus_slot* unlockSlot = nullptr;
    SystemEventMonitor* owner = nullptr;
    ~Bus() {
        sd_bus_slot_unref(sleepSlot);
        sd_bus_slot_unref(lockSlot);
        sd_bus_slot_unref(unlockSlot);
        sd_bus_flush_close_unref(bus);
    }
};

namespace {

int onPrepareForSleep(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* cb = static_cast<SystemEventMonitor::Callback*>(userdata);
    int sleeping = 0;
    if (sd_bus_message_read(m, "b", &sleeping) < 0) return 0;
    if (*cb) (*cb)(sleeping ? SystemEventMonitor::Event::WillSleep : SystemEventMonitor::Event::DidWake);
    return 0;
}

int onLock(sd_bus_message*, void* userdata, sd_bus_error*) {
    auto* cb = static_cast<SystemEventMonitor::Callback*>(userdata);
    if (*cb) (*cb)(SystemEventMonitor::Event::Locked);
    return 0;
}

int onUnlock(sd_bus_message*, void* userdata, sd_bus_error*) {
    auto* cb = static_cast<SystemEventMonitor::Callback*>(userdata);
    if (*cb) (*cb)(SystemEventMonitor::Event::Unlocked);
    return 0;
}

}  // namespace

SystemEventMonitor::~SystemEventMonitor() { stop(); }

bool SystemEventMonitor::start(Callback callback) {
    if (running_ || thread_.joinable()) return false;
    sd_bus* bus = LogindSession::openSystemBus();
    if (!bus) return false;
    auto* state = new Bus;
    state->bus = bus;
    state->owner = this;
    callback_ = std::move(callback);
    int r = sd_bus_match_signal(bus, &state->sleepSlot, "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep", onPrepareForSleep, &callback_);
    if (r < 0) {
        delete state;
        return false;
    }
    std::string session = LogindSession::sessionPath(bus);
    if (!session.empty()) {
        sd_bus_match_signal(bus, &state->lockSlot, "org.freedesktop.login1", session.c_str(),
                            "org.freedesktop.login1.Session", "Lock", onLock, &callback_);
        sd_bus_match_signal(bus, &state->unlockSlot, "org.freedesktop.login1", session.c_str(),
                            "org.freedesktop.login1.Session", "Unlock", onUnlock, &callback_);
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        delete state;
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        sessionPath_ = session;
    }
    bus_ = state;
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void SystemEventMonitor::stop() {
    if (!thread_.joinable()) return;
    running_ = false;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_, &one, sizeof one);
    if (thread_.get_id() == std::this_thread::get_id()) return;
    thread_.join();
    delete bus_;
    bus_ = nullptr;
    ::close(wake_);
    wake_ = -1;
}

std::string SystemEventMonitor::sessionPath() const {
    std::lock_guard lock(mutex_);
    return sessionPath_;
}

void SystemEventMonitor::run() {
    sd_bus* bus = bus_->bus;
    while (running_) {
        int r;
        while ((r = sd_bus_process(bus, nullptr)) > 0 && running_) {
        }
        if (r < 0 || !running_) break;  // the bus went away: no more events
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {wake_, POLLIN, 0}};
        int ready = ::poll(fds, 2, 1000);
        if (ready < 0 && errno != EINTR) break;
    }
    running_ = false;
}

}  // namespace platform
