/*
 * Runs the push connection that completes a sign-in and keeps it alive afterwards. A login arrives
 * in processMqttLogin, connectMqtt builds a client, and the client's events return through the
 * delegate methods to the manager's queue, where they finish the login or schedule a reconnection.
 * generation_ marks the login that a delayed reconnection belongs to, and isCurrent drops events
 * of a replaced client. stateMutex_ guards the fields; where manager().lock() is needed too, it is
 * taken first. The topic map remembers which server path a subscribed topic stands for.
 */
#include "app/push/KQLoginManager+MQTT.h"

#include <atomic>
#include <set>

#include "app/core/KQDevice.h"
#include "app/core/KQPreferences.h"
#include "app/core/TimingSetting.h"
#include "app/shared/core/AppHooks.h"
#include "app/log/KQLog.h"
#include "app/logging/KQLogRecord.h"
#include "app/facade/KQServerDataModel.h"
#include "app/push/KQMqttTopicCommit.h"
#include "app/push/KQServerNotifyAdapter.h"
#include "app/push/PushPath.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/transport/KQAPIFactory.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/KQResourceConfig.h"
#include "app/session/KQLoginListDocument.h"
#include "platform/kivo/KivoLogger.h"

namespace {

// Read by the wiring test without making the push session.
std::atomic<bool> gReachabilityGiven{false};
// Registered during static initialisation. The lambda reads the flag when it is called, so a
// source given later is still seen.
const bool gReachabilityRegistered = AppHooks::add("push reachability", [] { return gReachabilityGiven.load(); });

KQLoginManagerMQTT::Timing timing() {
    // A default-constructed Timing supplies the values used when a setting is absent.
    const KQLoginManagerMQTT::Timing fallback;
    return {timingSetting(KQLoginManagerMQTT::kConnectGuardKey, fallback.connectGuard, 0),
            timingSetting(KQLoginManagerMQTT::kRetryUnitKey, fallback.retryUnit, 0)};
}

// Callers add "resultCode" themselves where they report one, since its value depends on the step
// that failed.
platform::UserInfo errorInfo(const platform::Error& error) {
    return {{"error", error.description()}, {"errorDomain", error.domain()}, {"errorCode", error.code()}};
}

// Broker host and port: a port in the host setting overrides the environment's; TLS unless
// the setting names a plain scheme.
struct BrokerAddress {
    std::string host;
    uint16_t port;
    bool tls;
};
BrokerAddress brokerAddress() {
    auto env = KQDomainConfig::domainPrefix();
    std::string hostPort = KQAPIFactory::mqttServerHost(env);
    auto port = static_cast<uint16_t>(KQAPIFactory::mqttServerPort(env));
    bool tls = KQAPIFactory::mqttServerIsSecure(env);
    size_t colon = hostPort.rfind(':');
    // A colon inside brackets belongs to an IPv6 address: "[::1]" stays whole, while "[::1]:1884"
    // splits into "[::1]" and 1884.
    if (colon != std::string::npos && hostPort.find(']', colon) == std::string::npos) {
        try {
            // std::stoi throws on text without a number and on overflow. In those cases, and for 0
            // or 70000, the environment's port stays, but the suffix is still cut from the host.
            int p = std::stoi(hostPort.substr(colon + 1));
            if (p > 0 && p < 65536) port = static_cast<uint16_t>(p);
        } catch (const std::exception&) {
        }
        hostPort = hostPort.substr(0, colon);
    }
    return {hostPort, port, tls};
}

// An empty string counts as missing, so callers need not test for both.
bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

}  // namespace

std::shared_ptr<KQLoginManagerMQTT> KQLoginManagerMQTT::shared() {
    // Held by a shared_ptr from the start because the methods below call shared_from_this, which
    // needs an existing owner.
    static std::shared_ptr<KQLoginManagerMQTT> instance(new KQLoginManagerMQTT());
    return instance;
}

