#include "app/push/PushServices.h"

#include <chrono>
#include <memory>

#include "app/api/KQNetwork.h"
#include "app/api/KQNetwork.h"
#include "app/core/KQDevice.h"
#include "app/session/KQLoginManager.h"
#include "platform/dispatch/Queue.h"

void PushServices::install() {
    KQLoginManager::Services s;
    s.kickOutAll = [](const std::string& myClientKey, std::function<void(const std::optional<platform::Error>&)> done) {
        KQNetwork::kickout(
            myClientKey, std::nullopt, std::string("A"), [done](bool) { done(std::nullopt); },
            [done](const platform::Error& e) { done(e); });
    };
    s.loginList = [](std::function<void(const std::vector<LoginEntry>&)> success,
                     std::function<void(const std::optional<platform::Error>&)> failure) {
        KQNetwork::getLoginListWithSuccess(
            [success](const std::vector<KQLoginDevice>& devices) {
                std::vector<LoginEntry> list;
                for (const auto& d : devices) list.push_back({d.clientKey(), d.clientIp(), d.loginDate()});
                success(list);
            },
            [failure](const platform::Error& e) { failure(e); });
    };
    s.currentIPAddress = [] { return KQDevice::sharedDevice().currentIPAddress(); };
    KQLoginManager::defaultManager().setServices(s);
}
