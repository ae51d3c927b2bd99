/*
 * Runs one MQTT session for a delegate: it derives the user name, password and client id,
 * connects, keeps the list of topics and decodes what arrives. make() builds the object and then
 * hooks up the client's handlers, which lead to the on... methods and from there to the weakly
 * held delegate. The topic list is touched only inside updateQueue_, while the delegate, the names
 * and the retry state are under mutex_. Delegate calls are made outside both, so a delegate may
 * call back into this class.
 */
#include "app/push/KQMQTTManager.h"

#include "app/core/KQDevice.h"
#include "app/core/TimingSetting.h"
#include "app/log/KQLog.h"
#include "app/push/PushPath.h"

namespace {

std::string trimSpaces(const std::string& s) {
    // Only spaces are trimmed; tabs and line ends stay. A string of nothing but spaces becomes
    // empty.
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

std::string removeEscapedQuotes(std::string s) {
    size_t pos;
    while ((pos = s.find("\\\"")) != std::string::npos) s.erase(pos, 2);
    return s;
}

// "%@" placeholders filled in order.
std::string format(const std::string& pattern, const std::vector<std::string>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // Placeholders without an argument left are copied as they stand. Inserted text isn't
        // scanned again, so a "%@" inside an argument does not use up the next one.
        if (pattern.compare(i, 2, "%@") == 0 && next < args.size()) {
            out += args[next++];
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// Names for the CONNACK return codes 1 to 5 of MQTT 3.1.1; the codes above them are reserved
// there.
const char* refusalName(int code) {
    switch (code) {
    case 1: return "unacceptableProtocolVersion";
    case 2: return "identifierRejected";
    case 3: return "serverUnavailable";
    case 4: return "badUsernameOrPassword";
    case 5: return "notAuthorized";
    default: return "reserved";
    }
}

}  // namespace

KQMQTTManager::Timing KQMQTTManager::timing() {
    const Timing fallback;
    return {timingSetting(kKeepAliveKey, fallback.keepAlive, 0), timingSetting(kConnectTimeoutKey, fallback.connectTimeout, 0)};
}

// Returns empty when the cookie has no such entry, and an empty string when the entry is there
// without "=". Callers must keep the two apart. The first matching entry wins.
std::optional<std::string> KQMQTTManager::find(const std::string& name, const std::optional<std::string>& cookie) {
    if (!cookie || name.empty()) return std::nullopt;
    const std::string& text = *cookie;
    size_t start = 0;
    // "<=" lets an empty last entry be looked at as well. The loop still ends, because the last
    // entry sets start to size + 1.
    while (start <= text.size()) {
        size_t end = text.find(cookieSeparator, start);
        if (end == std::string::npos) end = text.size();
        std::string entry = trimSpaces(text.substr(start, end - start));
        // Only an entry whose whole name is `name` counts: "XOXA_ZKG=" or "OXA_ZKG_OLD=" does not.
        size_t eq = entry.find('=');
        std::string entryName = trimSpaces(eq == std::string::npos ? entry : entry.substr(0, eq));
        if (entryName == name) {
            if (eq == std::string::npos) return std::string();
            // Everything after the first "=" belongs to the value, so a value such as "ab==" keeps
            // its own equals signs.
            return removeEscapedQuotes(entry.substr(eq + 1));
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> KQMQTTManager::makeUsernameWith(int64_t isSwitch, const std::optional<std::string>& domainId,
                                                           const std::optional<std::string>& cookie) {
    // No user name can be made without a domain id and a cookie. The region entry is required too,
    // even for the short form, which doesn't contain it.
    if (!domainId || domainId->empty() || !cookie || cookie->empty()) return std::nullopt;
    auto region = find(plexoLocation, cookie);
    if (!region) return std::nullopt;
    // The switch outranks the region. Without it, a region starting with "de" gets the long form
    // with region and domain id, and any other region the short form with the domain id alone.
    if (isSwitch != 0) return format(plexoPrefix, {*region, *domainId});
    if (region->rfind("de", 0) == 0) return format(zmbPrefix, {*region, *domainId});
    return format(zmbShortPrefix, {*domainId});
}

std::optional<std::string> KQMQTTManager::getDeviceUUID() {
    std::string uuid = KQDevice::getUUID();
    if (uuid.empty()) return std::nullopt;
    std::string out;
    // The dashes are dropped, so "12AB-34CD" becomes "12AB34CD". Code that compares this key with
    // another must use the same form.
    for (char c : uuid)
        if (c != '-') out += c;
    return out;
}

std::string KQMQTTManager::makeClientKey() {
    if (auto uuid = getDeviceUUID()) return *uuid;
    // Without a device UUID each call gives a different key, so the caller has to keep the first
    // one; mqttClientKey() returns the one given to make().
    return KQDevice::generateNewGuid();
}

std::optional<std::string> KQMQTTManager::makeClientIdWith(KQMqttClientType type, const std::string& clientKey,
                                                           const std::string& ip) {
    if (ip.empty()) return std::nullopt;
    return format("%@-%@:%@", {type == KQMqttClientType::mount ? "driveMacMount" : "driveMacSync", clientKey, ip});
}

std::shared_ptr<KQMQTTManager> KQMQTTManager::make(const std::optional<std::string>& username,
                                                   const std::optional<std::string>& clientId,
                                                   const std::string& clientKey, bool /*isCleanSession*/,
                                                   const std::string& /*tagString*/, const KQMqttClientConfig& config) {
    std::shared_ptr<KQMQTTManager> m(new KQMQTTManager(username, clientId, clientKey, config));
    // Must follow the construction: install() needs weak_from_this(), which is still empty while
    // the constructor runs because no shared_ptr owns the object yet.
    m->install();
    return m;
}

KQMQTTManager::KQMQTTManager(const std::optional<std::string>& username, const std::optional<std::string>& clientId,
                             const std::string& clientKey, const KQMqttClientConfig& config)
    : clientId_(clientId.value_or("")), username_(username.value_or("")), mqttClientKey_(clientKey), config_(config),
      keepAlive_(static_cast<uint16_t>(timing().keepAlive.count())) {
    // Guards the topic list. It is separate from the queue handed to the client, because the
    // handlers wait on it with sync() and would block if they were running on it themselves.
    updateQueue_ = platform::Queue::create("KQMqttClient");
    deliveryQueue_ = platform::Queue::create("KQMqttClient.delivery");
    platform::MqttClient::Options o;
    o.host = config.host();
    o.port = config.port();
    o.clientId = clientId_;
    o.userName = username_;
    // The password is a cookie entry as well, and stays unset when the cookie has none.
    o.password = find(kPasswordCookie, config.cookie());
    o.keepAlive = std::chrono::seconds(keepAlive_);
    o.cleanSession = true;  // always, whatever the caller asks
    o.connectTimeout = timing().connectTimeout;
    o.tls = config.tls();
    o.caFile = config.caFile();
    o.verifyPeer = true;
    session_ = std::make_unique<platform::MqttClient>(std::move(o), deliveryQueue_);
    setRetrySetting(RetrySetting{});
}

void KQMQTTManager::install() {
    // The client is owned by this object and keeps the handlers. A strong capture would make a
    // cycle, and neither would ever be freed.
    std::weak_ptr<KQMQTTManager> weak = weak_from_this();
    platform::MqttClient::Handlers h;
    h.connected = [weak](int rc, const std::optional<platform::Error>& e) {
        if (auto self = weak.lock()) self->onConnected(rc, e);
    };
    h.disconnected = [weak](const std::optional<platform::Error>& e) {
        if (auto self = weak.lock()) self->onDisconnected(e);
    };
    h.messageArrived = [weak](const std::string& topic, const std::vector<uint8_t>& payload, int, bool) {
        if (auto self = weak.lock()) self->onMessage(topic, payload);
    };
    // The overall error is not looked at; the result of each topic decides.
    h.subscribed = [weak](int, const std::vector<platform::MqttClient::TopicResult>& results,
                          const std::optional<platform::Error>&) {
        if (auto self = weak.lock()) self->onSubscribed(results);
    };
    h.unsubscribed = [weak](int, const std::vector<std::string>& topics, const std::optional<platform::Error>& e) {
        // A failed unsubscribe leaves the topics in the list, so they can be unsubscribed again.
        if (auto self = weak.lock(); self && !e) self->onUnsubscribed(topics);
    };
    h.published = [](int, const std::optional<platform::Error>& e) {
        if (!e) KQLogInfo(kKQLogCategoryMqttMessage, "mqtt did publish ack");
    };
    session_->setHandlers(std::move(h));
}

KQMQTTManager::~KQMQTTManager() {
    if (session_) {
        // The handlers are removed first, so the disconnect that follows is not reported.
        session_->setHandlers({});
        session_->disconnect();
    }
}

KQMQTTManager::RetrySetting KQMQTTManager::retrySetting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return retrySetting_;
}

void KQMQTTManager::setRetrySetting(const RetrySetting& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    retrySetting_ = s;
    // New settings start the retry state afresh; the progress made under the old ones is dropped.
    retry_ = RetryState{s.retry, s.maxCount, s.step, s.fusingDepth, s.fusingDuration, 0, false};
}

std::shared_ptr<KQMQTTManagerDelegate> KQMQTTManager::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The delegate is held weakly, so its owner must keep it alive. The caller gets a strong
    // pointer that lasts through its call, or null once the delegate is gone.
    return delegate_.lock();
}
void KQMQTTManager::setDelegate(const std::shared_ptr<KQMQTTManagerDelegate>& d) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = d;
}
std::string KQMQTTManager::clientId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clientId_;
}
std::string KQMQTTManager::username() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return username_;
}
std::string KQMQTTManager::mqttClientKey() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mqttClientKey_;
}

