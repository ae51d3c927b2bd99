#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "XQLogin/Controller/XQLoginManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/RunLoopFor.h"

namespace xqtest {

using namespace std::chrono_literals;

struct LogLine {
    std::string level;
    std::string function;
    std::string message;
};

// Keeps every log record of the library.
class RecordingLog : public XQLogin::XQLoginManagerLogDelegate {
public:
    void loginManagerInfo(XQLogin::XQLoginManager&, const XQLogin::LogInfo& info) override { add("info", info); }
    void loginManagerError(XQLogin::XQLoginManager&, const XQLogin::LogInfo& info) override { add("error", info); }
    void loginManagerDebug(XQLogin::XQLoginManager&, const XQLogin::LogInfo& info) override { add("debug", info); }
    std::vector<LogLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& level, const std::string& text) const {
        for (const auto& line : lines()) {
            if (line.level == level && line.message.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // No record holds any of the texts.
    bool holdsAny(const std::vector<std::string>& secrets) const {
        for (const auto& line : lines()) {
            for (const auto& secret : secrets) {
                if (!secret.empty() && line.message.find(secret) != std::string::npos) return true;
            }
        }
        return false;
    }

private:
    void add(const char* level, const XQLogin::LogInfo& info) {
        std::lock_guard lock(mutex_);
        lines_.push_back({level, info.function, info.message});
    }
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

inline XQLogin::XQLoginManager::Config makeConfig(XQLogin::TargetType target = XQLogin::TargetType::zorpPlexo,
                                                  XQLogin::ServiceMode mode = XQLogin::ServiceMode::real,
                                                  XQLogin::Language language = XQLogin::Language::english,
                                                  std::vector<std::string> macs = {"a4:83:e7:11:22:33"},
                                                  std::optional<std::string> agent = std::nullopt) {
    return XQLogin::XQLoginManager::Config(XQLogin::AppType::kqdrive, target, mode, language, "Asia/Seoul", std::move(macs),
                                           "3.1", "device-1234", std::nullopt, std::nullopt, std::nullopt, std::move(agent));
}

// Runs the main loop (which drains the main queue) until the condition holds or the time is up.
inline bool runMainUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        plexo::test::runFor(*platform::RunLoop::main(), 10ms);
    }
    return true;
}

// Ends the login (which stops the token chain) and lets requests still under way finish, so
// nothing runs on a background thread while the test process exits.
inline void quiesce() {
    XQLogin::XQLoginManager::shared().setIsLoggedIn(false);
    runMainUntil([] { return false; }, std::chrono::milliseconds(400));
}

inline platform::Cookie cookie(const std::string& name, const std::string& value,
                               std::optional<std::chrono::system_clock::time_point> expires = std::nullopt) {
    platform::Cookie c;
    c.name = name;
    c.value = value;
    c.domain = "127.0.0.1";
    c.expires = expires;
    return c;
}

}  // namespace xqtest
