/*
 * Sends numbered requests over a single Connection and maps its errors to a few port statuses.
 * create() hands out a port only once connectNow() has succeeded. With a reply time-out send()
 * waits in sendSync(); without one it passes the request on and returns.
 */
#include "platform/ipc/RemotePort.h"

namespace platform {

std::shared_ptr<RemotePort> RemotePort::create(const std::string& name, PortOptions options, Error* error) {
    ConnectionOptions co;
    co.location = options.location;
    co.server = options.peers;
    // Keeps an invalid port invalid: a connection that came back by itself would break that
    // promise.
    co.reconnects = false;
    co.connectTimeout = Connection::kShortSendBound;
    // A message per downloaded file while the peer is away would otherwise make a connection
    // and its queue thread each.
    if (Connection::socketMissing(name, co.location, error)) return nullptr;
    auto port = std::shared_ptr<RemotePort>(new RemotePort(name));
    port->connection_ = Connection::toService(name, co, Queue::create("ipc.remote-port." + name));
    if (!port->connection_->connectNow(error)) return nullptr;
    return port;
}

RemotePort::~RemotePort() {
    if (connection_) connection_->invalidate();
}

bool RemotePort::isValid() const { return !connection_->isInvalidated(); }

void RemotePort::invalidate() { connection_->invalidate(); }

void RemotePort::setInvalidationHandler(Block handler) { connection_->setInvalidationHandler(std::move(handler)); }

RemotePort::Result RemotePort::send(int32_t messageId, const Bytes& data, Duration sendTimeout,
                                    Duration replyTimeout) {
    Result result;
    // The status starts as Invalid, so the untouched result already says what happened.
    if (connection_->isInvalidated()) return result;
    Message request = Message::call(int64_t{messageId}, {IpcValue::bytes(data)});
    if (replyTimeout <= Duration::zero()) {
        connection_->send(std::move(request));
        // Means only that the request was handed to the connection; nothing here tells whether it
        // arrived.
        result.status = Status::Success;
        return result;
    }
    Error error;
    auto reply = connection_->sendSync(std::move(request), replyTimeout, &error, sendTimeout);
    if (reply) {
        result.status = Status::Success;
        // A reply without values gives empty bytes, just like a callout that had no answer.
        result.reply = reply->arg(0).bytes();
        return result;
    }
    switch (error.code()) {
        case IpcError::SendTimedOut: result.status = Status::SendTimeout; break;
        case IpcError::ReplyTimedOut: result.status = Status::ReceiveTimeout; break;
        // With reconnecting off, an interruption is final and counts as invalid.
        case IpcError::Interrupted:
        case IpcError::Invalid: result.status = Status::Invalid; break;
        default: result.status = Status::TransportError; break;
    }
    return result;
}

}  // namespace platform
