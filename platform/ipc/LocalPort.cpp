/*
 * Puts a request-and-answer port on top of a Listener: each accepted connection gets a message
 * handler that passes the numeric method and the first argument to the callout and sends the
 * result back as one bytes value. The handler is installed before the listener resumes, so
 * accepting does not start without one.
 */
#include "platform/ipc/LocalPort.h"

namespace platform {

std::shared_ptr<LocalPort> LocalPort::create(const std::string& name, Callout callout, std::shared_ptr<Queue> queue,
                                             PortOptions options, Error* error) {
    if (!queue) queue = Queue::create("ipc.port." + name);
    auto port = std::shared_ptr<LocalPort>(new LocalPort(name, queue));
    ListenerOptions lo;
    lo.location = options.location;
    lo.clients = options.peers;
    port->listener_ = Listener::create(name, lo, queue, error);
    if (!port->listener_) return nullptr;
    port->listener_->setNewConnectionHandler([callout](const std::shared_ptr<Connection>& connection) {
        // The lambdas hold copies of the callout but not the port, so an open connection does not
        // keep the port alive.
        connection->setMessageHandler([callout](const Message& message, const Connection::Responder& reply) {
            // A text method has no id for the callout; the empty answer keeps a waiting sender
            // from running into its time-out.
            if (!message.hasNumericMethod()) {
                reply({IpcValue::bytes({})});
                return;
            }
            auto id = static_cast<int32_t>(message.numericMethod());
            std::optional<Bytes> answer = callout ? callout(id, message.arg(0).bytes()) : std::nullopt;
            reply({IpcValue::bytes(answer.value_or(Bytes{}))});
        });
        return true;
    });
    port->listener_->resume();
    return port;
}

// Goes straight to the listener, so destroying a port does not queue the invalidation handler.
LocalPort::~LocalPort() {
    if (listener_) listener_->invalidate();
}

bool LocalPort::isValid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return valid_;
}

void LocalPort::setInvalidationHandler(Block handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (valid_) invalidationHandler_ = std::move(handler);
}

void LocalPort::invalidate() {
    Block handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!valid_) return;
        valid_ = false;
        // Taken out under the lock, so repeated or concurrent calls queue the handler once at
        // most.
        handler = std::move(invalidationHandler_);
        invalidationHandler_ = nullptr;
    }
    listener_->invalidate();
    if (handler) queue_->async(handler);
}

}  // namespace platform
