#include "app/push/PushServices.h"

#include <chrono>
#include <memory>

#include "app/api/KQNetwork.h"
#include "app/api/KQNetwork.h"
#include "app/core/KQDevice.h"
#include "app/session/KQLoginManager.h"
#include "platform/dispatch/Queue.h"

namespace {
// The user configuration's own request time limits end it sooner; this only bounds the wait.
constexpr std::chrono::seconds kUserConfigWait{120};
}  // namespace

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
    s.requestUserDetail = []() -> std::optional<platform::Error> {
        auto done = std::make_shared<platform::Semaphore>(0);
        auto error = std::make_shared<std::optional<platform::Error>>();
        KQNetwork::getUserConfigWithSuccess([done](const KQUserConfig&) { done->signal(); },
                                           [done, error](const platform::Error& e) {
                                               *error = e;
                                               done->signal();
                                           });
        if (!done->wait(kUserConfigWait)) return platform::Error("KQLoginManager", -1001,
                                                                 {{platform::Error::kDescriptionKey, "the user configuration did not come"}});
        return *error;
    };
    s.currentIPAddress = [] { return KQDevice::sharedDevice().currentIPAddress(); };
    KQLoginManager::defaultManager().setServices(s);
}
