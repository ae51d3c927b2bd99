#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/DriveModel.h"
#include "emulator/PushPublisher.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace emulator {

// The local stand-in of the service: one listener per host kind on 127.0.0.1, a drive model,
// sessions, fault injection, a request log and the test control interface.
class EmulatorServer {
public:
    struct Options {
        int port = 0;  // first port; the host kinds take consecutive ports; 0 picks free ones
        std::string brokerUri;
        // "user:password" of the broker's dynamic-security admin: each session then gets the
        // broker account "plexo.<region>.<idNo>" with the session cookie OXA_ZKG as password.
        std::string brokerAdmin;
        std::filesystem::path dataDir;  // content files; a private temporary folder when empty
        std::filesystem::path deploymentFile;  // written at start with this emulator's host table
        size_t requestLogSize = 5000;          // requests the request log keeps, the latest
    };

    explicit EmulatorServer(Options options);
    ~EmulatorServer();
    EmulatorServer(const EmulatorServer&) = delete;
    EmulatorServer& operator=(const EmulatorServer&) = delete;

    bool start(std::string* error);
    void stop();
    json hostTable() const;
    // A deployment file (XML property list) whose "Hosts" table names this emulator's hosts
    // under the client's role names.
    std::string deploymentPlist() const;

    // Host kinds, in port order.
    static const std::vector<std::string>& hostKinds();

private:
    struct Session {
        std::string id;
        std::string user;
        std::string qevSes, plexoSes;
        std::string oxaZkg;  // the authentication session token
        int64_t expiresMs = 0;
        int64_t loginMs = 0;
        std::string clientKey;
        std::string ip;
        bool rotate = false;  // the next drive answer renews PLEXO_SES
    };
    struct Fault {
        std::string host, method, path;
        long remaining = 1;
        long skip = 0;  // matching requests let through before the fault applies
        int status = 0;
        json code;
        std::string restName, message, body;
        int delayMs = 0;
        std::string action;  // "", drop, truncate, malformed
    };
    struct PartInfo {
        int64_t no = 0, start = 0, size = 0;
        bool received = false;
    };
    struct Upload {
        std::string id, user, parentKey, name, fileId, clientKey;
        int64_t declaredSize = 0, modifiedMs = 0;
        bool overwrite = true;
        std::string parallelKey;
        int64_t contentLength = 0;
        std::vector<PartInfo> parts;
        std::filesystem::path partFile;
    };
    enum class Family { Service, Rest, Plain };

    struct Host {
        std::string kind;
        int port = 0;
        std::unique_ptr<httplib::Server> server;
        std::thread thread;
    };

    static const std::vector<std::pair<std::string, std::string>>& deploymentRoles();
    // "" when the data folder is usable, else why not.
    std::string prepareDataDir() const;
    bool writeDeploymentFile(std::string* error) const;
    void setupHost(Host& host);
    void routeApi(httplib::Server& s);
    void routeFile(httplib::Server& s);
    void routeStorage(httplib::Server& s);
    void routeAuth(httplib::Server& s);
    void routeAdmin(httplib::Server& s);
    void routeNotice(httplib::Server& s);
    void routeStatistics(httplib::Server& s);
    void routeDocViewer(httplib::Server& s);
    void routeCollector(httplib::Server& s);
    void routeLogStorage(httplib::Server& s);
    void routeWeb(httplib::Server& s);
    void routeControl(httplib::Server& s);

    void service(const httplib::Request& req, httplib::Response& res);
    void rest(const httplib::Request& req, httplib::Response& res);
    void classicFile(const httplib::Request& req, httplib::Response& res);
    json serviceCall(const User& user, const std::string& op, std::optional<int64_t> rl,
                     const httplib::Request& req, httplib::Response& res, bool& raw);
    json restCall(const User& user, const std::vector<std::string>& parts, std::optional<int64_t> rl,
                  const httplib::Request& req, httplib::Response& res);
    json controlAct(const json& body);
    json startUpload(const User& user, const std::string& parentKey, const std::string& name, int64_t size,
                     int64_t modifiedMs, bool overwrite, const std::string& clientKey);
    // The item's content, with ranges as HTTP asks (If-Range: a range only while the
    // validator names the current version).
    void serveContent(const Item& item, const httplib::Request& req, httplib::Response& res);

