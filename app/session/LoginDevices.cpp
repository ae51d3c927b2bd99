/*
 * Formats the details shown for a signed-in client and passes list and kick-out requests on to the
 * login manager and the network layer. The two info texts share one title and one time format and
 * differ only in their separator. No state is kept here; outcomes reach the caller through its
 * callbacks.
 */
#include "app/session/LoginDevices.h"

#include "app/api/KQNetwork.h"
#include "app/session/KQLoginManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Localization.h"

namespace {
std::string loginTimeTitle() {
    return platform::Localization::main().localizedString("client loginTime", "Localizable", std::string("Signed in"));
}
}  // namespace

std::string LoginDevices::clientLoginTime(const LoginEntry& device) {
    // loginDate counts milliseconds and is divided as a double to keep the fraction: 1500 gives
    // 1.5, not 1.
    return platform::Date(static_cast<double>(device.loginDate) / 1000.0).format("yyyy.MM.dd HH:mm:ss");
}

std::string LoginDevices::clientLoginInfo(const LoginEntry& device) {
    return "IP: " + device.clientIp + "\n" + loginTimeTitle() + ": " + clientLoginTime(device);
}

std::string LoginDevices::clientSetLoginInfo(const LoginEntry& device) {
    return "IP: " + device.clientIp + " / " + loginTimeTitle() + ": " + clientLoginTime(device);
}

void LoginDevices::loadOthers(std::function<void(bool, const std::vector<LoginEntry>&)> done) {
    KQLoginManager::defaultManager().loginListIngnoreSelf(
        true, [done](const std::vector<LoginEntry>& list) { done(true, list); },
        [done](const std::optional<platform::Error>&) { done(false, {}); });
}

void LoginDevices::kickOut(const LoginEntry& device, std::function<void()> done) {
    // Copied out because the block runs later, when the caller's device may be gone.
    const std::string otherKey = device.clientKey;
    platform::Queue::global()->async([otherKey, done] {
        const std::string myKey = KQLoginManager::defaultManager().getMqttClientkey();
        KQNetwork::kickout(myKey, otherKey, std::nullopt, [done](bool) { done(); },
                           [done](const platform::Error&) { done(); });
    });
}