// Makes this object the login manager's push channel and gives the sync controller a way to commit
// folder topics without knowing about the push session. The committer captures nothing; it works
// through KQMqttTopicCommit.
void KQLoginManagerMQTT::install() {
    KQLoginManager::defaultManager().setPushChannel(shared());
    KQCoreSyncController::sharedInstance().setTopicCommitter(
        [](const std::vector<KQCoreSyncController::FolderTopic>& folders) {
            std::vector<KQDriveTopic> topics;
            for (const auto& folder : folders) {
                // A topic refused here is also missing from the list given to
                // unSubscribeUnusedTopics, so it does not count as in use.
                if (!push_path::isSubscribableTopic(folder.topic)) continue;
                KQDriveTopic topic;
                topic.setTopic(folder.topic);
                topic.setTpath(folder.tpath);
                topic.setSyncType(folder.syncType);
                topic.setTopicType(KQDriveTopic::kFolderTopic);
                topics.push_back(std::move(topic));
            }
            KQMqttTopicCommit::unSubscribeUnusedTopics(topics);
            KQMqttTopicCommit::subscribeBySyncList(topics);
        });
}

std::string KQLoginManagerMQTT::currentUserId() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return currentUserId_;
}
std::string KQLoginManagerMQTT::noticeTopic() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return noticeTopic_;
}
bool KQLoginManagerMQTT::reConnetMqttFlag() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return reConnetMqttFlag_;
}
// Returns a shared reference, so a caller can go on using the client without the lock even if
// connectMqtt replaces it meanwhile.
std::shared_ptr<KQMQTTManager> KQLoginManagerMQTT::mqttManager() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return mqttManager_;
}
void KQLoginManagerMQTT::setReachabilitySource(std::shared_ptr<const platform::ReachabilitySource> source) {
    gReachabilityGiven = source != nullptr;
    std::lock_guard<std::mutex> lock(stateMutex_);
    reachability_ = std::move(source);
}
// The source is copied under the lock and asked outside it, so a slow answer does not block the
// other users of stateMutex_. Without a source the system monitor answers.
bool KQLoginManagerMQTT::reachable() {
    std::shared_ptr<const platform::ReachabilitySource> source;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        source = reachability_;
    }
    return source ? source->isReachable() : platform::ReachabilityMonitor::isReachableNow();
}
// Compares identity, not client ids. Events are queued, so one may be handled after its client has
// been replaced, and it must not touch the new connection's state.
bool KQLoginManagerMQTT::isCurrent(const KQMQTTManager& mqtt) const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return mqttManager_.get() == &mqtt;
}

std::optional<std::string> KQLoginManagerMQTT::mqttclientKey() {
    auto m = mqttManager();
    if (!m) return std::nullopt;
    return m->mqttClientKey();
}

// Starts a push login from a clean state. Raising generation_ makes reconnections still pending
// from the previous login end without effect, and clearing finishedPosted_ lets the finished
// notification go out once for this login. The connection itself is made later on the manager's
// queue, after either the kick-out or the login list has answered.
void KQLoginManagerMQTT::processMqttLogin(const KQLogin& login) {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        currentUserId_ = login.userIDNo.value_or("");
        reConnetMqttFlag_ = false;
        firstAccepted_ = false;
        finishedPosted_ = false;
        reconnectAttempts_ = 0;
        ++generation_;
    }
    auto self = shared_from_this();
    if (KQPreferences::isAutoKickOutEnabled()) {
        // The push login goes on only once the other clients are signed out.
        manager().kickOutAll([self, login](const std::optional<platform::Error>& error) {
            if (error) {
                auto info = errorInfo(*error);
                info["resultCode"] = int64_t(0);
                KQLoginManager::postOnMain(KQLoginManager::kLoginDidFailedNotification, info);
                return;
            }
            // The answer moves to the manager's queue, where connection attempts and connection
            // events run.
            self->manager().queue()->async([self, login] { self->connectMqtt(login.userIDNo, login.cookie); });
        });
        return;
    }
    manager().loginListIngnoreSelf(
        true,
        [self, login](const std::vector<LoginEntry>& list) {
            self->manager().queue()->async([self, login, list] {
                // With two entries the connection starts at once; with three the user is shown the
                // list first.
                if (list.size() < 3)
                    self->connectMqtt(login.userIDNo, login.cookie);
                else
                    self->showMultiLoginPage(list);
            });
        },
        [](const std::optional<platform::Error>& error) {
            KQLOG_ERROR(kKQLogCategoryLogin, "get loginlist failed, proceed mqtt login: {}",
                        error ? error->description() : "(null)");
            // A failure without an error object gets a substitute, so the notification carries the
            // same keys as the other failures.
            if (!error) {
                platform::Error unknown("unknown error", -1);
                auto info = errorInfo(unknown);
                info["resultCode"] = int64_t(-1);
                KQLoginManager::postOnMain(KQLoginManager::kLoginDidFailedNotification, info);
            } else if (error->code() != 5202) {
                KQLoginManager::postOnMain(KQLoginManager::kLoginDidFailedNotification, errorInfo(*error));
            }
        });
}

