#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/log/KQLog.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TempHome.h"

// Collects the local side of the log calls.
class CapturedLog : public LogFileSink {
public:
    CapturedLog() { KQLogSetFileSink(this); }
    ~CapturedLog() override { KQLogSetFileSink(nullptr); }
    void logInfo(const std::string& category, const std::string& message) override { add(category, message); }
    void logError(const std::string& category, const std::string& message) override { add(category, message); }
    void logFatal(const std::string& category, const std::string& message) override { add(category, message); }
    // Whether a line of the category contains the text.
    bool contains(const std::string& category, const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (const auto& [c, m] : lines_) {
            if (c == category && m.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::vector<std::pair<std::string, std::string>> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    void add(const std::string& category, const std::string& message) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(category, message);
    }
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> lines_;
};

// A private home with empty standard user defaults (the process keeps one defaults object, so
// what an earlier test left is written out, and the new home's file removed and read again).
class InTempHome : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::make_unique<plexo::test::TempHome>();
        auto& defaults = platform::UserDefaults::standard();
        defaults.synchronize();
        std::error_code ec;
        std::filesystem::remove(defaults.filePath(), ec);
        defaults.synchronize();
    }
    void TearDown() override {
        platform::UserDefaults::standard().synchronize();
        home_.reset();
    }
    platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }
    const plexo::test::TempHome& home() const { return *home_; }

private:
    std::unique_ptr<plexo::test::TempHome> home_;
};
