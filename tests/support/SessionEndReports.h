#pragma once

#include "app/transport/SessionExpiry.h"
#include "platform/foundation/NotificationCenter.h"

namespace plexo::test {

// Session-end reports turned into a notification that the tests' recorders hear; certain
// reports carry "error".
inline constexpr const char* kSessionEnded = "plexo.test.SessionEnded";
inline void postSessionEndsAsNotification() {
    SessionExpiry::setOwner([](int64_t code, bool certain) {
        platform::UserInfo info;
        if (certain) info["error"] = platform::Value(code);
        platform::NotificationCenter::defaultCenter().post(kSessionEnded, nullptr, info);
    });
}

}  // namespace plexo::test
