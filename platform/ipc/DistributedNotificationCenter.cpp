/*
 * Sends notifications as D-Bus signals and hands incoming ones to registered observers, over two
 * separate bus connections. post() opens the sending one on first use and shares it under
 * sendMutex_. addObserver() opens the receiving one and starts a thread in run(), where each
 * matching signal goes through handleSignal() to the sender check, the body parser and deliver().
 * Handlers are queued on the observers' own queues, so a slow one does not run on the bus thread.
 * stop() joins that thread before it closes the receiving connection.
 */
#include "platform/ipc/DistributedNotificationCenter.h"

#include <systemd/sd-bus.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/ipc/IpcLog.h"

namespace platform {

// Signal body: s name, b has-object, s object, s user-info JSON ("" when none).

namespace {

// sd-bus answers failures as negative errno values, so r must be negative: -EINVAL (-22) gives
// code 22 and its system text.
Error busError(int r, const std::string& what) {
    return Error(Error::kPOSIXDomain, -r, {{Error::kDescriptionKey, what + ": " + std::strerror(-r)}});
}

// The bus filters with this rule, so it must name the same path, interface and member that post()
// emits.
std::string matchRule() {
    return std::string("type='signal',interface='") + DistributedNotificationCenter::kInterface + "',member='" +
           DistributedNotificationCenter::kMember + "',path='" + DistributedNotificationCenter::kPath + "'";
}

}  // namespace

struct DistributedNotificationCenter::Bus {
    // The userdata is the centre passed in startLocked(). Answering 0 lets sd-bus carry on with
    // its other handlers; a refused signal is not a bus failure.
    static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        static_cast<DistributedNotificationCenter*>(userdata)->handleSignal(message);
        return 0;
    }
};

DistributedNotificationCenter::DistributedNotificationCenter() : senderUid_(::geteuid()) {}
DistributedNotificationCenter::DistributedNotificationCenter(uid_t senderUid) : senderUid_(senderUid) {}

DistributedNotificationCenter& DistributedNotificationCenter::shared() {
    static DistributedNotificationCenter center;
    return center;
}

// run() works on this object's members, so its thread has to be joined before they are destroyed.
DistributedNotificationCenter::~DistributedNotificationCenter() {
    stop();
}