    // Sessions.
    // A copy: the stored session changes under sessionMu_ (refresh, expiry, reset).
    Session signIn(const User& user, int64_t ttlSeconds, const std::string& clientKey, const std::string& ip);
    json cookieSet(const Session& s) const;
    // Makes (or renews) the user's broker account for the session, reading only its own topics.
    void grantBrokerAccount(const User& user, const std::string& password);
    // Lets one session's token in at the broker (or no longer).
    void grantBrokerSession(const std::string& name, const std::string& password, bool grant);
    // Answers the signed-in user of the request, or fills res with the session answer and answers
    // nothing.
    std::optional<User> authenticate(const httplib::Request& req, httplib::Response& res);
    std::string clientKey(const httplib::Request& req) const;

    // Faults and the request log.
    httplib::Server* serverFor(const std::string& kind);
    bool applyFault(const std::string& host, const httplib::Request& req, httplib::Response& res);
    void record(const std::string& host, const httplib::Request& req, const httplib::Response& res);
    void publishOutbox();

    void sendJson(httplib::Response& res, const json& body, int status = 200);
    void sendError(httplib::Response& res, Family family, const ApiError& e);
    void guarded(httplib::Response& res, Family family, const std::function<void()>& fn);

    Options options_;
    std::filesystem::path dataDir_;
    bool ownDataDir_ = false;
    std::string dataError_;
    std::unique_ptr<DriveModel> model_;
    std::unique_ptr<PushPublisher> push_;
    std::vector<Host> hosts_;
    std::map<std::string, int> ports_;

    std::mutex sessionMu_;
    std::map<std::string, Session> sessions_;           // by session id
    std::map<std::string, std::string> cookieIndex_;    // cookie value -> session id
    std::atomic<int64_t> sessionTtl_{8 * 3600};
    // Login service state (under sessionMu_): services per domain id ("default" for the
    // others), the device-identity key and how it is served, the domain-check verdicts.
    json subServices_;
    std::string deviceKey_;
    std::string deviceKeyMode_;  // "", "short", "badUsage", "badBase64", "fail"
    json domainVerdicts_;
    json aclVerdicts_;  // user id number -> {checkResult?, domainAclYn?}
    // Browser sign-on (under sessionMu_): one attempt per one-time code, the key shared with
    // the client that signs the callback's key value, and the scheme of the client's callback.
    struct SsoAttempt {
        std::string user;
        std::string keyValue;
        std::string nonce;
        bool used = false;
    };
    std::map<std::string, SsoAttempt> ssoAttempts_;
    std::string ssoSigningKey_;
    std::string ssoCallbackScheme_;
    void resetLoginService();
    // The sign-in pages: the result address of a user, and the session's cookies on an answer.
    std::string resultQuery(const User& user) const;
    void setSessionCookies(httplib::Response& res, const Session& session) const;
    std::string baseUrl(const std::string& kind) const;
    // The device id of an access log opened with the current key, or "" when it does not open.
    std::string openDeviceId(const std::string& deviceId);

    std::mutex uploadMu_;
    std::map<std::string, std::shared_ptr<Upload>> uploads_;
    // Upload ids in the order of their checks; the oldest abandoned one goes first when the
    // table is full. Ids of finished uploads are swept out now and then.
    std::deque<std::string> uploadOrder_;
    static constexpr size_t kPendingUploads = 10000;
    void addUpload(const std::shared_ptr<Upload>& up);

    std::mutex faultMu_;
    std::vector<Fault> faults_;

    std::mutex logMu_;
    // Answers being written whose log entry is not there yet (the entry follows the write).
    std::condition_variable settled_;
    int unlogged_ = 0;
    std::deque<json> requests_;
    std::deque<json> pushes_;
    std::deque<json> collected_;
    std::deque<json> logUploads_;
    std::deque<json> statistics_;
    json documentFormats_;
    long seq_ = 0;
    std::atomic<bool> stopping_{false};
};

}  // namespace emulator
