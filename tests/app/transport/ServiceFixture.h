#pragma once

#include "tests/app/support/EmulatorSession.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/core/KQPreferences.h"
#include "app/log/KQLog.h"
#include "app/session/KQLoginCookieManager.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/HostTable.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/Emulator.h"
#include "tests/support/SessionEndReports.h"
#include "tests/support/TempHome.h"

namespace plexo::test {

// One emulator and a private home per test, with every host setting of the deployment file
// pointed at the emulator (production names are never contacted).
class ServiceFixture {
public:
    using json = nlohmann::json;

    // Runs a blocking call on a thread of its own: a blocking wait on the main thread (this
    // fixture's thread) is a programming error.
    template <typename F>
    static auto offMain(F work) {
        return std::async(std::launch::async, std::move(work)).get();
    }

    ServiceFixture() {
        platform::Queue::setMainThreadToCurrent();
        if (!emu.started()) ADD_FAILURE() << "emulator did not start: " << emu.log();
        writeDeployment({});
        postSessionEndsAsNotification();
    }

    // Writes the deployment file (the host table plus `extra`) and loads it.
    void writeDeployment(const platform::Value::Dictionary& extra) { plexo::test::writeEmulatorDeployment(emu, extra); }

    httplib::Client client(const std::string& kind) {
        httplib::Client c(emu.url(kind));
        c.set_connection_timeout(std::chrono::seconds(10));
        c.set_read_timeout(std::chrono::seconds(30));
        return c;
    }
    json control(const std::string& path, const json& body) {
        auto r = client("control").Post(path.c_str(), body.dump(), "application/json");
        if (!r) return json();
        return json::parse(r->body, nullptr, false);
    }
    json controlGet(const std::string& path) {
        auto r = client("control").Get(path.c_str());
        return r ? json::parse(r->body, nullptr, false) : json();
    }
    void fault(const json& body) { control("/_control/faults", body); }
    // Requests the emulator received on one host kind, optionally for one path (prefix with "*").
    json requests(const std::string& host, const std::string& path = "") {
        httplib::Params params{{"host", host}};
        if (!path.empty()) params.emplace("path", path);
        auto r = client("control").Get("/_control/requests", params, httplib::Headers{});
        json list = r ? json::parse(r->body, nullptr, false) : json::array();
        return list.is_array() ? list : json::array();
    }
    json lastRequest(const std::string& host, const std::string& path) {
        json list = requests(host, path);
        return list.empty() ? json() : list.back();
    }

    // A user signed in through the control interface; the cookie holder gets the cookie set.
    json signIn(const std::string& idNo, json user = json::object()) {
        user["idNo"] = idNo;
        if (!user.contains("loginId")) user["loginId"] = "user" + idNo;
        json made = control("/_control/users", user);
        json login = control("/_control/login", {{"user", idNo}});
        KQLoginCookieManager::setCookies(plexo::test::cookiesFromLogin(login));
        KQPreferences::setUserIDNum(idNo);
        return made;
    }

    TempHome home;
    EmulatorProcess emu;
};

// Records application-wide notifications; waits drain the main queue, as the main loop would.
class NotificationRecorder {
public:
    explicit NotificationRecorder(std::vector<std::string> names) {
        for (const auto& name : names)
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const platform::Notification& n) {
                    std::lock_guard lock(mutex_);
                    seen_.push_back(n);
                }));
    }
    ~NotificationRecorder() {
        for (auto token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    }
    std::optional<platform::Notification> wait(const std::string& name,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (true) {
            platform::Queue::drainMain();
            {
                std::lock_guard lock(mutex_);
                for (const auto& n : seen_)
                    if (n.name == name) return n;
            }
            if (std::chrono::steady_clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Whatever arrived so far (after running the queued main-thread blocks).
    std::vector<std::string> names() {
        platform::Queue::drainMain();
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& n : seen_) out.push_back(n.name);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<platform::Notification> seen_;
    std::vector<platform::NotificationCenter::ObserverToken> tokens_;
};

// Takes the application log's records while it lives (both levels, every category).
class LogCapture : public LogFileSink {
public:
    LogCapture() { KQLogSetFileSink(this); }
    ~LogCapture() override { KQLogSetFileSink(nullptr); }
    void logInfo(const std::string& category, const std::string& message) override { add(category, message); }
    void logError(const std::string& category, const std::string& message) override { add(category, message); }
    void logFatal(const std::string& category, const std::string& message) override { add(category, message); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& text) {
        for (const auto& line : lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

private:
    void add(const std::string& category, const std::string& message) {
        std::lock_guard lock(mutex_);
        lines_.push_back(category + ": " + message);
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// One asynchronous outcome, waited for with a bound.
template <typename T, typename E>
class Outcome {
public:
    void succeed(T value) { set(std::move(value), std::nullopt); }
    void fail(E error) { set(std::nullopt, std::move(error)); }
    bool wait(std::chrono::seconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] { return done_; });
    }
    std::optional<T> value;
    std::optional<E> error;
    int calls = 0;

private:
    void set(std::optional<T> v, std::optional<E> e) {
        std::lock_guard lock(mutex_);
        value = std::move(v);
        error = std::move(e);
        ++calls;
        done_ = true;
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

}  // namespace plexo::test
