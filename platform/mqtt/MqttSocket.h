#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace platform::mqtt {

using Clock = std::chrono::steady_clock;

struct TlsSettings {
    std::string caFile;  // system store when empty
    bool verifyPeer = true;
};

// A non-blocking TCP connection to the broker, with TLS when asked. Every wait also ends when
// `wakeFd` (an eventfd) becomes readable; it is drained then.
class Socket {
public:
    explicit Socket(int wakeFd) : wake_(wakeFd) {}
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    enum class Wait { Ready, Woken, TimedOut, Failed };

    // Connects (and handshakes) by the deadline. `stop` is asked after each wake-up; answering
    // true gives up. False with the reason when no connection came.
    bool open(const std::string& host, int port, const std::optional<TlsSettings>& tls, Clock::time_point deadline,
              const std::function<bool()>& stop, std::string* why);

    enum class Io { Done, WouldBlock, Closed, Failed };
    Io read(uint8_t* data, size_t size, size_t* moved, std::string* why);
    Io write(const uint8_t* data, size_t size, size_t* moved, std::string* why);

    // Sleeps until the socket is ready for `events` (POLLIN/POLLOUT), the wake fd fires or the
    // deadline passes (none: no bound). A TLS connection that must write to read (or the other
    // way round) asks for that too.
    Wait wait(short events, std::optional<Clock::time_point> deadline);

    // Best-effort TLS close notification, then the socket closes.
    void close();

private:
    bool connectTcp(const std::string& host, int port, Clock::time_point deadline, const std::function<bool()>& stop,
                    std::string* why);
    bool handshake(const std::string& host, const TlsSettings& tls, Clock::time_point deadline,
                   const std::function<bool()>& stop, std::string* why);
    Io sslResult(int ret, size_t* moved, std::string* why);

    int wake_;
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    // What the TLS layer asked for on its last WouldBlock.
    short tlsWants_ = 0;
};

}  // namespace platform::mqtt