bool KQMQTTManager::isConnectingOrConnected() const { return session_->isConnectingOrConnected(); }

std::vector<KQMQTTManager::SubscribedTopic> KQMQTTManager::subscribedTopics() const {
    std::vector<SubscribedTopic> copy;
    // Copied inside the queue, so the caller gets a consistent snapshot that later
    // acknowledgements don't change.
    updateQueue_->sync([&] { copy = subscribedTopics_; });
    return copy;
}

void KQMQTTManager::connect() {
    // Calling this again during an attempt or an open session does nothing, and the delegate hears
    // nothing more.
    if (session_->isConnectingOrConnected()) return;
    platform::Error error;
    // True only means that the attempt has started; its outcome arrives in onConnected() or
    // onDisconnected().
    if (session_->connect(&error)) return;
    std::weak_ptr<KQMQTTManager> weak = weak_from_this();
    std::string host = config_.host();
    int port = config_.port();
    // An immediate failure is reported later from the main queue, so the delegate is not called
    // while its own connect() call is still running. The weak pointer lets the object go away in
    // between.
    platform::Queue::main()->async([weak, host, port, error] {
        auto self = weak.lock();
        if (!self) return;
        auto d = self->delegate();
        if (!d) return;
        platform::Error e(MqttClientError::kDomain, MqttClientError::connect,
                          {{platform::Error::kDescriptionKey,
                            "connect(host: " + host + ", port: " + std::to_string(port) + "): " + error.description()},
                           {"host", host},
                           {"port", std::to_string(port)}});
        d->mqttDidConnect(*self, e);
    });
}

