#include "app/shared/core/MainThreadWait.h"
#include "app/integration/KQESConnector.h"

#include "app/log/KQLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"
#include "platform/system/ProcessList.h"

KQESConnector& KQESConnector::shareInstance() {
    static auto* connector = new std::shared_ptr<KQESConnector>(create());  // lives until the process ends
    return **connector;
}

std::shared_ptr<KQESConnector> KQESConnector::create(Settings settings) {
    return std::shared_ptr<KQESConnector>(new KQESConnector(std::move(settings)));
}

std::shared_ptr<KQESConnector> KQESConnector::create() { return create(Settings{}); }

KQESConnector::KQESConnector(Settings settings)
    : settings_(std::move(settings)), queue_(platform::Queue::create("system extension connector")) {}

KQESConnector::~KQESConnector() {
    std::lock_guard lock(mutex_);
    ++epoch_;
    if (connection_) {
        connection_->setMessageHandler(nullptr);
        connection_->setInvalidationHandler(nullptr);
        connection_->setInterruptionHandler(nullptr);
        connection_->invalidate();
    }
}

void KQESConnector::later(std::function<void(KQESConnector&)> work, std::chrono::milliseconds delay) {
    auto block = [weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    };
    if (delay.count() > 0)
        platform::Queue::global()->after(delay, std::move(block));
    else
        platform::Queue::global()->async(std::move(block));
}

void KQESConnector::setLaunchHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    launchHandler_ = std::move(handler);
}

bool KQESConnector::isSystemExtensionRunning() {
    bool running = platform::ProcessList::isRunning(sysext_names::kSystemExtensionId);
    KQLogInfo(kKQLogCategoryEndpoint, std::string("check system extension is running: ") + (running ? "1" : "0"));
    return running;
}

bool KQESConnector::guardRunning() const {
    std::function<bool()> probe;
    {
        std::lock_guard lock(mutex_);
        probe = settings_.isRunning;
    }
    return probe ? probe() : isSystemExtensionRunning();
}

std::shared_ptr<platform::Connection> KQESConnector::current() const {
    std::lock_guard lock(mutex_);
    return connection_;
}

std::shared_ptr<platform::Connection> KQESConnector::openLocked() {
    auto serviceName = sysext_names::serviceName(settings_.teamIdentifier);
    platform::Error error;
    auto path = settings_.location.socketPath(serviceName, &error);
    if (!path) {
        KQLogError(kKQLogCategoryEndpoint, "no socket for the system extension: " + error.localizedDescription());
        return nullptr;
    }
    std::string reason;
    if (!platform::ServiceLocation::isOwnedSocket(*path, settings_.owner, &reason)) {
        KQLogInfo(kKQLogCategoryEndpoint, "system extension not reachable: " + reason);
        return nullptr;
    }
    platform::ConnectionOptions options;
    options.location = settings_.location;
    options.server.uids = {settings_.owner};
    options.connectTimeout = kConnectTimeout;
    options.writeTimeout = kReplyTimeout;
    // A guard that goes away interrupts the connection; recover() replaces it once it runs.
    options.reconnects = true;
    auto connection = platform::Connection::toService(serviceName, options, queue_);
    std::weak_ptr<platform::Connection> weak = connection;
    std::weak_ptr<KQESConnector> owner = weak_from_this();
    connection->setMessageHandler([owner](const platform::Message& message, const platform::Connection::Responder& reply) {
        auto self = owner.lock();
        if (!self || message.textMethod() != sysext_names::kDidLaunchMethod) {
            reply({});
            return;
        }
        KQLogInfo(kKQLogCategoryEndpoint, "endpointSecurityDidLaunch");
        std::function<void()> handler;
        {
            std::lock_guard lock(self->mutex_);
            handler = self->launchHandler_;
        }
        if (handler) platform::Queue::main()->async(handler);
        reply({});
    });
    connection->setInvalidationHandler([owner, weak] {
        if (auto self = owner.lock()) self->invalidated(weak);
    });
    connection->setInterruptionHandler([owner, weak] {
        if (auto self = owner.lock()) self->interrupted(weak);
    });
    if (!connection->connectNow(&error)) {
        KQLogInfo(kKQLogCategoryEndpoint, "system extension not connected: " + error.localizedDescription());
        connection->setInvalidationHandler(nullptr);
        connection->invalidate();
        return nullptr;
    }
    KQLogInfo(kKQLogCategoryEndpoint, "Drive starts connection: " + serviceName);
    return connection;
}

void KQESConnector::connected(const std::shared_ptr<platform::Connection>& connection, bool resend) {
    std::optional<std::string> text;
    {
        std::lock_guard lock(mutex_);
        if (resend) text = lastSyncInfo_;
    }
    // A guard that came back knows nothing yet: give it the last roots again.
    if (connection && text) {
        platform::Error error;
        connection->sendSync(platform::Message::call(std::string(kMessageMethod),
                                                     {platform::IpcValue::string(*text),
                                                      platform::IpcValue::integer(
                                                          static_cast<int64_t>(sysext_names::kSyncInfoMessageId))}),
                             kReplyTimeout, &error, std::chrono::milliseconds(0));
    }
}

void KQESConnector::connect() { connectImpl(false); }

void KQESConnector::connectImpl(bool resend) {
    std::shared_ptr<platform::Connection> opened;
    {
        std::lock_guard lock(mutex_);
        if (connection_ && !connection_->isInvalidated() && connection_->isConnected()) return;
        if (connection_) {
            connection_->setInvalidationHandler(nullptr);
            connection_->invalidate();
        }
        connection_ = openLocked();
        opened = connection_;
    }
    if (opened) connected(opened, resend);
}