// Asks the user on the main queue and returns to the manager's queue to connect. The credentials
// are read from the login info before the page opens and travel with the callback. Declining ends
// the sign-in with a failure notification that carries no details.
void KQLoginManagerMQTT::showMultiLoginPage(const std::vector<LoginEntry>& list) {
    auto info = manager().loginInfo();
    std::optional<std::string> userId, cookie;
    if (auto it = info.find("userId"); it != info.end()) userId = it->second.asString();
    if (auto it = info.find("cookie"); it != info.end()) cookie = it->second.asString();
    auto self = shared_from_this();
    platform::Queue::main()->async([self, list, userId, cookie] {
        KQLoginListDocument::showLoginList(list, [self, userId, cookie](bool ok) {
            if (!ok) {
                KQLoginManager::postOnMain(KQLoginManager::kLoginDidFailedNotification);
                return;
            }
            self->manager().queue()->async([self, userId, cookie] {
                {
                    std::lock_guard<std::mutex> lock(self->stateMutex_);
                    // Cleared so that handleConnected takes the accepted connection for a first
                    // login and calls finishMqttLogin.
                    self->reConnetMqttFlag_ = false;
                }
                self->connectMqtt(userId, cookie);
            });
        });
    });
}

// Makes a new client and starts connecting; Started means only that the attempt is under way, and
// its outcome arrives through mqttDidConnect. InvalidParameters and ConfigFailed have already
// posted the login failure when they return, while Guarded has posted nothing and leaves the next
// step to the caller.
KQLoginManagerMQTT::ConnectResult KQLoginManagerMQTT::connectMqtt(const std::optional<std::string>& userId,
                                                                  const std::optional<std::string>& password) {
    auto now = std::chrono::steady_clock::now();
    auto last = manager().connectMqttDate();
    // With a guard of 5 s, a call 2 s after the last attempt is turned away. It does not move the
    // stored time, so repeated calls cannot extend the guard.
    if (last && now - *last < timing().connectGuard) {
        KQLogError(kKQLogCategoryLogin, "trigger mqtt login protection!");
        return ConnectResult::Guarded;
    }
    // Stamped before the parameters are checked, so an attempt that fails on them also starts the
    // guard period.
    manager().setConnectMqttDate(now);
    if (!present(userId) || !present(password)) {
        std::string why = "userId: " + userId.value_or("(null)") +
                          (present(password) ? "" : ", the cookie is missing") +
                          (present(userId) ? "" : ", the user id is missing");
        KQLOG_INFO(kKQLogCategoryLogin, "connectmqtt parameters error:{}", why);
        mqttLoginFailed(platform::Error("invaild parameter. userid or cookie", kInvalidParameterCode,
                                        {{platform::Error::kDescriptionKey, why}}),
                        kInvalidParameterCode);
        return ConnectResult::InvalidParameters;
    }
    auto address = brokerAddress();
    std::string ip = manager().currentIPAddress();
    KQMqttClientConfig config(userId, password, ip, KQMqttClientType::sync, KQMqttEnvironment::second, address.host,
                              address.port, address.tls);
    auto deployment = KQDomainConfig::readDeploymentFile();
    // Without a string entry for the CA file the configuration keeps its own default.
    if (auto ca = deployment.find(kBrokerCAFileKey); ca != deployment.end() && ca->second.isString())
        config.setCaFile(*ca->second.asString());
    auto username = KQMQTTManager::makeUsernameWith(1, userId, password);
    std::string key = KQMQTTManager::makeClientKey();
    auto clientId = KQMQTTManager::makeClientIdWith(KQMqttClientType::sync, key, ip);
    if (!username || !clientId) {
        KQLogError(kKQLogCategoryMqttMessage, "config failed");
        // Sign-in must not wait for a connection that is never tried.
        mqttLoginFailed(platform::Error("config failed", kConnectErrorCode,
                                        {{platform::Error::kDescriptionKey,
                                          !username ? "no region cookie" : "no current IP address"}}),
                        kConnectErrorCode);
        return ConnectResult::ConfigFailed;
    }
    auto mqtt = KQMQTTManager::make(username, clientId, key, true, "", config);
    std::shared_ptr<KQMQTTManager> previous;
    {
        // The new client becomes current in the same step that takes the old one out, so from here
        // isCurrent rejects the old one's events. The old client is released after the lock, which
        // keeps its teardown out of the locked section.
        std::lock_guard<std::mutex> lock(stateMutex_);
        previous = std::move(mqttManager_);
        mqttManager_ = mqtt;
    }
    previous.reset();  // disconnects its own connection
    // The delegate is set before connecting, otherwise an early result could find nobody to report
    // to.
    mqtt->setDelegate(shared_from_this());
    mqtt->connect();
    return ConnectResult::Started;
}