void KQMQTTManager::disconnect() {
    // Sessions are clean, so the broker forgets the topics. Entries still marked as acknowledged
    // would make subscribeRequests() skip them after the next connect.
    updateQueue_->sync([&] { subscribedTopics_.clear(); });
    session_->disconnect();
}

void KQMQTTManager::subscribeWithTopic(const std::string& topic, KQMqttQosLevel qos) {
    subscribeRequests({{topic, qos}});
}

void KQMQTTManager::subscribeWithTopics(const std::vector<std::string>& topics) {
    std::vector<std::pair<std::string, KQMqttQosLevel>> requests;
    for (const auto& t : topics) requests.emplace_back(t, KQMqttQosLevel::atLeastOnce);
    subscribeRequests(requests);
}

void KQMQTTManager::subscribeRequests(const std::vector<std::pair<std::string, KQMqttQosLevel>>& requests) {
    std::vector<std::pair<std::string, KQMqttQosLevel>> remaining;
    updateQueue_->sync([&] {
        for (const auto& r : requests) {
            bool acknowledged = false;
            for (const auto& s : subscribedTopics_)
                if (s.topic == r.first && s.isSubscribing) acknowledged = true;
            if (!acknowledged) remaining.push_back(r);
        }
    });
    std::vector<platform::MqttClient::TopicRequest> send;
    for (const auto& [topic, qos] : remaining) {
        // Wildcards, NUL and empty levels would widen what the session receives.
        if (!push_path::isSubscribableTopic(topic)) {
            KQLogError(kKQLogCategoryMqttMessage, "mqtt refused to subscribe an invalid topic");
            // Only the bad topic is left out; the others in the same call still go.
            continue;
        }
        send.push_back({topic, static_cast<int>(qos)});
    }
    if (send.empty()) return;
    // Recorded before the request goes out, so a quick acknowledgement finds its entries.
    updateQueue_->sync([&] {
        for (const auto& r : send) {
            bool known = false;
            for (const auto& s : subscribedTopics_)
                if (s.topic == r.topic) known = true;
            // A topic that is waiting already has its entry, and so has one given twice in the
            // same call. Each topic is listed once, with the QoS of its first request.
            if (!known) subscribedTopics_.push_back({r.topic, static_cast<KQMqttQosLevel>(r.qos), false});
        }
    });
    session_->subscribe(send);
}