bool DistributedNotificationCenter::post(const std::string& name, const std::optional<std::string>& object,
                                         const std::optional<nlohmann::json>& userInfo, Error* error) {
    std::string info;
    if (userInfo) {
        try {
            // dump() throws when a string in the JSON is not UTF-8. It runs before the lock and
            // before any connection is opened. A JSON null becomes the text "null", which stays
            // distinct from the empty text that means no user info.
            info = userInfo->dump();
        } catch (const nlohmann::json::exception& e) {
            if (error) *error = busError(-EINVAL, std::string("user info cannot be written: ") + e.what());
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(sendMutex_);
    int r = 0;
    if (!sender_) {
        r = sd_bus_open_user(&sender_);
        if (r < 0) {
            sender_ = nullptr;
            if (error) *error = busError(r, "cannot open the session bus");
            return false;
        }
    }
    // The flag keeps a missing object apart from an empty one: nullopt is sent as 0 and "", an
    // empty string as 1 and "".
    r = sd_bus_emit_signal(sender_, kPath, kInterface, kMember, "sbss", name.c_str(), object ? 1 : 0,
                           object ? object->c_str() : "", info.c_str());
    // Emitting may only queue the signal; the flush writes it out, so a poster that exits right
    // afterwards does not lose it.
    if (r >= 0) r = sd_bus_flush(sender_);
    if (r < 0) {
        if (error) *error = busError(r, "cannot post " + name);
        // A broken connection is replaced on the next post.
        if (r != -EINVAL) {
            // -EINVAL is taken as a rejected argument, such as text that is not UTF-8, and keeps
            // the connection. Other codes drop it, and the null pointer makes the next post open a
            // new one.
            sd_bus_flush_close_unref(sender_);
            sender_ = nullptr;
        }
        return false;
    }
    // Nothing is subscribed here; drain what the bus sends us anyway (name acquisition).
    while (sd_bus_process(sender_, nullptr) > 0) {
    }
    return true;
}

uint64_t DistributedNotificationCenter::addObserver(const std::optional<std::string>& name,
                                                    const std::optional<std::string>& object,
                                                    std::shared_ptr<Queue> queue, Handler handler, Error* error) {
    {
        // Held across the check and the start, so two threads adding the first observer at once
        // start one bus thread between them. The observer is stored only after the subscription
        // stands, so a failed start leaves no entry behind.
        std::lock_guard<std::mutex> lock(lifeMutex_);
        if (!thread_.joinable() && !startLocked(error)) return 0;
    }
    std::lock_guard<std::mutex> lock(observersMutex_);
    // Tokens count up from 1, which keeps 0 free as the failure answer.
    uint64_t token = nextToken_++;
    observers_[token] = Observer{name, object, queue ? std::move(queue) : Queue::global(), std::move(handler)};
    return token;
}

void DistributedNotificationCenter::removeObserver(uint64_t token) {
    // Only later signals are affected: a call that deliver() has already copied or queued can
    // still run after this returns.
    std::lock_guard<std::mutex> lock(observersMutex_);
    observers_.erase(token);
}

// Needs lifeMutex_ held and no bus thread running, since it replaces receiver_ and match_, which
// that thread uses without a lock.
bool DistributedNotificationCenter::startLocked(Error* error) {
    int r = sd_bus_open_user(&receiver_);
    if (r < 0) {
        receiver_ = nullptr;
        if (error) *error = busError(r, "cannot open the session bus");
        return false;
    }
    // Synchronous: the bus knows the match when this returns.
    r = sd_bus_add_match(receiver_, &match_, matchRule().c_str(),
                         &Bus::onSignal, this);
    if (r < 0) {
        sd_bus_flush_close_unref(receiver_);
        receiver_ = nullptr;
        if (error) *error = busError(r, "cannot subscribe to notifications");
        return false;
    }
    // Cleared before the thread starts; after an earlier stop() the flag is still true and run()
    // would return at once.
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void DistributedNotificationCenter::run() {
    while (!stopping_) {
        int r = sd_bus_process(receiver_, nullptr);
        if (r < 0) {
            IpcLog::write(IpcLog::Level::Error, std::string("notification bus failed: ") + std::strerror(-r));
            return;
        }
        // A positive result means something was processed and more may already be buffered, so the
        // loop waits only once nothing is left.
        if (r > 0) continue;
        // Bounded, so stop() is noticed.
        r = sd_bus_wait(receiver_, 200 * 1000);
        if (r < 0 && r != -EINTR) {
            IpcLog::write(IpcLog::Level::Error, std::string("notification bus wait failed: ") + std::strerror(-r));
            return;
        }
    }
}

bool DistributedNotificationCenter::fromAcceptedSender(sd_bus_message* message) const {
    // The bus tells who sent the signal; a sender it cannot name is refused too.
    sd_bus_creds* creds = nullptr;
    // Both ids are requested because the effective uid is preferred and the real uid is the
    // fallback when the first is not available.
    int r = sd_bus_query_sender_creds(message, SD_BUS_CREDS_EUID | SD_BUS_CREDS_UID, &creds);
    if (r < 0) return false;
    uid_t uid = 0;
    r = sd_bus_creds_get_euid(creds, &uid);
    if (r < 0) r = sd_bus_creds_get_uid(creds, &uid);
    sd_bus_creds_unref(creds);
    return r >= 0 && uid == senderUid_;
}

void DistributedNotificationCenter::handleSignal(sd_bus_message* message) {
    if (!fromAcceptedSender(message)) {
        IpcLog::write(IpcLog::Level::Warning, "notification from another user's process ignored");
        return;
    }
    const char* name = nullptr;
    int hasObject = 0;
    const char* object = nullptr;
    const char* info = nullptr;
    // The strings point into the message and live only as long as it does; deliver() gets
    // std::string copies. A D-Bus boolean is read into an int, not a bool.
    int r = sd_bus_message_read(message, "sbss", &name, &hasObject, &object, &info);
    if (r < 0) {
        IpcLog::write(IpcLog::Level::Warning, std::string("notification with a foreign body ignored: ") +
                                                  std::strerror(-r));
        return;
    }
    std::optional<nlohmann::json> userInfo;
    if (info && *info) {
        // With exceptions turned off, bad JSON comes back as a discarded value; a throw here would
        // have to pass through sd-bus's C code on the bus thread.
        auto parsed = nlohmann::json::parse(info, nullptr, false);
        if (parsed.is_discarded()) {
            IpcLog::write(IpcLog::Level::Warning, std::string("notification ") + name + " with bad user info ignored");
            return;
        }
        userInfo = std::move(parsed);
    }
    deliver(name, hasObject ? std::optional<std::string>(object) : std::nullopt, userInfo);
}

void DistributedNotificationCenter::deliver(const std::string& name, const std::optional<std::string>& object,
                                            const std::optional<nlohmann::json>& userInfo) {
    // Matching observers are copied under the lock and queued after it is released, so
    // observersMutex_ is not held while another queue's code is entered.
    std::vector<Observer> targets;
    {
        std::lock_guard<std::mutex> lock(observersMutex_);
        for (const auto& [token, o] : observers_) {
            if (o.name && *o.name != name) continue;
            // An observer with an object filter does not match a post without an object: filter
            // "x" takes a post for "x", but not one for "y" or one with none.
            if (o.object && (!object || *o.object != *object)) continue;
            targets.push_back(o);
        }
    }
    for (auto& o : targets) {
        auto handler = o.handler;
        // The lambda owns copies of everything, so it still works if the observer is removed or
        // the message is freed before it runs.
        o.queue->async([handler, name, object, userInfo] { handler(name, object, userInfo); });
    }
}

void DistributedNotificationCenter::stop() {
    {
        // The join happens under lifeMutex_, which the bus thread does not take. It can last about
        // one wait of 200 ms, and a concurrent addObserver() blocks until the old connection is
        // closed.
        std::lock_guard<std::mutex> lock(lifeMutex_);
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        // The match slot belongs to the receiving connection and goes first. The unref calls
        // answer null, which leaves the members ready for a new start or a second stop().
        if (match_) match_ = sd_bus_slot_unref(match_);
        if (receiver_) receiver_ = sd_bus_flush_close_unref(receiver_);
    }
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (sender_) sender_ = sd_bus_flush_close_unref(sender_);
}

}  // namespace platform