void KQLoginManagerMQTT::mqttLoginFailed(const platform::Error& error, int64_t errorCode) {
    KQLOG_ERROR(kKQLogCategoryLogin, "mqttLoginFailed: {}", error.description());
    auto info = errorInfo(error);
    info["resultCode"] = errorCode;
    KQLoginManager::postOnMain(KQLoginManager::kLoginDidFailedNotification, info);
}

// Completes a first login once the broker has accepted it. The user details are requested first
// because the topics are built from the user record; if that request fails, the channel is closed
// and no finished notification is posted.
void KQLoginManagerMQTT::finishMqttLogin() {
    if (!manager().requestUserDetailInfo()) {
        closeMqtt();
        return;
    }
    subscribeNecessaryTopic();
    KQLOG_INFO(kKQLogCategoryLogin, "MQTT Login Success");
    bool post;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Tested and set under one lock, so a second accepted connection of the same login does
        // not announce it again. processMqttLogin resets the flag.
        post = !finishedPosted_;
        finishedPosted_ = true;
    }
    if (post) KQLoginManager::postOnMain(KQLoginManager::kLoginDidFinishedNotification, manager().loginInfo());
}

// Subscribes the topics that depend on the user and not on synced folders: the user id, which
// stands for the path "/", the domain id with its notice topic, and the tenant id. Domain id "42"
// gives the notice topic "drive.mac.did.42". Ids that are missing or empty are left out, and
// without a user record nothing is subscribed.
void KQLoginManagerMQTT::subscribeNecessaryTopic() {
    auto user = manager().userInfo();
    if (!user) return;
    std::vector<KQDriveTopic> topics;
    auto add = [&](const std::optional<std::string>& text, std::optional<std::string> tpath) {
        if (!present(text)) return;
        KQDriveTopic t;
        t.setTopic(text);
        if (tpath) t.setTpath(tpath);
        t.setSyncType(0);
        t.setTopicType(KQDriveTopic::kSessionTopic);
        topics.push_back(t);
    };
    add(user->userIDNo, std::string("/"));
    std::string notice;
    if (present(user->domainID)) {
        notice = std::string("drive.mac.did.") + *user->domainID;
        add(user->domainID, std::nullopt);
        add(notice, std::nullopt);
    }
    add(user->tenantID, std::nullopt);
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Without a domain id this stores an empty string, which clears the notice topic of an
        // earlier login.
        noticeTopic_ = notice;
    }
    subscribeTopics(topics);
}

