#include "platform/system/ScreenSaverMonitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

struct ScreenSaverMonitor::Bus {
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    ~Bus() {
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }
};

namespace {

int onActiveChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* cb = static_cast<ScreenSaverMonitor::Callback*>(userdata);
    int active = 0;
    if (sd_bus_message_read(m, "b", &active) < 0) return 0;
    if (*cb) (*cb)(active != 0);
    return 0;
}

sd_bus* openBus(const std::string& address) {
    sd_bus* bus = nullptr;
    if (address.empty()) {
        if (sd_bus_open_user(&bus) < 0) return nullptr;
        return bus;
    }
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    return bus;
}

}  // namespace

ScreenSaverMonitor::~ScreenSaverMonitor() { stop(); }

bool ScreenSaverMonitor::start(Callback callback, const std::string& busAddress) {
    if (running_ || thread_.joinable()) return false;
    sd_bus* bus = openBus(busAddress);
    if (!bus) return false;
    auto* state = new Bus;
    state->bus = bus;
    callback_ = std::move(callback);
    if (sd_bus_match_signal(bus, &state->slot, nullptr, nullptr, "org.freedesktop.ScreenSaver", "ActiveChanged",
                            onActiveChanged, &callback_) < 0) {
        delete state;
        return false;
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        delete state;
        return false;
    }
    bus_ = state;
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void ScreenSaverMonitor::stop() {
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

void ScreenSaverMonitor::run() {
    sd_bus* bus = bus_->bus;
    while (running_) {
        int r;
        while ((r = sd_bus_process(bus, nullptr)) > 0 && running_) {
        }
        if (r < 0 || !running_) break;
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {wake_, POLLIN, 0}};
        int ready = ::poll(fds, 2, 1000);
        if (ready < 0 && errno != EINTR) break;
    }
    running_ = false;
}

}  // namespace platform
