/*
 * Opens a TCP connection, optionally puts TLS on it, and then moves bytes without blocking. open
 * runs connectTcp and then handshake; both sleep in wait, which polls the socket and the wake
 * descriptor together. read and write answer WouldBlock instead of sleeping, and the caller is
 * expected to call wait before trying again. With TLS, sslResult keeps in tlsWants_ the direction
 * the library needs, and wait adds it to the events asked for. close releases the handles and
 * resets the fields.
 */
#include "platform/mqtt/MqttSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::mqtt {

namespace {

// Takes the oldest queued error and drops the rest, because SSL_get_error looks at this thread's
// queue and a leftover entry would distort the next result.
std::string sslErrorText() {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "TLS failure";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

bool isIpAddress(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

Socket::~Socket() { close(); }

// The wake descriptor is looked at before the socket, so a wake-up wins when both are ready. The
// socket's readiness is not lost, as the next poll reports it again.
Socket::Wait Socket::wait(short events, std::optional<Clock::time_point> deadline) {
    pollfd fds[2] = {{fd_, static_cast<short>(events | tlsWants_), 0}, {wake_, POLLIN, 0}};
    int timeout = -1;
    if (deadline) {
        auto now = Clock::now();
        if (now >= *deadline) return Wait::TimedOut;
        // Rounded up, so the wake-up is never early.
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - now).count();
        // With 1500 us left, (1500 + 999) / 1000 gives 2 ms where plain division would give 1. The
        // cap of 86,400,000 ms keeps the value within an int.
        timeout = static_cast<int>(std::min<long long>((us + 999) / 1000, 24LL * 3600 * 1000));
    }
    int n = ::poll(fds, 2, timeout);
    // A signal counts as a wake-up: connectTcp and handshake ask stop again and go on with the
    // same absolute deadline.
    if (n < 0) return errno == EINTR ? Wait::Woken : Wait::Failed;
    if (fds[1].revents) {
        uint64_t count;
        // Reading until failure relies on wake_ being non-blocking; on a blocking eventfd the read
        // after the drained counter would hang.
        while (::read(wake_, &count, sizeof count) > 0) {
        }
        return Wait::Woken;
    }
    if (n == 0) return Wait::TimedOut;
    // Ready also covers POLLERR and POLLHUP, which poll reports unasked; the next call on the
    // socket brings out the error.
    return Wait::Ready;
}

// Tries the resolved addresses in order under one shared deadline and leaves the first socket that
// connects in fd_.
bool Socket::connectTcp(const std::string& host, int port, Clock::time_point deadline,
                        const std::function<bool()>& stop, std::string* why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        *why = "cannot resolve " + host + ": " + gai_strerror(rc);
        return false;
    }
    std::string last = "no address for " + host;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (stop()) {
            last = "stopped";
            break;
        }
        fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd_ < 0) {
            last = std::strerror(errno);
            continue;
        }
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int err = 0;
        if (::connect(fd_, a->ai_addr, a->ai_addrlen) < 0) {
            err = errno;
            if (err == EINPROGRESS) {
                // Stands as the result unless poll reports Ready and the socket's own outcome
                // replaces it.
                err = ETIMEDOUT;
                for (;;) {
                    Wait w = wait(POLLOUT, deadline);
                    if (w == Wait::Woken) {
                        if (stop()) break;
                        continue;
                    }
                    if (w == Wait::Ready) {
                        // Writable means the connect has ended, not that it succeeded; SO_ERROR
                        // holds the outcome, 0 for success.
                        socklen_t len = sizeof err;
                        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
                    }
                    break;
                }
            }
        }
        if (err == 0) {
            ::freeaddrinfo(list);
            return true;
        }
        last = std::strerror(err);
        ::close(fd_);
        // Without the reset, close() would later close this number again, perhaps after the system
        // gave it to another file.
        fd_ = -1;
        if (Clock::now() >= deadline) break;
    }
    ::freeaddrinfo(list);
    *why = last;
    return false;
}