// Shuts the channel down and forgets the user and the topics. mqttManager_ keeps the disconnected
// client until connectMqtt replaces it.
void KQLoginManagerMQTT::closeMqtt() {
    std::lock_guard<std::recursive_mutex> lock(manager().lock());
    KQLOG_INFO(kKQLogCategoryLogin, "close mqtt session");
    std::shared_ptr<KQMQTTManager> mqtt;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        mqtt = mqttManager_;
        ++generation_;  // pending reconnections end here
        currentUserId_.clear();
        noticeTopic_.clear();
        topicMaps_.clear();
    }
    if (mqtt) {
        // The delegate goes first, so this deliberate disconnect is not reported back as a drop
        // and does not schedule a reconnection.
        mqtt->setDelegate(nullptr);
        mqtt->disconnect();
    }
}

// Topic map.

void KQLoginManagerMQTT::subscribeTopics(const std::optional<std::vector<KQDriveTopic>>& topics) {
    if (!topics) return;
    std::vector<std::string> texts;
    {
        std::lock_guard<std::recursive_mutex> lock(manager().lock());
        for (const auto& t : *topics)
            if (t.topic()) texts.push_back(*t.topic());
        KQLOG_INFO(kKQLogCategoryLogin, "topic list: {}", fmt::join(texts, ", "));
        if (texts.empty()) return;
        std::lock_guard<std::mutex> state(stateMutex_);
        // The map is filled before the request is sent, because a refused subscription is answered
        // in mqttDidSubscribe by removing the entry; the other order could leave a refused topic
        // in the map. The client is called after both locks are released.
        for (const auto& t : *topics)
            if (t.topic()) topicMaps_[*t.topic()] = t;
    }
    if (auto m = mqttManager()) m->subscribeWithTopics(texts);
}

// Records the topic first and then asks the client, as subscribeTopics does. Without a client the
// entry is still recorded, but no request goes out.
void KQLoginManagerMQTT::subscribeTopic(const KQDriveTopic& topic) {
    if (!topic.topic()) return;
    {
        std::lock_guard<std::recursive_mutex> lock(manager().lock());
        std::lock_guard<std::mutex> state(stateMutex_);
        topicMaps_[*topic.topic()] = topic;
    }
    if (auto m = mqttManager()) m->subscribeWithTopic(*topic.topic(), KQMqttQosLevel::atLeastOnce);
}

// Sends one request per group and skips empty groups. The entries leave the map without waiting
// for the broker's answer, and also when there is no client.
void KQLoginManagerMQTT::unsubscribeTopics(const std::vector<std::vector<std::string>>& groups) {
    for (const auto& group : groups) {
        if (group.empty()) continue;
        if (auto m = mqttManager()) m->unsubscribeWithTopics(group);
        std::lock_guard<std::recursive_mutex> lock(manager().lock());
        std::lock_guard<std::mutex> state(stateMutex_);
        for (const auto& t : group) topicMaps_.erase(t);
    }
}

void KQLoginManagerMQTT::unsubscribeTopic(const std::string& topic) { unsubscribeTopics({{topic}}); }

// The names are collected and the map is emptied under the same lock, so a topic added meanwhile
// is either in the request or still in the map, never lost between the two.
void KQLoginManagerMQTT::unsubscribeAllTopics() {
    std::vector<std::string> all;
    {
        std::lock_guard<std::recursive_mutex> lock(manager().lock());
        std::lock_guard<std::mutex> state(stateMutex_);
        for (const auto& [t, _] : topicMaps_) all.push_back(t);
        topicMaps_.clear();
    }
    if (!all.empty())
        if (auto m = mqttManager()) m->unsubscribeWithTopics(all);
}

// Changes the path of a topic already in the map, for instance after its folder has moved; an
// unknown key adds nothing.
void KQLoginManagerMQTT::updateTopicPath(const std::string& path, const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(manager().lock());
    std::lock_guard<std::mutex> state(stateMutex_);
    auto it = topicMaps_.find(key);
    if (it != topicMaps_.end()) it->second.setTpath(path);
}

