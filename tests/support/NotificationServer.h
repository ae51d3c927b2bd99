#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/PrivateSessionBus.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

namespace plexo::test {

inline constexpr auto kNotificationWait = kSessionBusWait;
inline constexpr const char* kNotificationService = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationPath = "/org/freedesktop/Notifications";

// python3-dbusmock's notification daemon on the session bus.
class MockNotificationServer {
public:
    explicit MockNotificationServer(const TempDir& dir)
        : process_({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"},
                   (dir.path() / "dbusmock.log").string()) {
        ready_ = PrivateSessionBus::waitForName(kNotificationService);
    }
    bool ready() const { return ready_; }

    // Calls a method of the mock interface; answers gdbus's printout of the reply.
    std::string mock(const std::string& method, const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = {"call", "--session", "-d", kNotificationService, "-o", kNotificationPath, "-m",
                                         "org.freedesktop.DBus.Mock." + method};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(PrivateSessionBus::gdbus(argv, &out), 0) << out;
        return out;
    }
    std::string callsOf(const std::string& method) { return mock("GetMethodCalls", {method}); }
    void emit(const std::string& member, const std::string& signature, const std::string& args) {
        mock("EmitSignal", {kNotificationService, member, signature, args});
    }

private:
    ChildProcess process_;
    bool ready_ = false;
};

}  // namespace plexo::test
