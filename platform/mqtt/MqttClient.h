#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"

namespace platform {

// Errors of the MQTT client. Codes 1-5 are the broker's CONNACK refusal codes of MQTT 3.1.1.
namespace MqttError {
constexpr const char* kDomain = "PlexoMQTTErrorDomain";
constexpr int64_t UnacceptableProtocolVersion = 1;
constexpr int64_t IdentifierRejected = 2;
constexpr int64_t ServerUnavailable = 3;
constexpr int64_t BadUserNameOrPassword = 4;
constexpr int64_t NotAuthorized = 5;
// The client would not start the request (bad options or topic, already busy).
constexpr int64_t NotStarted = 100;
// The TCP or TLS connection could not be made, or no CONNACK came in time.
constexpr int64_t ConnectFailed = 101;
// An established connection ended without being asked to (socket error, keep-alive failure).
constexpr int64_t ConnectionLost = 102;
// A request that needs a connection was made without one.
constexpr int64_t NotConnected = 103;
// The broker refused or did not acknowledge a subscribe, unsubscribe or publish.
constexpr int64_t RequestFailed = 104;
// The client was disconnected while the request was outstanding.
constexpr int64_t Cancelled = 105;
}  // namespace MqttError

// An MQTT 3.1.1 client (QoS 0-2, TCP or TLS) over libmosquitto, with one I/O thread per
// connection that drives the library from its own poll(): it sleeps until the socket, a request or
// the keep-alive's next check needs it, and is the only thread that calls into the library.
//
// Every callback is delivered on the queue given at creation, in the order the events
// happened; none runs on the I/O thread. Nothing here waits without a bound:
// connect, subscribe, unsubscribe and publish only start the request; disconnect waits at most
// its time-out.
//
// Each connect() that started ends with exactly one `connected` callback (unless disconnect()
// abandons it first, which reports only `disconnected` without error). Return code 0 means
// the broker accepted the session; 1-5 are the broker's refusal codes; -1 means no CONNACK
// arrived (connection refused, unreachable host, TLS failure, time-out). A failed attempt is
// followed by one `disconnected` callback with the same error, and an accepted one by exactly
// one `disconnected` callback when the link ends, whether dropped (with an error) or closed by
// disconnect() (without one).
//
// The client reconnects never: after a drop the owner decides and calls connect() again.
// It sends a ping after a keep-alive period without traffic and closes the link when the answer
// is still missing one period later (the library counts whole seconds), so a silent broker is
// noticed within about two periods; that ending arrives as `disconnected` with
// MqttError::ConnectionLost, as does a malformed packet from the broker. A broker that crashes
// closes the socket and is noticed at once.
class MqttClient {
public:
    struct Options {
        std::string host = "127.0.0.1";
        int port = 1883;
        std::string clientId;
        // Empty user name: anonymous. The password is sent only with a user name.
        std::string userName;
        std::optional<std::string> password;
        // 0 (none) or 5 s and more: the library takes no shorter keep-alive.
        std::chrono::seconds keepAlive{60};
        bool cleanSession = true;
        std::chrono::seconds connectTimeout{30};
        // TLS ("ssl://"): the broker's certificate is checked against caFile (system store when
        // empty) and its host name when verifyPeer is on.
        bool tls = false;
        std::string caFile;
        bool verifyPeer = true;
    };

    enum class State { Disconnected, Connecting, Connected, Disconnecting };

    struct TopicRequest {
        std::string topic;
        int qos = 1;
    };
    // Granted QoS 0-2, or kSubscribeFailure when the broker refused the topic.
    static constexpr int kSubscribeFailure = 0x80;
    struct TopicResult {
        std::string topic;
        int grantedQos = kSubscribeFailure;
        bool accepted() const { return grantedQos >= 0 && grantedQos <= 2; }
    };

    struct Handlers {
        // returnCode: 0 accepted, 1-5 refused by the broker, -1 no CONNACK; error unset on 0.
        std::function<void(int returnCode, const std::optional<Error>& error)> connected;
        // Unset error: closed by disconnect(). Set: dropped (or the connect attempt failed).
        std::function<void(const std::optional<Error>& error)> disconnected;
        std::function<void(const std::string& topic, const std::vector<uint8_t>& payload, int qos,
                           bool retained)>
            messageArrived;
        // One result per requested topic, in request order. The error is set when the whole
        // request failed (every topic then carries kSubscribeFailure).
        std::function<void(int requestId, const std::vector<TopicResult>& results,
                           const std::optional<Error>& error)>
            subscribed;
        std::function<void(int requestId, const std::vector<std::string>& topics,
                           const std::optional<Error>& error)>
            unsubscribed;
        // QoS 0: the message was handed to the socket; QoS 1/2: the broker acknowledged it.
        std::function<void(int requestId, const std::optional<Error>& error)> published;
    };

    MqttClient(Options options, std::shared_ptr<Queue> queue);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Replaces the handlers; events already queued use the handlers current when they run.
    void setHandlers(Handlers handlers);

    const Options& options() const;
    State state() const;
    bool isConnectingOrConnected() const;

    // Starts connecting. False (with the error) when the attempt did not start: already
    // connecting or connected, or options the client refuses. No callback follows then.
    bool connect(Error* error = nullptr);

    // Each answers a request id (> 0) whose outcome arrives through the matching callback, or 0
    // with the error when the request could not be made (not connected, empty list, bad topic).
    int subscribe(const std::vector<TopicRequest>& topics, Error* error = nullptr);
    int unsubscribe(const std::vector<std::string>& topics, Error* error = nullptr);
    int publish(const std::string& topic, const std::vector<uint8_t>& payload, int qos, bool retain,
                Error* error = nullptr);

    // Closes the connection, waiting at most `timeout` for the broker. A connect attempt still
    // under way is abandoned. The `disconnected` callback (without error) follows when there
    // was anything to close. Answers false when the DISCONNECT packet could not be written and
    // the socket closed in time; the client is disconnected either way.
    bool disconnect(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace platform