void KQLoginManagerMQTT::updateTopicInfoDetail(const KQDriveTopic& topic) {
    // Only the path is carried over; the stored sync type and topic type stay as they were.
    if (topic.topic()) updateTopicPath(topic.tpath(), *topic.topic());
}

// Returns a copy, so the result stays valid after the entry is changed or erased.
std::optional<KQDriveTopic> KQLoginManagerMQTT::getTopicInfo(const std::string& topic) {
    std::lock_guard<std::recursive_mutex> lock(manager().lock());
    std::lock_guard<std::mutex> state(stateMutex_);
    auto it = topicMaps_.find(topic);
    if (it == topicMaps_.end()) return std::nullopt;
    return it->second;
}

bool KQLoginManagerMQTT::isTopicSubscribed(const std::optional<std::string>& topic) {
    return topic && getTopicInfo(*topic).has_value();
}

// A snapshot: changing it does not affect the subscriptions.
std::map<std::string, KQDriveTopic> KQLoginManagerMQTT::topicMaps() {
    std::lock_guard<std::recursive_mutex> lock(manager().lock());
    std::lock_guard<std::mutex> state(stateMutex_);
    return topicMaps_;
}

// Connection events: handled on the session's queue, in order.

void KQLoginManagerMQTT::mqttDidConnect(KQMQTTManager& mqtt, const std::optional<platform::Error>& error) {
    auto self = shared_from_this();
    // The queued work holds its own reference, so the client is still alive when the event is
    // handled, even if it has been replaced by then.
    auto ref = mqtt.shared_from_this();
    manager().queue()->async([self, ref, error] { self->handleConnected(ref, error); });
}

void KQLoginManagerMQTT::mqttDidDisconnect(KQMQTTManager& mqtt, const std::optional<platform::Error>& error) {
    auto self = shared_from_this();
    auto ref = mqtt.shared_from_this();
    manager().queue()->async([self, ref, error] { self->handleDisconnected(ref, error); });
}

// Handles the outcome of one connection attempt. A refusal always posts the login failure and may
// also schedule another attempt. An acceptance either restores the channel after a drop or
// completes the first login, depending on the flag that attemptReconnect set.
void KQLoginManagerMQTT::handleConnected(const std::shared_ptr<KQMQTTManager>& mqtt,
                                         const std::optional<platform::Error>& error) {
    if (!isCurrent(*mqtt)) return;
    if (error) {
        KQLOG_ERROR(kKQLogCategoryLogin, "mqtt disconnected with clientId: {}, error: {}", mqtt->clientId(),
                    error->description());
        mqttLoginFailed(*error, kConnectErrorCode);
        // A broker that refused for a bad user name or password, or no authorisation, is not
        // asked again; the other refusals are retried like a drop.
        bool refused = error->domain() == platform::MqttError::kDomain && error->code() >= 1 && error->code() <= 5;
        // Code 3 therefore schedules another attempt, while code 5 ends with the failure
        // notification. For errors outside the refusal codes nothing is scheduled from here.
        if (refused && error->code() <= 3) {
            uint64_t generation;
            {
                std::lock_guard<std::mutex> lock(stateMutex_);
                generation = generation_;
            }
            scheduleReconnect(generation, error->description());
        }
        return;
    }
    if (auto logger = KQLogRecord::shared().logger()) logger->addAttribute("C_MQTTClientID", mqtt->clientId());
    KQLOG_INFO(kKQLogCategoryLogin, "mqtt connected with clientId: {}", mqtt->clientId());
    bool reconnect;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Read before the branches below and cleared after them, so the flag describes this one
        // connection. Resetting the attempt counter gives the next drop the full number of retries
        // again.
        reconnect = reConnetMqttFlag_;
        firstAccepted_ = true;
        reconnectAttempts_ = 0;
    }
    if (reconnect) {
        KQLOG_WARN(kKQLogCategoryLogin, "Mqtt reConnect Success: {}", "not start sync operation");
        // connectMqtt made a new client, so the session topics and the folder topics are both
        // subscribed again before the missed changes are fetched.
        subscribeNecessaryTopic();
        KQCoreSyncController::sharedInstance().commitTopicsBy(KQSyncDataBaseMgr::getSyncSettingList());
        catchUpChanges();
    } else {
        finishMqttLogin();
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    reConnetMqttFlag_ = false;
}

