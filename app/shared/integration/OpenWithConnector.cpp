/*
 * Carries text requests between two processes over a pair of named ports. Incoming bytes pass from
 * the listening port through answer() to the installed handler, whose text becomes the reply.
 * Outgoing requests are queued on msgHandleQ_, where sendNow() opens the peer's port, sends, waits
 * for the reply and closes that port again. The connector's mutex guards the counter, the handler
 * and the listener, and is not held while the handler runs or a request is sent.
 */
#include "app/shared/integration/OpenWithConnector.h"

#include <unistd.h>

#include <cstdio>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ipc/RemotePort.h"
#include "platform/text/Utf8.h"

namespace {

// The connector prints its diagnostics to standard output, not the log.
void say(const std::string& text) {
    std::printf("%s\n", text.c_str());
    // Flushed each time because standard output to a pipe or file is usually block-buffered, which
    // would hold the line back.
    std::fflush(stdout);
}

// Settings that configure() leaves for sharedInstance(), which builds the connector on first use;
// the mutex keeps two first callers from building two.
struct Shared {
    std::mutex mutex;
    OpenWithConnector::Side side = OpenWithConnector::Side::Application;
    platform::PortOptions options;
    std::string processName;
    std::shared_ptr<platform::Queue> sendQueue;
    OpenWithConnector* connector = nullptr;
};

// Lives for the whole process: port callouts and sends may still run at exit.
Shared& shared() {
    static auto* state = new Shared();
    return *state;
}

}  // namespace

std::string OpenWithConnector::applicationGroup(const std::string& teamIdentifier) {
    return teamIdentifier + "." + kGroupName;
}
std::string OpenWithConnector::hostPortName() { return applicationGroup() + ".host"; }
std::string OpenWithConnector::clientPortName() { return applicationGroup() + ".client"; }

OpenWithConnector& OpenWithConnector::sharedInstance() {
    auto& state = shared();
    std::lock_guard lock(state.mutex);
    if (!state.connector)
        state.connector = new OpenWithConnector(state.side, state.options, state.processName, kDefaultReplyWait,
                                                state.sendQueue, kFirstCounterId);
    return *state.connector;
}

// Only stores the settings: a connector that sharedInstance() has already built keeps the ones it
// was made with.
void OpenWithConnector::configure(Side side, platform::PortOptions options, std::string processName,
                                  std::shared_ptr<platform::Queue> sendQueue) {
    auto& state = shared();
    std::lock_guard lock(state.mutex);
    state.side = side;
    state.options = std::move(options);
    state.processName = std::move(processName);
    state.sendQueue = std::move(sendQueue);
}

void OpenWithConnector::connect(std::shared_ptr<platform::Queue> queue) { sharedInstance().connectPort(std::move(queue)); }

void OpenWithConnector::observeFinderMessage(Handler handler) { sharedInstance().setHandler(std::move(handler)); }

OpenWithConnector::OpenWithConnector(Side side, platform::PortOptions options, std::string processName,
                                     std::chrono::milliseconds replyWait, std::shared_ptr<platform::Queue> sendQueue,
                                     int32_t firstId)
    : side_(side),
      options_(std::move(options)),
      processName_(std::move(processName)),
      msgHandleQ_(sendQueue ? std::move(sendQueue) : platform::Queue::create("label.open.with.to.ipcmessage.drive")),
      replyWait_(replyWait),
      msgId_(firstId) {}

OpenWithConnector::~OpenWithConnector() { invalidate(); }

std::string OpenWithConnector::localPortName() const {
    return side_ == Side::Application ? hostPortName() : clientPortName();
}
// Mirror of localPortName(): the application listens on ".host" and sends to ".client", the helper
// the other way round.
std::string OpenWithConnector::remotePortName() const {
    return side_ == Side::Application ? clientPortName() : hostPortName();
}

int32_t OpenWithConnector::msgId() {
    std::lock_guard lock(mutex_);
    return msgId_;
}

