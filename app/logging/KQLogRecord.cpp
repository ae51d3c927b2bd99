#include "app/logging/KQLogRecord.h"

#include "app/core/KQDevice.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/UserDefaults.h"

#ifndef PLEXO_COLLECTOR_SERVER
#define PLEXO_COLLECTOR_SERVER ""
#endif
#ifndef PLEXO_COLLECTOR_TOKEN
#define PLEXO_COLLECTOR_TOKEN "00000000000000000000000000000000"
#endif

void KivoLog::addLog(const std::string& timeText, const std::string& text) {
    message_ += timeText + " " + text + "\n";
}

KQLogRecord& KQLogRecord::makeShared(BatchObserver observer) {
    static KQLogRecord* record = new KQLogRecord(std::move(observer));  // lives until the process ends
    return *record;
}

KQLogRecord& KQLogRecord::shared() {
    static KQLogRecord& record = makeShared(nullptr);
    return record;
}

KQLogRecord::KQLogRecord(BatchObserver observer) : observer_(std::move(observer)) {
    cache_.reserve(10);
    auto& defaults = platform::UserDefaults::standard();
    std::string server = defaults.stringForKey(kCollectorServerKey).value_or(PLEXO_COLLECTOR_SERVER);
    std::string token = defaults.stringForKey(kCollectorTokenKey).value_or(PLEXO_COLLECTOR_TOKEN);
    // The project version is the application's full version ("<short>.<build>").
    kivoLogger_ = platform::KivoAppLoggerBuilder(server, token, KQDevice::sharedDevice().appVersion())
                      .setSessionMode(2)
                      .build();

    timer_ = platform::TimerSource::create(platform::Queue::global());
    timer_->setTimer(kBatchInterval, kBatchInterval);
    timer_->setEventHandler([this] { logToKivo(); });
}

void KQLogRecord::addKivoLog(const std::string& message, uint64_t level, const std::string& errorCode) {
    std::lock_guard<std::mutex> lock(lock_);
    std::string now = platform::Date::now().format("yyyy-MM-dd HH:mm:ss.SSS");
    for (auto& aggregate : cache_) {
        if (aggregate.errorCode() == errorCode && aggregate.level() == level) {
            aggregate.addLog(now, message);
            return;
        }
    }
    cache_.emplace_back(errorCode, level);
    cache_.back().addLog(now, message);
    if (!timerArmed_) {
        timerArmed_ = true;
        timer_->resume();
    }
    reportLocked();
}

void KQLogRecord::reportLocked() {
    if (observer_) observer_(BatchState{cache_.size(), timerArmed_});
}

void KQLogRecord::logToKivo() {
    std::lock_guard<std::mutex> lock(lock_);
    if (cache_.empty()) {
        // A period with nothing to send: rest until the next record.
        if (timerArmed_) {
            timerArmed_ = false;
            timer_->suspend();
            reportLocked();
        }
        return;
    }
    if (kivoLogger_) {
        for (const auto& aggregate : cache_) {
            platform::KivoLogger::Attributes attributes{{"errorCode", aggregate.errorCode()}};
            switch (aggregate.level()) {
                case 0: kivoLogger_->debug(aggregate.message(), attributes); break;
                case 1: kivoLogger_->info(aggregate.message(), attributes); break;
                case 2: kivoLogger_->warn(aggregate.message(), attributes); break;
                case 3: kivoLogger_->error(aggregate.message(), attributes); break;
                case 4: kivoLogger_->fatal(aggregate.message(), attributes); break;
                default: break;
            }
        }
    }
    cache_.clear();
    reportLocked();
}
