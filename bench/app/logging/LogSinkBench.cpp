// Records per second through the encrypting daily sink, against spdlog's plain file sink, and
// against its floor: the same records deflated and enciphered alone, with no file.
#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/core/KQPreferences.h"
#include "app/logging/KQDriveLogMgr.h"
#include "app/logging/LogCrypt.h"
#include "app/logging/LogManager.h"
#include "app/logging/daily_crypto_file_sink.h"
#include "bench/support/SideBySide.h"

namespace {
const char* kServerKey =
    "ec3879455ec2fea92fad48fb84a55893b89c42ef1b2ca4bf1e095727500c3b66effa1ac9a95941911854631269c51a41de7254b8538afc2b163288d9fbc754d3";

// A typical line: prefix, category and a message of about 120 bytes.
const std::string kLine =
    "[2026-12-21 01:23:45.678]sync loop, [<Thread: 0x7f12ab34cd00>{number = 3, name = drive.sync}] "
    "<void KQCoreSyncManager::runPass()> <Line:412>  pass finished, 1234 items, 17 changed, 0 failed";

struct Folder {
    Folder() {
        char pattern[] = "/tmp/plexo-logbench-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string path;
};

void run(benchmark::State& state, const std::shared_ptr<spdlog::sinks::sink>& sink) {
    spdlog::logger logger("bench", sink);
    logger.set_pattern("%v", spdlog::pattern_time_type::local);
    for (auto _ : state) logger.info("{}", kLine);
    logger.flush();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(kLine.size() + 1));
}

void BM_PlainFileSink(benchmark::State& state) {
    Folder folder;
    run(state, std::make_shared<spdlog::sinks::basic_file_sink_mt>(folder.path + "/plain.log"));
}

void BM_EncryptingDailySink(benchmark::State& state) {
    Folder folder;
    run(state, std::make_shared<spdlog::sinks::daily_crypto_file_sink_mt>(folder.path + "/kqdrive_%Y%m%d.slog", 0, 0,
                                                                          kServerKey, false, 30));
}

void BM_DailySinkWithoutKey(benchmark::State& state) {
    Folder folder;
    run(state, std::make_shared<spdlog::sinks::daily_crypto_file_sink_mt>(folder.path + "/kqdrive_%Y%m%d.slog", 0, 0,
                                                                          nullptr, false, 30));
}

// The whole file path of one call: record text, the manager's queue check, the sink.
void BM_LogManagerToEncryptingSink(benchmark::State& state) {
    Folder folder;
    LogManager::instance().init(LogConfig(std::make_shared<std::string>(folder.path), 0, false, 30, kServerKey, false, 0, 0));
    for (auto _ : state) LogManager::instance().log(kLogLevelInfo, kLine.c_str() + 25);
    LogManager::instance().flush();
    state.SetItemsProcessed(state.iterations());
    LogManager::instance().clearConfigPath();
}

// One file-bound log call as the application makes it: the user's folder is looked up, the
// daily file's presence checked, then the record written (in a private home).
void BM_DriveLogMgrLine(benchmark::State& state) {
    Folder home;
    setenv("HOME", home.path.c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        std::string dir = home.path + "/" + name;
        std::filesystem::create_directories(dir);
        setenv(name, dir.c_str(), 1);
    }
    KQPreferences::setUserIDNum("1001");
    auto& manager = KQDriveLogMgr::shareInstance();
    manager.checkLog();
    for (auto _ : state) manager.logInfo("sync loop", kLine.c_str() + 36);
    LogManager::instance().flush();
    state.SetItemsProcessed(state.iterations());
    LogManager::instance().clearConfigPath();
}
// The sink (records through a logger into the daily file) and its floor (each record deflated
// with a kept stream and enciphered into a buffer) in turns; medians and their ratio.
void BM_EncryptingSinkVsFloor(benchmark::State& state) {
    constexpr int kRecords = 20000;
    constexpr int kSamples = 9;
    Folder folder;
    auto sink = std::make_shared<spdlog::sinks::daily_crypto_file_sink_mt>(folder.path + "/kqdrive_%Y%m%d.slog", 0, 0,
                                                                           kServerKey, false, 30);
    spdlog::logger logger("bench", sink);
    logger.set_pattern("%v", spdlog::pattern_time_type::local);
    LogCrypt crypt(kServerKey);
    z_stream zs{};
    deflateInit(&zs, Z_DEFAULT_COMPRESSION);
    const std::string record = kLine + "\n";
    std::vector<Bytef> compressed(compressBound(uLong(record.size())));
    std::vector<uint8_t> out(LogCrypt::headerLength() + compressed.size() + LogCrypt::tailLength());
    plexo::bench::SideBySide samples;
    for (auto _ : state) {
        for (int s = 0; s < kSamples; ++s) {
            samples.addFigure(plexo::bench::SideBySide::seconds([&] {
                for (int i = 0; i < kRecords; ++i) logger.info("{}", kLine);
                logger.flush();
            }));
            samples.addReference(plexo::bench::SideBySide::seconds([&] {
                for (int i = 0; i < kRecords; ++i) {
                    deflateReset(&zs);
                    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(record.data()));
                    zs.avail_in = uInt(record.size());
                    zs.next_out = compressed.data();
                    zs.avail_out = uInt(compressed.size());
                    deflate(&zs, Z_FINISH);
                    crypt.encryptRecord(compressed.data(), zs.total_out, out.data(), 0x01, 0x00);
                    benchmark::DoNotOptimize(out.data());
                }
            }));
        }
    }
    deflateEnd(&zs);
    samples.report(state, "records_per_s", kRecords);
}
}  // namespace

BENCHMARK(BM_EncryptingSinkVsFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFileSink);
BENCHMARK(BM_EncryptingDailySink);
BENCHMARK(BM_DailySinkWithoutKey);
BENCHMARK(BM_LogManagerToEncryptingSink);
BENCHMARK(BM_DriveLogMgrLine);
