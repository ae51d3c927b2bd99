#include "app/integration/KQSystemExtensionPermission.h"

#include <future>
#include <memory>
#include <mutex>

#include "app/integration/KQESConnector.h"
#include "app/integration/KQFileControlActivation.h"
#include "app/log/KQLog.h"
#include "platform/dispatch/Queue.h"

namespace {
struct State {
    std::mutex mutex;
    KQFileControlActivation* activation = nullptr;  // kept until the process ends
    bool retried = false;
    KQSystemExtensionPermission::Alerts alerts;
    KQSystemExtensionPermission::TestSettings settings;
};
State& state() {
    static auto* s = new State();  // lives until the process ends
    return *s;
}

bool running() {
    std::function<bool()> probe;
    {
        std::lock_guard lock(state().mutex);
        probe = state().settings.isRunning;
    }
    return probe ? probe() : KQESConnector::isSystemExtensionRunning();
}

std::chrono::milliseconds statusWait() {
    std::lock_guard lock(state().mutex);
    return state().settings.statusWait;
}

// Asks with a completion and waits at most the status bound; false on time-out.
bool ask(const std::function<void(std::function<void(bool)>)>& query) {
    auto answer = std::make_shared<std::promise<bool>>();
    auto once = std::make_shared<std::once_flag>();
    query([answer, once](bool value) { std::call_once(*once, [&] { answer->set_value(value); }); });
    auto future = answer->get_future();
    if (future.wait_for(statusWait()) != std::future_status::ready) return false;
    return future.get();
}
}  // namespace

void KQSystemExtensionPermission::setAlerts(Alerts alerts) {
    std::lock_guard lock(state().mutex);
    state().alerts = std::move(alerts);
}

bool KQSystemExtensionPermission::setupSystmeExtension() {
    std::lock_guard lock(state().mutex);
    if (state().activation) return true;
    state().activation = new KQFileControlActivation();
    return false;
}

void KQSystemExtensionPermission::setupCommunicateWithES() {
    KQESConnector::shareInstance().connect();
    KQESConnector::shareInstance().isSocketAvailableSync();
}

bool KQSystemExtensionPermission::getESExtensionStatus() {
    return ask([](std::function<void(bool)> done) {
        KQESConnector::shareInstance().isSocketAvailableWithCompletionHandler(std::move(done));
    });
}

bool KQSystemExtensionPermission::getFullDiskPermissionStatus() {
    return ask([](std::function<void(bool)> done) {
        KQESConnector::shareInstance().isAllowedFullDiskPermissionWithCompletionHandler(std::move(done));
    });
}

void KQSystemExtensionPermission::connectSystemExtensionIfNeed() {
    KQESConnector::shareInstance().connectSystemExtensionIfNeeded();
}

bool KQSystemExtensionPermission::checkPermissionForHybrid(bool showAlerts) {
    bool createdNow = false;
    if (showAlerts) createdNow = !setupSystmeExtension();
    if ((!showAlerts || createdNow) && !running()) return true;

    bool extension = getESExtensionStatus();
    if (extension && getFullDiskPermissionStatus()) {
        if (!showAlerts) setupSystmeExtension();  // asks for an update while all is in order
        return false;
    }
    bool retry = false;
    {
        std::lock_guard lock(state().mutex);
        if (!state().retried) {
            state().retried = true;
            retry = true;
        }
    }
    if (retry) {
        // Missing stays missing unless a fresh check after the activation finds all in order.
        return retryES(showAlerts).value_or(true);
    }
    if (showAlerts) {
        Alerts alerts;
        {
            std::lock_guard lock(state().mutex);
            alerts = state().alerts;
        }
        auto alert = extension ? alerts.fullDiskMissing : alerts.extensionMissing;
        if (alert) platform::Queue::main()->async(alert);
    }
    return true;
}

std::optional<bool> KQSystemExtensionPermission::retryES(bool showAlerts) {
    if (setupSystmeExtension()) return std::nullopt;
    KQFileControlActivation* activation;
    std::chrono::milliseconds wait;
    {
        std::lock_guard lock(state().mutex);
        activation = state().activation;
        wait = state().settings.activationWait;
    }
    auto answer = std::make_shared<std::promise<bool>>();
    auto once = std::make_shared<std::once_flag>();
    activation->setBlock([answer, once](bool ok) { std::call_once(*once, [&] { answer->set_value(ok); }); });
    auto future = answer->get_future();
    bool activated = future.wait_for(wait) == std::future_status::ready && future.get();
    activation->setBlock(nullptr);
    if (!activated) return std::nullopt;
    return checkPermissionForHybrid(showAlerts);
}

void KQSystemExtensionPermission::resetForTesting(const TestSettings& settings) {
    std::lock_guard lock(state().mutex);
    state().activation = nullptr;  // an activation still running keeps its object (never freed)
    state().retried = false;
    state().settings = settings;
}

KQFileControlActivation* KQSystemExtensionPermission::activationForTesting() {
    std::lock_guard lock(state().mutex);
    return state().activation;
}