void KQESConnector::invalidated(const std::weak_ptr<platform::Connection>& which) {
    KQLogWarn(kKQLogCategoryEndpoint, "xpc connection invalidate");
    later([which](KQESConnector& self) {
        {
            std::lock_guard lock(self.mutex_);
            // A connection replaced on purpose is not the current one: nothing to do.
            if (!self.connection_ || self.connection_ != which.lock()) return;
            self.connection_.reset();
        }
        if (!self.guardRunning()) {
            self.recover(false);
            return;
        }
        KQLogInfo(kKQLogCategoryEndpoint, "reconnect");
        KQLogInfo(kKQLogCategoryEndpoint, "disconnect");
        self.connectImpl(true);
        if (!self.isConnected()) self.recover(true);
    });
}

void KQESConnector::interrupted(const std::weak_ptr<platform::Connection>&) {
    KQLogWarn(kKQLogCategoryEndpoint, "XPC connection interrupted - attempting recovery");
    recover(false);
}

void KQESConnector::recover(bool warned) {
    uint64_t epoch;
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(mutex_);
        if (recovering_) return;
        recovering_ = true;
        epoch = epoch_;
        delay = settings_.recoveryDelay;
    }
    later([warned, epoch](KQESConnector& self) { self.recoverNow(warned, epoch); }, delay);
}

void KQESConnector::recoverNow(bool warned, uint64_t epoch) {
    {
        std::lock_guard lock(mutex_);
        recovering_ = false;
        if (epoch != epoch_) return;
        if (connection_ && connection_->isConnected()) return;  // a send connected it again meanwhile
    }
    if (!guardRunning()) {
        if (!warned)
            KQLogWarn(kKQLogCategoryEndpoint, "System Extension not running yet - will retry connection later");
        // Looked for again until it runs: a guard that comes back needs the roots.
        recover(true);
        return;
    }
    KQLogInfo(kKQLogCategoryEndpoint, "System Extension is running - reconnecting after interruption");
    KQLogInfo(kKQLogCategoryEndpoint, "reconnect");
    std::shared_ptr<platform::Connection> opened;
    {
        std::lock_guard lock(mutex_);
        if (epoch != epoch_) return;
        if (connection_) {
            connection_->setInvalidationHandler(nullptr);
            connection_->invalidate();
        }
        KQLogInfo(kKQLogCategoryEndpoint, "disconnect");
        connection_ = openLocked();
        opened = connection_;
    }
    if (opened)
        connected(opened, true);
    else
        recover(true);  // running but not listening yet
}

void KQESConnector::sendMessageToSE(const std::string& text, uint64_t msgId) {
    std::shared_ptr<platform::Connection> connection;
    {
        std::lock_guard lock(mutex_);
        if (msgId == sysext_names::kSyncInfoMessageId) lastSyncInfo_ = text;
        connection = connection_;
    }
    if (!connection || connection->isInvalidated()) return;
    platform::Error error;
    auto reply = connection->sendSync(platform::Message::call(std::string(kMessageMethod),
                                                              {platform::IpcValue::string(text),
                                                               platform::IpcValue::integer(static_cast<int64_t>(msgId))}),
                                      kReplyTimeout, &error, std::chrono::milliseconds(0));
    if (!reply) {
        KQLogWarn(kKQLogCategoryEndpoint, "message " + std::to_string(msgId) +
                                              " not taken by the system extension: " + error.localizedDescription());
    }
}

bool KQESConnector::isConnected() const {
    std::lock_guard lock(mutex_);
    return connection_ && !connection_->isInvalidated() && connection_->isConnected();
}

void KQESConnector::disconnect() {
    std::lock_guard lock(mutex_);
    ++epoch_;
    if (connection_) {
        connection_->setInvalidationHandler(nullptr);
        connection_->invalidate();
    }
    connection_.reset();
}

void KQESConnector::connectSystemExtensionIfNeeded() {
    auto done = std::make_shared<platform::Semaphore>(0);
    later([done](KQESConnector& self) {
        if (!self.isConnected()) {
            KQLogInfo(kKQLogCategoryEndpoint, "reconnect");
            KQLogInfo(kKQLogCategoryEndpoint, "disconnect");
            self.connect();
        }
        done->signal();
    });
    const MainThreadWait::Exemption local("a connect to the guard's local socket, bounded by kIfNeededWait");
    MainThreadWait::check();
    done->wait(kIfNeededWait);
}

void KQESConnector::isSocketAvailableSync() {
    auto done = std::make_shared<platform::Semaphore>(0);
    later([done](KQESConnector& self) {
        self.connect();
        done->signal();
    });
    const MainThreadWait::Exemption local("a connect to the guard's local socket, bounded by kIfNeededWait");
    MainThreadWait::check();
    done->wait(kIfNeededWait);
}

void KQESConnector::isSocketAvailableWithCompletionHandler(std::function<void(bool)> completion) {
    later([completion](KQESConnector& self) { completion(self.isConnected()); });
}

void KQESConnector::isAllowedFullDiskPermissionWithCompletionHandler(std::function<void(bool)> completion) {
    later([completion](KQESConnector& self) {
        self.connectSystemExtensionIfNeeded();
        auto connection = self.current();
        if (!connection || connection->isInvalidated() || !connection->isConnected()) {
            completion(false);
            return;
        }
        platform::Error error;
        auto reply = connection->sendSync(
            platform::Message::call(std::string(sysext_names::kCheckFullDiskAccessMethod)), kReplyTimeout, &error);
        if (!reply) {
            KQLogError(kKQLogCategoryEndpoint, "synchronousRemoteObjectProxy ERROR: " + error.localizedDescription());
            return;  // no answer: the caller's own time-out decides
        }
        completion(reply->arg(0).integer() == 1);
    });
}