// Needs fd_ connected. On failure ctx_ and ssl_ stay set until close() or the destructor frees
// them.
bool Socket::handshake(const std::string& host, const TlsSettings& tls, Clock::time_point deadline,
                       const std::function<bool()>& stop, std::string* why) {
    ERR_clear_error();
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) {
        *why = sslErrorText();
        return false;
    }
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    if (tls.verifyPeer) {
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        int ok = tls.caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx_)
                                    : SSL_CTX_load_verify_locations(ctx_, tls.caFile.c_str(), nullptr);
        if (ok != 1) {
            *why = "cannot load the trusted certificates: " + sslErrorText();
            return false;
        }
    } else {
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    }
    ssl_ = SSL_new(ctx_);
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) {
        *why = sslErrorText();
        return false;
    }
    // Partial writes let SSL_write report a part as sent, so *moved can be less than size. The
    // second mode lets a retry after WouldBlock pass a buffer at another address, though it must
    // still begin with the same bytes.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    bool ip = isIpAddress(host);
    if (!ip) SSL_set_tlsext_host_name(ssl_, host.c_str());
    if (tls.verifyPeer) {
        // Chain verification alone would accept a valid certificate issued for some other host;
        // this ties it to the host asked for.
        int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str())
                    : SSL_set1_host(ssl_, host.c_str());
        if (ok != 1) {
            *why = "cannot set the expected host name: " + sslErrorText();
            return false;
        }
    }
    for (;;) {
        int ret = SSL_connect(ssl_);
        if (ret == 1) {
            tlsWants_ = 0;
            return true;
        }
        int err = SSL_get_error(ssl_, ret);
        short events;
        if (err == SSL_ERROR_WANT_READ) {
            events = POLLIN;
        } else if (err == SSL_ERROR_WANT_WRITE) {
            events = POLLOUT;
        } else {
            long verify = SSL_get_verify_result(ssl_);
            if (verify != X509_V_OK) {
                *why = std::string("the broker's certificate was refused: ") +
                       X509_verify_cert_error_string(verify);
            } else {
                *why = "TLS handshake failed: " + sslErrorText();
            }
            ERR_clear_error();
            return false;
        }
        for (;;) {
            Wait w = wait(events, deadline);
            if (w == Wait::Ready) break;
            if (w == Wait::Woken && !stop()) continue;
            *why = w == Wait::TimedOut ? "TLS handshake timed out" : "TLS handshake stopped";
            return false;
        }
    }
}

// A socket already in use needs close() first, because connectTcp overwrites fd_.
bool Socket::open(const std::string& host, int port, const std::optional<TlsSettings>& tls,
                  Clock::time_point deadline, const std::function<bool()>& stop, std::string* why) {
    if (!connectTcp(host, port, deadline, stop, why)) return false;
    if (tls && !handshake(host, *tls, deadline, stop, why)) return false;
    return true;
}

// Must directly follow the SSL call, since SSL_get_error and errno describe the latest operation
// on this thread.
Socket::Io Socket::sslResult(int ret, size_t* moved, std::string* why) {
    if (ret > 0) {
        *moved = static_cast<size_t>(ret);
        tlsWants_ = 0;
        return Io::Done;
    }
    int err = SSL_get_error(ssl_, ret);
    switch (err) {
    case SSL_ERROR_WANT_READ:
        // This can be the opposite of what the caller is doing: a write may have to read first.
        tlsWants_ = POLLIN;
        return Io::WouldBlock;
    case SSL_ERROR_WANT_WRITE:
        tlsWants_ = POLLOUT;
        return Io::WouldBlock;
    case SSL_ERROR_ZERO_RETURN:
        return Io::Closed;
    case SSL_ERROR_SYSCALL:
        // An empty queue with errno still 0 means the peer went away without a TLS close
        // notification. read and write zero errno beforehand so that no stale value shows up here.
        if (ERR_peek_error() == 0) {
            *why = errno ? std::strerror(errno) : "the connection was closed";
            if (errno == 0) return Io::Closed;
            return Io::Failed;
        }
        [[fallthrough]];
    default:
        *why = sslErrorText();
        return Io::Failed;
    }
}

Socket::Io Socket::read(uint8_t* data, size_t size, size_t* moved, std::string* why) {
    *moved = 0;
    if (ssl_) {
        ERR_clear_error();
        errno = 0;
        return sslResult(SSL_read(ssl_, data, static_cast<int>(size)), moved, why);
    }
    ssize_t n = ::recv(fd_, data, size, 0);
    if (n > 0) {
        *moved = static_cast<size_t>(n);
        return Io::Done;
    }
    // recv also answers 0 for an empty buffer, so size must be at least 1.
    if (n == 0) return Io::Closed;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Io::WouldBlock;
    *why = std::strerror(errno);
    return Io::Failed;
}

Socket::Io Socket::write(const uint8_t* data, size_t size, size_t* moved, std::string* why) {
    *moved = 0;
    if (ssl_) {
        ERR_clear_error();
        errno = 0;
        // The cap keeps the length within an int: a 3 MiB buffer moves at most 1,048,576 bytes per
        // call, and the caller continues from *moved.
        return sslResult(SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(size, 1 << 20))), moved, why);
    }
    // MSG_NOSIGNAL turns a write to a broken connection into EPIPE instead of a SIGPIPE that could
    // end the process.
    ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (n >= 0) {
        *moved = static_cast<size_t>(n);
        return Io::Done;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Io::WouldBlock;
    *why = std::strerror(errno);
    return Io::Failed;
}

// The TLS notification needs the descriptor still open, so fd_ goes last. Each handle is reset,
// which makes a second call, such as the destructor's, do nothing. wake_ is left open because it
// was passed in.
void Socket::close() {
    if (ssl_) {
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
        ssl_ = nullptr;
        ERR_clear_error();
    }
    if (ctx_) {
        SSL_CTX_free(ctx_);
        ctx_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    tlsWants_ = 0;
}

}  // namespace platform::mqtt
