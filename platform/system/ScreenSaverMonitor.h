#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace platform {

// org.freedesktop.ScreenSaver "ActiveChanged" signals of the session bus (any sender and
// path), on the monitor's own thread. Without a session bus start answers false.
class ScreenSaverMonitor {
public:
    // true: the screen saver started; false: it stopped. Runs on the monitor's thread.
    using Callback = std::function<void(bool active)>;

    ScreenSaverMonitor() = default;
    ~ScreenSaverMonitor();
    ScreenSaverMonitor(const ScreenSaverMonitor&) = delete;
    ScreenSaverMonitor& operator=(const ScreenSaverMonitor&) = delete;

    // `busAddress` empty: the session bus.
    bool start(Callback callback, const std::string& busAddress = "");
    void stop();
    bool isRunning() const { return running_; }

private:
    struct Bus;
    void run();
    Callback callback_;
    Bus* bus_ = nullptr;
    std::thread thread_;
    int wake_ = -1;
    std::atomic<bool> running_{false};
};

}  // namespace platform
