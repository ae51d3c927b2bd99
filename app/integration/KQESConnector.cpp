#include "app/integration/KQESConnector.h"

#include "app/logging/KQLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"

KQESConnector& KQESConnector::shareInstance() {
    static KQESConnector* connector = new KQESConnector();  // lives until the process ends
    return *connector;
}

KQESConnector::KQESConnector() : queue_(platform::Queue::create("system extension connector")) {}

void KQESConnector::setSettingsForTesting(const Settings& settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
    if (connection_) connection_->invalidate();
    connection_.reset();
}

void KQESConnector::connect() {
    std::lock_guard lock(mutex_);
    if (connection_ && !connection_->isInvalidated() && connection_->isConnected()) return;
    if (connection_) connection_->invalidate();
    connection_.reset();

    platform::Error error;
    auto path = settings_.location.socketPath(kServiceName, &error);
    if (!path) {
        KQLogError(kKQLogCategoryEndpoint, "no socket for the system extension: " + error.localizedDescription());
        return;
    }
    std::string reason;
    if (!platform::ServiceLocation::isOwnedSocket(*path, settings_.owner, &reason)) {
        KQLogInfo(kKQLogCategoryEndpoint, "system extension not reachable: " + reason);
        return;
    }
    platform::ConnectionOptions options;
    options.location = settings_.location;
    options.server.uids = {settings_.owner};
    options.connectTimeout = kConnectTimeout;
    options.writeTimeout = kReplyTimeout;
    // A lost extension is connected to again only through connect(), which checks the socket.
    options.reconnects = false;
    auto connection = platform::Connection::toService(kServiceName, options, queue_);
    if (!connection->connectNow(&error)) {
        KQLogInfo(kKQLogCategoryEndpoint, "system extension not connected: " + error.localizedDescription());
        connection->invalidate();
        return;
    }
    connection_ = std::move(connection);
}

void KQESConnector::sendMessageToSE(const std::string& text, uint64_t msgId) {
    std::shared_ptr<platform::Connection> connection;
    {
        std::lock_guard lock(mutex_);
        connection = connection_;
    }
    if (!connection || connection->isInvalidated() || !connection->isConnected()) return;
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
    if (connection_) connection_->invalidate();
    connection_.reset();
}
