#pragma once

#include <spdlog/details/file_helper.h>
#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <zlib.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "app/logging/LogCrypt.h"
#include "app/logging/LogManager.h"
#include "platform/fs/FileManager.h"

namespace spdlog::sinks {

// One file per local day (the base filename's %Y, %m, %d filled in), every record compressed
// with zlib and enciphered on its own; keeps the newest maxFiles daily files when created.
template <typename Mutex, typename FileNameCalc = daily_filename_format_calculator>
class daily_crypto_file_sink final : public base_sink<Mutex> {
public:
    static constexpr uint8_t kRecordMagic = 6;
    static constexpr uint8_t kRecordTail = 0;

    daily_crypto_file_sink(std::string baseFilename, int rotationHour, int rotationMinute, const char* cryptKey,
                           bool truncate = false, uint16_t maxFiles = 0)
        : baseFilename_(std::move(baseFilename)),
          rotationHour_(rotationHour),
          rotationMinute_(rotationMinute),
          truncate_(truncate),
          maxFiles_(maxFiles),
          crypt_(cryptKey) {
        base_sink<Mutex>::set_formatter(std::make_unique<pattern_formatter>(pattern_time_type::local, "\n"));
        if (rotationHour < 0 || rotationHour > 23 || rotationMinute < 0 || rotationMinute > 59)
            throw_spdlog_ex("daily_file_sink: Invalid rotation time in ctor");
        auto now = log_clock::now();
        openPrivately(calcFilename(now));
        rotationTime_ = nextRotationTime();
        if (maxFiles_ > 0) initFilenames();
    }

    filename_t filename() {
        std::lock_guard<Mutex> lock(base_sink<Mutex>::mutex_);
        return fileHelper_.filename();
    }
    bool isCryptUsable() const { return crypt_.isUsable(); }

private:
    // Logs are the user's only: a new folder 0700 and each day's file 0600, whatever the umask.
    void openPrivately(const filename_t& name) {
        auto folder = details::os::dir_name(name);
        if (!folder.empty() && !platform::FileManager::exists(folder)) platform::FileManager::makePrivateFolder(folder);
        fileHelper_.open(name, truncate_);
        platform::FileManager::makePrivateFile(name);
    }

protected:
    void sink_it_(const details::log_msg& msg) override {
        if (msg.time >= rotationTime_) {
            openPrivately(calcFilename(msg.time));
            rotationTime_ = nextRotationTime();
        }
        memory_buf_t formatted;
        base_sink<Mutex>::formatter_->format(msg, formatted);
        if (!crypt_.isUsable()) {
            fileHelper_.write(formatted);
            return;
        }
        uLongf compressedLength = compressBound(uLong(formatted.size()));
        compressed_.resize(compressedLength);
        if (!compressRecord(reinterpret_cast<const Bytef*>(formatted.data()), uLong(formatted.size()), compressedLength))
            return;
        memory_buf_t record;
        record.resize(LogCrypt::headerLength() + compressedLength + LogCrypt::tailLength());
        crypt_.encryptRecord(compressed_.data(), compressedLength, reinterpret_cast<uint8_t*>(record.data()),
                             kRecordMagic, kRecordTail);
        fileHelper_.write(record);
    }

    void flush_() override { fileHelper_.flush(); }

public:
    ~daily_crypto_file_sink() override {
        if (deflateReady_) deflateEnd(&deflate_);
    }

private:
    // What zlib's compress() does (default level, one complete zlib stream into a buffer of
    // compressBound bytes), with the deflate state kept and reset between records instead of
    // being allocated and cleared for each one; the bytes are the same.
    bool compressRecord(const Bytef* input, uLong length, uLongf& outLength) {
        if (!deflateReady_) {
            if (deflateInit(&deflate_, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
            deflateReady_ = true;
        } else if (deflateReset(&deflate_) != Z_OK) {
            return false;
        }
        deflate_.next_in = const_cast<Bytef*>(input);
        deflate_.avail_in = uInt(length);
        deflate_.next_out = compressed_.data();
        deflate_.avail_out = uInt(outLength);
        if (deflate(&deflate_, Z_FINISH) != Z_STREAM_END) return false;
        outLength = deflate_.total_out;
        return true;
    }

    // The folder part stays literal; only the name is run through the calculator, so a '%' or
    // a brace in the folder's path never reaches the date formatter.
    filename_t calcFilename(log_clock::time_point time) const {
        auto tm = details::os::localtime(log_clock::to_time_t(time));
        auto slash = baseFilename_.find_last_of('/');
        if (slash == filename_t::npos) return FileNameCalc::calc_filename(baseFilename_, tm);
        return baseFilename_.substr(0, slash + 1) + FileNameCalc::calc_filename(baseFilename_.substr(slash + 1), tm);
    }

    log_clock::time_point nextRotationTime() const {
        auto now = log_clock::now();
        tm date = details::os::localtime(log_clock::to_time_t(now));
        date.tm_hour = rotationHour_;
        date.tm_min = rotationMinute_;
        date.tm_sec = 0;
        date.tm_isdst = -1;
        auto rotation = log_clock::from_time_t(std::mktime(&date));
        if (rotation > now) return rotation;
        return rotation + std::chrono::hours(24);
    }

    // Keeps the newest maxFiles daily files of the folder (by name, newest date last).
    void initFilenames() {
        auto slash = baseFilename_.find_last_of('/');
        std::string folder = slash == std::string::npos ? std::string() : baseFilename_.substr(0, slash);
        static const std::regex daily(R"(.*kqdrive_\d{8}.slog)");
        auto files = listFiles(folder, true, [](const std::string& path) { return std::regex_match(path, daily); });
        size_t kept = 0;
        for (auto it = files.rbegin(); it != files.rend(); ++it) {
            if (kept < maxFiles_) {
                ++kept;
                continue;
            }
            if (details::os::path_exists(*it)) details::os::remove(*it);
        }
    }

    filename_t baseFilename_;
    int rotationHour_;
    int rotationMinute_;
    log_clock::time_point rotationTime_;
    details::file_helper fileHelper_;
    bool truncate_;
    uint16_t maxFiles_;
    LogCrypt crypt_;
    z_stream deflate_{};
    bool deflateReady_ = false;
    std::vector<uint8_t> compressed_;
};

using daily_crypto_file_sink_mt = daily_crypto_file_sink<std::mutex>;

}  // namespace spdlog::sinks