// What changed on the server while the channel was down reaches the engine as push notices
// would have: one change-list request per synced root since the last sync, and a folder job for
// every folder it names, on the queue drive changes are converted on.
void KQLoginManagerMQTT::catchUpChanges() {
    auto self = shared_from_this();
    resourceQueue()->async([self] {
        auto db = KQSyncDataBaseMgr::shareManager().getDBMgr();
        auto last = db ? db->getLastSyncTime() : std::nullopt;
        auto rows = KQSyncDataBaseMgr::getSyncSettingList();
        if (!last || !rows) return;  // no sync yet: the first pass brings everything
        std::string user = self->manager().userInfo() ? self->manager().userInfo()->userIDNo.value_or("") : "";
        // Seconds become milliseconds: 1700000000.5 gives 1700000000500.
        const auto base = static_cast<int64_t>(last->timeIntervalSince1970() * 1000.0);
        std::set<std::string> asked, folders;
        for (const auto& row : *rows) {
            if (!row.isDir()) continue;  // a file synced alone is brought by the next pass
            // Personal rows share the key "root", so several of them cost one request. For the
            // others a repeated resource key is skipped by the failed insert, and an empty key
            // cannot be asked for.
            const bool personal = row.syncInfoType() == kKQSyncTargetPersonal;
            std::string key = personal ? "root" : row.resourceKey().value_or("");
            if (key.empty() || !asked.insert(key).second) continue;
            int64_t basetime = base;
            platform::Error error;
            auto list = KQServerDataModel::getUpdateListV2(
                key, KQResourceConfig::resourceLocationForPath(row.serverPath().value_or("")), basetime, &error);
            // One unreadable root is logged and passed over, so the changes of the remaining roots
            // still arrive.
            if (!list) {
                KQLOG_ERROR(kKQLogCategoryMqttMessage, "changes after the reconnection not read for {}: {}",
                            row.serverPath().value_or(""), error.description());
                continue;
            }
            // Entries without a text resource key are ignored. The set merges folders named by
            // more than one root, so each gets one job request.
            for (const auto& entry : *list)
                if (auto changed = entry.find("resourceKey"); changed != entry.end() && changed->is_string())
                    folders.insert(changed->get<std::string>());
        }
        KQLOG_INFO(kKQLogCategoryMqttMessage, "changes after the reconnection: {} folders", folders.size());
        for (const auto& folder : folders)
            KQServerNotifyAdapter::getMqttMessageJobByResourcekey(folder, [user](const std::shared_ptr<KQJobInfo>& job) {
                if (!job) return;
                job->setOwnerid(user);
                KQCoreSyncController::sharedInstance().addJobToSyncEngine(job);
            });
    });
}

// A drop is retried whether or not it carries an error; the text is only used for logging.
void KQLoginManagerMQTT::handleDisconnected(const std::shared_ptr<KQMQTTManager>& mqtt,
                                            const std::optional<platform::Error>& error) {
    if (!isCurrent(*mqtt)) return;
    std::string why = error ? error->description() : "(null)";
    KQLOG_WARN(kKQLogCategoryLogin, "mqtt disconnected with error: {}", why);
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        generation = generation_;
    }
    scheduleReconnect(generation, why);
}

