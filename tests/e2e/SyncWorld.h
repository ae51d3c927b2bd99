#pragma once

#include <gtest/gtest.h>

#include "tests/e2e/SyncSession.h"

namespace plexo::e2e {

// One scenario: a sync session set up before the test and torn down after it.
class SyncWorld : public ::testing::Test, public SyncSession {
public:
    SyncWorld() = default;
    explicit SyncWorld(Options options) : SyncSession(std::move(options)) {}
    void SetUp() override {
        try {
            setUp();
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
    }
    void TearDown() override { tearDown(); }
};

}  // namespace plexo::e2e