bool OpenWithConnector::hasListener() const {
    std::lock_guard lock(mutex_);
    // A stored port that is no longer valid counts as none, so connectPort() can open a new one.
    return portListener_ && portListener_->isValid();
}

void OpenWithConnector::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    invoke_ = std::move(handler);
}

std::string OpenWithConnector::answer(const std::optional<std::string>& text, int32_t messageId) const {
    Handler handler;
    {
        // Copied under the lock and called outside it: the mutex is not recursive, so a handler
        // calling setHandler() or msgId() would otherwise deadlock.
        std::lock_guard lock(mutex_);
        handler = invoke_;
    }
    return handler ? handler(text, messageId) : std::string();
}

void OpenWithConnector::connectPort(std::shared_ptr<platform::Queue> queue) {
    if (hasListener()) return;
    if (!queue) queue = platform::Queue::main();
    const std::string name = localPortName();
    platform::Error error;
    auto port = platform::LocalPort::create(
        name,
        [this](int32_t id, const platform::Bytes& data) -> std::optional<platform::Bytes> {
            // Bytes that are not UTF-8 text reach the handler as none.
            std::optional<std::string> text(std::string(data.begin(), data.end()));
            if (!platform::Utf8::isValid(*text)) text.reset();
            std::string reply = answer(text, id);
            return platform::Bytes(reply.begin(), reply.end());
        },
        queue, options_, &error);
    if (!port) {
        const std::string failed = "create local ref failed, pid " + std::to_string(::getpid());
        // Sending uses the peer's port, so this report does not depend on the listener that could
        // not be opened.
        sendMessageWithCurrentId(failed);
        say(failed);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        portListener_ = port;
    }
    say("register port success, pid " + std::to_string(::getpid()) + ", port: " + name);
}

void OpenWithConnector::invalidate() {
    std::shared_ptr<platform::LocalPort> port;
    {
        std::lock_guard lock(mutex_);
        // Moving the pointer out leaves the member null, so a second call finds nothing to close.
        port = std::move(portListener_);
    }
    if (port) port->invalidate();
}

void OpenWithConnector::sendMessage(const std::optional<std::string>& text, int32_t messageId) {
    // The block owns its copy of the text, since it runs after the caller has returned.
    msgHandleQ_->async([this, body = text.value_or(std::string()), messageId] { sendNow(body, messageId); });
}

void OpenWithConnector::sendMessageWithCurrentId(const std::optional<std::string>& text) {
    // The id is read at the time of the call, while the counter moves on only after an answered
    // request.
    sendMessage(text, msgId());
}

void OpenWithConnector::sendNow(const std::string& text, int32_t messageId) {
    auto port = platform::RemotePort::create(remotePortName(), options_);
    if (!port) {
        // The launch text gives up quietly when the peer has no port: no alert, no print, and
        // peerMissing_ keeps its value.
        if (text == kLaunchedText) return;
        if (processName_ == kHelperProcessName)
            platform::NotificationCenter::defaultCenter().post(kShowAlertNotification);
        // Said once while the peer stays away, not for every file.
        if (!peerMissing_.exchange(true)) say("create remote ref failed");
        return;
    }
    peerMissing_ = false;
    auto result = port->send(messageId, platform::Bytes(text.begin(), text.end()), platform::Duration::zero(),
                             replyWait_);
    port->invalidate();
    if (result.status != platform::RemotePort::Status::Success) {
        say("receive data is nil");
        return;
    }
    // An empty reply is treated as a failure, and answer() gives one when no handler is installed;
    // the counter then stays where it is.
    if (result.reply.empty()) {
        say("receive data error");
        return;
    }
    std::lock_guard lock(mutex_);
    msgId_ += 1;
    // With the default start the ids run from 30 to 65534: the step to 65535 returns to 30.
    // Requests sent with an explicit id advance the counter too.
    if (msgId_ >= kCounterLimit) msgId_ = kFirstCounterId;
}
