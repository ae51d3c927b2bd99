#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tests/e2e/SyncSession.h"

namespace plexo::e2e {

// A home and an emulator with its broker and the two users, for scenarios whose client runs in
// child processes: the test process itself only acts on and reads the service through service_.
template <class Base = ::testing::Test>
class ChildWorld : public Base {
protected:
    explicit ChildWorld(const char* name) : name_(name) {}
    void SetUp() override {
        dir_ = std::make_unique<plexo::test::TempDir>(name_);
        home_ = std::make_unique<plexo::test::TempHome>(dir_->path() / "world");
        emu_ = service_.serveChildren();
        ASSERT_TRUE(emu_);
        my_ = home_->home() / "ZELTA PLEXO Drive" / KQCommonDef::kPersonalRootName;
        std::filesystem::create_directories(my_);
    }
    void TearDown() override {
        emu_.reset();
        home_.reset();
        dir_.reset();
    }
    // The home's folder, as a child's --home takes it.
    std::filesystem::path world() const { return dir_->path() / "world"; }

    const char* name_;
    std::unique_ptr<plexo::test::TempDir> dir_;
    std::unique_ptr<plexo::test::TempHome> home_;
    std::unique_ptr<plexo::test::EmulatorProcess> emu_;
    SyncSession service_;
    std::filesystem::path my_;
};

}  // namespace plexo::e2e
