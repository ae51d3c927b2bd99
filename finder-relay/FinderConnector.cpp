/*
 * Runs the relay's side of a two-way message link: a local port answers incoming requests through
 * the installed handler, and a serial queue carries outgoing texts to the remote port. The mutex
 * guards the handler and the local port, while the remote port is guarded by being touched only on
 * the send queue. Registering a port also sends a notice over the outgoing side, whether or not it
 * succeeded.
 */
#include "finder-relay/FinderConnector.h"

#include <unistd.h>

#include <filesystem>

#include "platform/ipc/IpcLog.h"
#include "platform/text/Utf8.h"

namespace relay {

std::string FinderConnector::relayPortName() { return std::string(kGroupName) + ".client"; }
std::string FinderConnector::extensionPortName() { return std::string(kGroupName) + ".host"; }

FinderConnector& FinderConnector::sharedInstance() {
    static FinderConnector instance;
    return instance;
}

FinderConnector::FinderConnector(platform::PortOptions options, platform::Duration replyTimeout)
    : options_(std::move(options)),
      replyTimeout_(replyTimeout),
      msgHandleQ_(platform::Queue::create("label.finder.to.ipcmessage.drive")) {}

FinderConnector::~FinderConnector() {
    // Queued sends capture this object, so they have to finish before its members go; each may
    // wait for its reply timeout.
    flush();
    unRegisterPort();
}

void FinderConnector::connect(std::shared_ptr<platform::Queue> queue) {
    bool created;
    {
        std::lock_guard lock(mutex_);
        // Tests for existence, not validity: a port that was created and later became invalid
        // still counts, and only registerPort replaces it.
        created = portListener_ != nullptr;
    }
    if (!created)
        registerPort(std::move(queue));
}

void FinderConnector::unconnect() { unRegisterPort(); }

void FinderConnector::observeFinderMessage(Handler handler) {
    std::lock_guard lock(mutex_);
    invoke_ = std::move(handler);
}

// The id is read when the text is queued, not when it is sent, so two texts queued before the
// first answer share one id, for example 20 and 20.
void FinderConnector::sendMessage(const std::string& text) { sendMessage(text, currentMessageId()); }

void FinderConnector::sendMessage(const std::string& text, int32_t messageId) {
    msgHandleQ_->async([this, text, messageId] { deliver(text, messageId); });
}

void FinderConnector::flush() { msgHandleQ_->sync([] {}); }

void FinderConnector::deliver(const std::string& text, int32_t messageId) {
    if (!remoteRef_ || !remoteRef_->isValid()) {
        // A stale port is dropped first, so when no socket is found the text is discarded below
        // instead of being sent to a dead peer.
        remoteRef_.reset();
        // No socket: the other side is not running (no file manager hosts it here); stay quiet.
        std::error_code ec;
        auto socket = options_.location.socketPath(extensionPortName());
        if (socket && std::filesystem::exists(*socket, ec))
            remoteRef_ = platform::RemotePort::create(extensionPortName(), options_);
    }
    if (!remoteRef_)
        return;  // the other side is not running: it gets the state again when it starts
    auto result = remoteRef_->send(messageId, platform::Bytes(text.begin(), text.end()), platform::Duration::zero(),
                                   replyTimeout_);
    // Without a successful reply the counter stays where it is and the text is not sent again.
    // Success advances it even for a message sent with an explicit id.
    if (result.status == platform::RemotePort::Status::Success)
        generateNewMessageId();
}

void FinderConnector::registerPort(std::shared_ptr<platform::Queue> queue) {
    {
        // The previous port goes before another is created under the same name. If creation then
        // fails, the pointer stays null and a later connect tries again.
        std::lock_guard lock(mutex_);
        if (portListener_ && portListener_->isValid())
            portListener_->invalidate();
        portListener_.reset();
    }
    if (!queue)
        queue = platform::Queue::create("label.finder.port.drive");
    platform::Error error;
    auto port = platform::LocalPort::create(
        relayPortName(),
        [this](int32_t id, const platform::Bytes& data) -> std::optional<platform::Bytes> {
            Handler handler;
            {
                // The handler is copied under the lock and called outside it, so it may itself
                // call methods that take the mutex, such as observeFinderMessage.
                std::lock_guard lock(mutex_);
                handler = invoke_;
            }
            const std::string text(data.begin(), data.end());
            std::optional<std::string> answer;
            if (handler && platform::Utf8::isValid(text))
                answer = handler(text, id);
            // A missing handler, invalid UTF-8 and a handler without an answer all end in an empty
            // reply.
            if (!answer)
                return platform::Bytes();
            return platform::Bytes(answer->begin(), answer->end());
        },
        queue, options_, &error);
    const std::string pid = std::to_string(::getpid());
    if (!port) {
        const std::string notice = "create local ref failed,pid:" + pid;
        sendMessage(notice);
        platform::IpcLog::write(platform::IpcLog::Level::Error, notice);
        platform::IpcLog::write(platform::IpcLog::Level::Error, "register port failed");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        portListener_ = port;
    }
    const std::string notice = "register port success,pid:" + pid;
    platform::IpcLog::write(platform::IpcLog::Level::Info, notice + ",port:" + relayPortName());
    sendMessage(notice);
}

// Must not run on the send queue: the sync block below would wait for itself. Sends queued earlier
// are completed before the remote port is dropped.
void FinderConnector::unRegisterPort() {
    std::shared_ptr<platform::LocalPort> local;
    {
        std::lock_guard lock(mutex_);
        // Moving the pointer out leaves it null, so a repeated call skips this part and connect
        // can register again.
        local = std::move(portListener_);
    }
    if (local)
        local->invalidate();
    // The remote port belongs to the send queue.
    msgHandleQ_->sync([this] {
        if (remoteRef_)
            remoteRef_->invalidate();
        remoteRef_.reset();
    });
}

bool FinderConnector::isValidListenPort() const {
    std::lock_guard lock(mutex_);
    return portListener_ && portListener_->isValid();
}

}  // namespace relay
