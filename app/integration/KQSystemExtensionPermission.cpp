#include "app/shared/core/MainThreadWait.h"
#include "app/integration/KQSystemExtensionPermission.h"

#include <future>

#include "app/integration/KQESConnector.h"
#include "app/integration/KQFileControlActivation.h"
#include "app/log/KQLog.h"
#include "platform/dispatch/Queue.h"

KQSystemExtensionPermission& KQSystemExtensionPermission::shared() {
    static auto* check = new KQSystemExtensionPermission(Settings{});  // lives until the process ends
    return *check;
}

KQSystemExtensionPermission::KQSystemExtensionPermission(Settings settings) : settings_(std::move(settings)) {}

KQESConnector& KQSystemExtensionPermission::connector() const {
    return settings_.connector ? *settings_.connector : KQESConnector::shareInstance();
}

bool KQSystemExtensionPermission::running() const {
    return settings_.isRunning ? settings_.isRunning() : KQESConnector::isSystemExtensionRunning();
}

bool KQSystemExtensionPermission::ask(const std::function<void(std::function<void(bool)>)>& query) const {
    auto answer = std::make_shared<std::promise<bool>>();
    auto once = std::make_shared<std::once_flag>();
    query([answer, once](bool value) { std::call_once(*once, [&] { answer->set_value(value); }); });
    auto future = answer->get_future();
    const MainThreadWait::Exemption local("the guard answers over a local socket within statusWait");
    MainThreadWait::check();
    if (future.wait_for(settings_.statusWait) != std::future_status::ready) return false;
    return future.get();
}

void KQSystemExtensionPermission::setAlerts(Alerts alerts) {
    std::lock_guard lock(mutex_);
    alerts_ = std::move(alerts);
}

bool KQSystemExtensionPermission::setupSystmeExtension() {
    std::lock_guard lock(mutex_);
    if (activation_) return true;
    activation_ = KQFileControlActivation::create({settings_.connector, settings_.guardPath});
    return false;
}

void KQSystemExtensionPermission::setupCommunicateWithES() {
    connector().connect();
    connector().isSocketAvailableSync();
}

bool KQSystemExtensionPermission::getESExtensionStatus() {
    return ask([this](std::function<void(bool)> done) { connector().isSocketAvailableWithCompletionHandler(std::move(done)); });
}

bool KQSystemExtensionPermission::getFullDiskPermissionStatus() {
    return ask([this](std::function<void(bool)> done) {
        connector().isAllowedFullDiskPermissionWithCompletionHandler(std::move(done));
    });
}

void KQSystemExtensionPermission::connectSystemExtensionIfNeed() { connector().connectSystemExtensionIfNeeded(); }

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
        std::lock_guard lock(mutex_);
        if (!retried_) {
            retried_ = true;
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
            std::lock_guard lock(mutex_);
            alerts = alerts_;
        }
        auto alert = extension ? alerts.fullDiskMissing : alerts.extensionMissing;
        if (alert) platform::Queue::main()->async(alert);
    }
    return true;
}

std::optional<bool> KQSystemExtensionPermission::retryES(bool showAlerts) {
    if (setupSystmeExtension()) return std::nullopt;
    std::shared_ptr<KQFileControlActivation> activation;
    {
        std::lock_guard lock(mutex_);
        activation = activation_;
    }
    auto answer = std::make_shared<std::promise<bool>>();
    auto once = std::make_shared<std::once_flag>();
    activation->setBlock([answer, once](bool ok) { std::call_once(*once, [&] { answer->set_value(ok); }); });
    auto future = answer->get_future();
    const MainThreadWait::Exemption local("the guard's activation is local, bounded by activationWait");
    MainThreadWait::check();
    bool activated = future.wait_for(settings_.activationWait) == std::future_status::ready && future.get();
    activation->setBlock(nullptr);
    if (!activated) return std::nullopt;
    return checkPermissionForHybrid(showAlerts);
}
