/*
 * Queues log records in memory and posts them as JSON batches from a dispatch queue. log stores a
 * record and calls scheduleSend, which puts at most one sendNext on the queue; sendNext posts a
 * batch, and its completion handler removes the records and schedules the next round. The mutex
 * guards the records, the shared attributes and the two flags sending_ and scheduled_ that keep a
 * single request in flight. Tasks and handlers hold weak pointers, so the logger has to be owned
 * by a shared_ptr for anything to be sent.
 */
#include "platform/kivo/KivoLogger.h"

#include <nlohmann/json.hpp>

#include "platform/foundation/Date.h"
#include "platform/net/HTTPSession.h"

namespace platform {

namespace {
const char* levelName(KivoLogger::Level level) {
    switch (level) {
        case KivoLogger::Level::Debug: return "debug";
        case KivoLogger::Level::Info: return "info";
        case KivoLogger::Level::Warn: return "warn";
        case KivoLogger::Level::Error: return "error";
        case KivoLogger::Level::Fatal: return "fatal";
    }
    return "info";
}
}  // namespace

KivoLogger::KivoLogger(std::string server, std::string token, std::string version, int sessionMode)
    : server_(std::move(server)),
      token_(std::move(token)),
      version_(std::move(version)),
      sessionMode_(sessionMode),
      session_(std::make_unique<HTTPSession>()),
      queue_(Queue::create("kivo.logger.queue")) {}

KivoLogger::~KivoLogger() { session_->cancelAll(); }

void KivoLogger::log(Level level, const std::string& message, const Attributes& attributes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (records_.size() >= kMaxQueued) {
            records_.pop_front();
            ++dropped_;
        }
        // The time is taken now, so a record sent after retries still carries the moment it was
        // logged.
        records_.push_back({level, message, attributes, Date::now().timeIntervalSince1970()});
    }
    scheduleSend(std::chrono::milliseconds(0));
}

void KivoLogger::setUserId(const std::string& userId) { addAttribute("userId", userId); }

// These attributes are written once per batch, not per record, so a change also covers records
// that are queued but not yet put in a batch.
void KivoLogger::addAttribute(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    attributes_[name] = value;
}

KivoLogger::Attributes KivoLogger::attributes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return attributes_;
}

size_t KivoLogger::queuedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
}

// Only waits and starts no send itself. Batches refused with a 4xx status leave the queue too, so
// true means that nothing is left to send, not that the collector took everything. While the
// collector is unreachable, a timeout below kRetryDelay may end before the next try.
bool KivoLogger::flush(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return records_.empty() && !sending_; });
}

void KivoLogger::scheduleSend(std::chrono::milliseconds delay) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A round already planned will pick up the new record. This also means that logging during
        // a retry delay does not shorten it.
        if (sending_ || scheduled_) return;
        scheduled_ = true;
    }
    std::weak_ptr<KivoLogger> weak = weak_from_this();
    auto run = [weak] {
        if (auto self = weak.lock()) self->sendNext();
    };
    if (delay.count() == 0) queue_->async(run);
    else queue_->after(delay, run);
}

void KivoLogger::sendNext() {
    nlohmann::json body;
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared before the early return, since otherwise scheduleSend would refuse every later
        // round.
        scheduled_ = false;
        if (sending_ || records_.empty()) {
            idle_.notify_all();
            return;
        }
        sending_ = true;
        body["logger"] = "PlexoDriveApp";
        body["token"] = token_;
        body["version"] = version_;
        body["sessionMode"] = sessionMode_;
        body["attributes"] = attributes_;
        if (dropped_) body["dropped"] = dropped_;
        auto records = nlohmann::json::array();
        // Records are copied and stay queued until the answer comes, so a failed batch can go out
        // again. With 1200 waiting, successive batches carry 500, 500 and 200.
        for (const auto& r : records_) {
            if (count == kMaxBatch) break;
            nlohmann::json rec{{"level", levelName(r.level)}, {"message", r.message}, {"time", r.time}};
            // An errorCode attribute is repeated as the record's category and also stays among its
            // attributes.
            auto category = r.attributes.find("errorCode");
            if (category != r.attributes.end()) rec["category"] = category->second;
            rec["attributes"] = r.attributes;
            records.push_back(std::move(rec));
            ++count;
        }
        body["records"] = std::move(records);
    }
    HTTPRequest request(server_ + "/collector/v1/batch", "POST");
    request.headers.set("Content-Type", "application/json");
    request.setBody(body.dump());
    request.timeout = std::chrono::seconds(30);
    request.useCookies = false;
    std::weak_ptr<KivoLogger> weak = weak_from_this();
    session_->dataTask(std::move(request), [weak, count](const HTTPResponse& response) {
        auto self = weak.lock();
        if (!self) return;
        bool delivered = response.ok() && response.status >= 200 && response.status < 300;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->sending_ = false;
            if (delivered) {
                for (size_t i = 0; i < count && !self->records_.empty(); ++i) self->records_.pop_front();
                self->dropped_ = 0;
            } else if (response.status >= 400 && response.status < 500) {
                // The collector refused the batch itself: sending it again cannot help.
                for (size_t i = 0; i < count && !self->records_.empty(); ++i) self->records_.pop_front();
            }
            self->idle_.notify_all();
        }
        // Runs after the lock above is released, because scheduleSend takes the same non-recursive
        // mutex. With nothing left to send, the next sendNext just returns.
        self->scheduleSend(delivered || (response.status >= 400 && response.status < 500)
                               ? std::chrono::milliseconds(0)
                               : std::chrono::duration_cast<std::chrono::milliseconds>(kRetryDelay));
    })->start();
}

std::shared_ptr<KivoLogger> KivoAppLoggerBuilder::build() const {
    if (server_.rfind("http://", 0) != 0 && server_.rfind("https://", 0) != 0) return nullptr;
    std::string server = server_;
    while (!server.empty() && server.back() == '/') server.pop_back();
    return std::make_shared<KivoLogger>(server, token_, version_, sessionMode_);
}

}  // namespace platform