// Counts one attempt and queues it, or gives up when the client's retry setting is used up. The
// wait grows with the attempt number: with a retry unit of 1 s and a step of 2, the delays are 0,
// 2 and 4 s. Without a client the default retry setting applies.
void KQLoginManagerMQTT::scheduleReconnect(uint64_t generation, const std::string& why) {
    auto retry = KQMQTTManager::RetrySetting{};
    if (auto m = mqttManager()) retry = m->retrySetting();
    unsigned attempt;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // A login or a close since the caller read the number makes this request stale, and it
        // ends without using up an attempt.
        if (generation != generation_) return;
        attempt = reconnectAttempts_++;
    }
    // With a maximum of 3, the attempts numbered 0, 1 and 2 are made and the fourth request gives
    // up.
    if (!retry.retry || attempt >= retry.maxCount) {
        giveUpReconnecting();
        return;
    }
    // The first reconnection goes at once; later ones wait the setting's growing steps.
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(timing().retryUnit * (retry.step * attempt));
    auto self = shared_from_this();
    manager().queue()->after(delay, [self, generation, why] { self->attemptReconnect(generation, why); });
}

// Runs after a delay, so everything is checked afresh: the generation, the signed-in user and the
// network. Waiting for the network or for the connect guard comes back here directly and does not
// count as another attempt.
void KQLoginManagerMQTT::attemptReconnect(uint64_t generation, const std::string& why) {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (generation != generation_) return;
    }
    auto user = manager().userInfo();
    if (!user) return;  // signed out: the channel stays down until the next push login
    if (!reachable()) {
        waitForNetwork(generation, why);
        return;
    }
    KQLogInfo(kKQLogCategoryLogin, "reconnect mqtt after receiving error: " + why);
    {
        // Only a channel that was accepted once reconnects; otherwise this is still the first login.
        std::lock_guard<std::mutex> lock(stateMutex_);
        reConnetMqttFlag_ = firstAccepted_;
    }
    auto result = connectMqtt(user->userIDNo, user->cookie);
    // Guarded is the one result that produces neither a notification nor a client event, so
    // without this the reconnection would stop here. After a full guard period the stored time is
    // old enough, unless another attempt was made meanwhile.
    if (result == ConnectResult::Guarded) {
        auto self = shared_from_this();
        manager().queue()->after(timing().connectGuard,
                                 [self, generation, why] { self->attemptReconnect(generation, why); });
    }
}

void KQLoginManagerMQTT::waitForNetwork(uint64_t generation, const std::string& why) {
    // Polled at the retry unit; the attempt goes out as soon as the network answers again.
    auto self = shared_from_this();
    // The same generation is passed on, so a sign-out or a new login also ends the polling.
    manager().queue()->after(timing().retryUnit, [self, generation, why] { self->attemptReconnect(generation, why); });
}

// Reports the exhausted retries as a login failure. The attempt counter is left as it is; it
// returns to zero with the next push login or accepted connection.
void KQLoginManagerMQTT::giveUpReconnecting() {
    KQLogError(kKQLogCategoryLogin, "mqtt reconnection given up");
    mqttLoginFailed(platform::Error("mqtt reconnection failed", kConnectErrorCode,
                                    {{platform::Error::kDescriptionKey, "the push broker did not answer"}}),
                    kConnectErrorCode);
}

void KQLoginManagerMQTT::mqttDidSubscribe(KQMQTTManager&, const std::string& topic,
                                          const std::optional<platform::Error>& error) {
    if (!error) return;
    KQLOG_ERROR(kKQLogCategoryLogin, "mqtt subscribe topic failed! topic: {}, error: {}", topic, error->description());
    std::lock_guard<std::recursive_mutex> lock(manager().lock());
    std::lock_guard<std::mutex> state(stateMutex_);
    // A refused topic leaves the map, so isTopicSubscribed stops reporting it.
    topicMaps_.erase(topic);
}

void KQLoginManagerMQTT::mqttDidUnsubscribe(KQMQTTManager&, const std::string& topic,
                                            const std::optional<platform::Error>& error) {
    if (!error) return;
    // Nothing to undo: unsubscribeTopics and unsubscribeAllTopics drop their entries without
    // waiting for this answer.
    KQLOG_ERROR(kKQLogCategoryLogin, "mqtt unsubscribe failed! topic: {}, error: {}", topic, error->description());
}
