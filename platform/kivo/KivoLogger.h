#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/Queue.h"

namespace platform {

class HTTPSession;

// Client of the remote log-collection service: records are queued and sent in JSON batches
// ({"logger","token","version","sessionMode","attributes","records":[…]}) with POST to
// "<server>/collector/v1/batch", one request at a time, retried later while the collector is
// unreachable. The queue is bounded: the oldest records go first when it is full.
class KivoLogger : public std::enable_shared_from_this<KivoLogger> {
public:
    enum class Level { Debug, Info, Warn, Error, Fatal };
    using Attributes = std::map<std::string, std::string>;

    static constexpr size_t kMaxQueued = 10000;
    static constexpr size_t kMaxBatch = 500;
    static constexpr std::chrono::seconds kRetryDelay{5};

    KivoLogger(std::string server, std::string token, std::string version, int sessionMode);
    ~KivoLogger();

    void debug(const std::string& message, const Attributes& attributes = {}) { log(Level::Debug, message, attributes); }
    void info(const std::string& message, const Attributes& attributes = {}) { log(Level::Info, message, attributes); }
    void warn(const std::string& message, const Attributes& attributes = {}) { log(Level::Warn, message, attributes); }
    void error(const std::string& message, const Attributes& attributes = {}) { log(Level::Error, message, attributes); }
    void fatal(const std::string& message, const Attributes& attributes = {}) { log(Level::Fatal, message, attributes); }
    void log(Level level, const std::string& message, const Attributes& attributes);

    // Associated with every record sent from now on.
    void setUserId(const std::string& userId);
    void addAttribute(const std::string& name, const std::string& value);
    Attributes attributes() const;

    // Waits until everything queued so far was handed to the collector (or the time-out).
    bool flush(std::chrono::milliseconds timeout);
    size_t queuedCount() const;

private:
    struct Record {
        Level level;
        std::string message;
        Attributes attributes;
        double time;
    };
    void scheduleSend(std::chrono::milliseconds delay);
    void sendNext();

    const std::string server_;
    const std::string token_;
    const std::string version_;
    const int sessionMode_;
    std::unique_ptr<HTTPSession> session_;
    std::shared_ptr<Queue> queue_;

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<Record> records_;
    Attributes attributes_;
    bool sending_ = false;
    bool scheduled_ = false;
    uint64_t dropped_ = 0;
};

// Builds the application logger.
class KivoAppLoggerBuilder {
public:
    KivoAppLoggerBuilder(std::string server, std::string txtToken, std::string projVersion)
        : server_(std::move(server)), token_(std::move(txtToken)), version_(std::move(projVersion)) {}
    KivoAppLoggerBuilder& setSessionMode(int mode) {
        sessionMode_ = mode;
        return *this;
    }
    // None when the server is not a usable http(s) address.
    std::shared_ptr<KivoLogger> build() const;

private:
    std::string server_, token_, version_;
    int sessionMode_ = 0;
};

}  // namespace platform