void KQMQTTManager::unsubscribeWithTopic(const std::string& topic) { unsubscribeWithTopics({topic}); }

void KQMQTTManager::unsubscribeWithTopics(const std::vector<std::string>& topics) {
    std::vector<std::string> send;
    updateQueue_->sync([&] {
        for (const auto& t : topics)
            for (const auto& s : subscribedTopics_)
                if (s.topic == t) {
                    send.push_back(t);
                    break;
                }
    });
    if (!send.empty()) session_->unsubscribe(send);
}

void KQMQTTManager::onConnected(int rc, const std::optional<platform::Error>& error) {
    if (rc == 0) {
        {
            // The lock must end with this block: delegate() takes the same mutex, which is not
            // recursive, and would block forever.
            std::lock_guard<std::mutex> lock(mutex_);
            retry_.retriedCount = 0;
            retry_.retrying = false;
        }
        // Clears a mark left by an earlier refusal, or the next genuine drop would be swallowed.
        refusedAttempt_ = false;
        if (auto d = delegate()) d->mqttDidConnect(*this, std::nullopt);
        return;
    }
    // The code has three cases: 0 is accepted, 1 and above is refused by the broker, and a
    // negative value means that no answer came.
    if (rc >= 1) {
        KQLogError(kKQLogCategoryMqttMessage, std::string("mqtt connect error: ") + refusalName(rc));
        // A refusal reaches the session as a connect error; the drop that closes the attempt
        // is not reported again.
        refusedAttempt_ = true;
        if (auto d = delegate()) d->mqttDidConnect(*this, error);
    }
    // No CONNACK at all: the drop that follows reaches the delegate.
}

void KQMQTTManager::onDisconnected(const std::optional<platform::Error>& error) {
    if (refusedAttempt_) {
        // The mark covers one drop only. After a refusal with code 5 the delegate gets
        // mqttDidConnect() with the error and no mqttDidDisconnect(); the drop after that is
        // reported as usual.
        refusedAttempt_ = false;
        return;
    }
    if (auto d = delegate()) d->mqttDidDisconnect(*this, error);
}

void KQMQTTManager::onSubscribed(const std::vector<platform::MqttClient::TopicResult>& results) {
    std::vector<std::string> accepted;
    for (const auto& r : results)
        if (r.accepted()) accepted.push_back(r.topic);
    if (accepted.empty()) return;
    updateQueue_->sync([&] {
        for (auto& s : subscribedTopics_)
            for (const auto& a : accepted)
                if (s.topic == a) s.isSubscribing = true;
    });
    // Called after the queue block has ended, since a delegate that subscribes or unsubscribes
    // from here waits on the same queue.
    if (auto d = delegate())
        for (const auto& a : accepted) d->mqttDidSubscribe(*this, a, std::nullopt);
}

void KQMQTTManager::onUnsubscribed(const std::vector<std::string>& topics) {
    updateQueue_->sync([&] {
        std::vector<SubscribedTopic> kept;
        for (auto& s : subscribedTopics_) {
            bool gone = false;
            for (const auto& t : topics)
                if (s.topic == t) gone = true;
            if (!gone) kept.push_back(s);
        }
        // The entries leave the list before the delegate hears of it, so a delegate that
        // subscribes to the topic again gets a fresh request instead of being skipped as
        // acknowledged.
        subscribedTopics_ = std::move(kept);
    });
    if (auto d = delegate())
        for (const auto& t : topics) d->mqttDidUnsubscribe(*this, t, std::nullopt);
}

void KQMQTTManager::onMessage(const std::string& topic, const std::vector<uint8_t>& payload) {
    std::string bytes(payload.begin(), payload.end());
    std::string failure;
    // Both kinds of message come over the same session and are told apart only by which decoder
    // accepts the bytes. This one goes first, so a payload that both would accept counts as a
    // drive message.
    auto message = KQMqttMessage::decode(bytes, &failure);
    if (message) {
        if (auto d = delegate()) d->mqttDidReceive(*this, std::move(*message), topic);
        return;
    }
    std::string noticeFailure;
    auto notice = KQMqttNoticeMessage::decode(bytes, &noticeFailure);
    if (notice) {
        if (auto d = delegate()) d->mqttDidReceiveNotice(*this, *notice, topic);
        return;
    }
    // Reached when neither decoder accepts the payload. It is logged and dropped, and the delegate
    // is not told.
    KQLogError(kKQLogCategoryMqttMessage, "mqtt mapping error: " + noticeFailure);
}
