#include "sysext/KQSocketListener.h"

#include "app/shared/core/SystemExtensionNames.h"
#include "sysext/SESystemLog.h"

std::unique_ptr<KQSocketListener> KQSocketListener::create(const Options& options, std::string* error) {
    std::unique_ptr<KQSocketListener> self(new KQSocketListener());
    self->queue_ = platform::Queue::create("guard socket");
    platform::ListenerOptions listenerOptions;
    listenerOptions.location = options.location;
    listenerOptions.openToOtherUsers = true;
    listenerOptions.clients.anyUid = true;
    listenerOptions.clients.executable = options.applicationExecutable;
    listenerOptions.refusedHandler = [](const platform::PeerCredentials& peer, const std::string& reason) {
        SESystemLog::writeWarning("refused connection of pid " + std::to_string(peer.pid) + ": " + reason);
    };
    platform::Error failure;
    self->listener_ = platform::Listener::create(options.serviceName, listenerOptions, self->queue_, &failure);
    if (!self->listener_) {
        if (error) *error = failure.description();
        return nullptr;
    }
    KQSocketListener* raw = self.get();
    self->listener_->setNewConnectionHandler(
        [raw](const std::shared_ptr<platform::Connection>& connection) { return raw->accept(connection); });
    self->listener_->resume();
    SESystemLog::writeContent("System extension starts listen with xpc service name: " + options.serviceName);
    return self;
}

KQSocketListener::~KQSocketListener() {
    {
        std::lock_guard lock(life_->mutex);
        life_->alive = false;
    }
    if (listener_) listener_->invalidate();
    queue_->sync([] {});
}

void KQSocketListener::setCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

void KQSocketListener::setChecks(Check fullDiskAccess, Check launched) {
    std::lock_guard lock(mutex_);
    fullDiskAccess_ = std::move(fullDiskAccess);
    launched_ = std::move(launched);
}

bool KQSocketListener::isNeedReSendToDrive() const {
    std::lock_guard lock(mutex_);
    return isNeedReSendToDrive_;
}

bool KQSocketListener::accept(const std::shared_ptr<platform::Connection>& connection) {
    std::weak_ptr<platform::Connection> weakConnection = connection;
    auto peer = connection->peer();
    uid_t peerUid = peer ? peer->uid : static_cast<uid_t>(-1);
    connection->setMessageHandler([this, peerUid](const platform::Message& message,
                                                  const platform::Connection::Responder& reply) {
        auto method = message.textMethod();
        Callback callback;
        Check fullDisk, launched;
        {
            std::lock_guard lock(mutex_);
            callback = callback_;
            fullDisk = fullDiskAccess_;
            launched = launched_;
        }
        if (method == sysext_names::kSendMessageMethod) {
            std::optional<std::string> text;
            if (!message.arg(0).isNull()) text = message.arg(0).text();
            if (callback) callback(text, static_cast<uint64_t>(message.arg(1).integer()), peerUid);
            reply({});
        } else if (method == sysext_names::kCheckFullDiskAccessMethod) {
            reply({platform::IpcValue::integer(fullDisk && fullDisk() ? 1 : 0)});
        } else if (method == sysext_names::kCheckLaunchedMethod) {
            reply({platform::IpcValue::integer(launched && launched() ? 1 : 0)});
        } else {
            reply({});
        }
    });
    connection->setInvalidationHandler([this, weakConnection, life = life_] {
        std::lock_guard alive(life->mutex);
        if (!life->alive) return;
        SESystemLog::writeContent("System extension side XPCConnection is invalid");
        std::lock_guard lock(mutex_);
        // Only the connection kept is forgotten; an older one going away changes nothing.
        if (xpcConnection_ && xpcConnection_ == weakConnection.lock()) xpcConnection_.reset();
        if (xpcConnection_ && xpcConnection_->isInvalidated()) xpcConnection_.reset();
    });
    bool resend = false;
    {
        std::lock_guard lock(mutex_);
        xpcConnection_ = connection;
        resend = isNeedReSendToDrive_;
    }
    if (resend) {
        platform::Queue::global()->after(kResendDelay, [this, life = life_] {
            std::lock_guard alive(life->mutex);
            if (life->alive) esDidLaunch();
        });
    }
    return true;
}

void KQSocketListener::esDidLaunch() {
    std::shared_ptr<platform::Connection> connection;
    {
        std::lock_guard lock(mutex_);
        connection = xpcConnection_;
        if (!connection || connection->isInvalidated()) {
            isNeedReSendToDrive_ = true;
            return;
        }
        isNeedReSendToDrive_ = false;
    }
    connection->send(platform::Message::call(std::string(sysext_names::kDidLaunchMethod)), kNoticeReplyTimeout,
                     [](std::optional<platform::Message>, std::optional<platform::Error> error) {
                         if (!error) return;
                         SESystemLog::writeError("require drive xpc connection failed");
                         SESystemLog::writeError(error->localizedDescription());
                     });
}
