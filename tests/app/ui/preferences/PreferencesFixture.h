/*
 * Prepares a signed-in user with an open database, so that tests can store sync rows and create
 * items on the server side. Setup signs in first and then opens the database for the same user id.
 * Teardown drops the fixture's own database pointer before clearing the manager, and the base
 * fixture goes last. The shared common data is cleared at both ends so nothing carries over
 * between tests.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/store/KQLocalSyncInfo.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/transport/KQCommonData.h"
#include "tests/app/facade/FacadeFixture.h"

namespace plexo::test {

// A signed-in user with a personal drive, the user's real database and an empty folder registry.
class PreferencesFixture : public FacadeFixture {
protected:
    void SetUp() override {
        FacadeFixture::SetUp();
        signIn("1001");
        KQUserInfo::singleUserInfo().setIsUserivatefolder(true);
        std::filesystem::create_directories(KQPreferences::newPersonalLogDirectory());
        db = KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("tester"), std::string("1001"));
        // rows() uses the pointer unchecked. A fatal failure in SetUp() keeps the test body from
        // running.
        ASSERT_TRUE(db);
        KQCommonData::sharedInstance().clearCommonData();
    }
    void TearDown() override {
        KQCommonData::sharedInstance().clearCommonData();
        db.reset();
        KQSyncDataBaseMgr::clear();
        FacadeFixture::TearDown();
    }
    // Saves folder rows of one target and answers that target's rows as the database gives them.
    std::vector<KQLocalSyncInfo> rows(int64_t target, const std::vector<std::string>& paths) {
        for (const auto& p : paths) {
            KQLocalSyncInfo info;
            info.setServerPath(p);
            // The server path is appended as it is, so it must start with a slash: "/Design"
            // becomes "/sync/Design".
            info.setLocalPath("/sync" + p);
            info.setIsDir(1);
            info.setSyncInfoType(target);
            EXPECT_TRUE(db->addConfigInfo(&info)) << p;
        }
        // Rows stored for the target by earlier calls come back too. An empty path list only
        // reads, and a missing answer becomes an empty list.
        auto stored = db->getConfigInfoListWithTarget(target);
        return stored ? *stored : std::vector<KQLocalSyncInfo>{};
    }
    // The new item's resource key.
    std::string mkdir(const std::string& parentPath, const std::string& name) {
        // A reply without a key gives an empty string.
        return act({{"op", "mkdir"}, {"parentPath", parentPath}, {"name", name}}).value("resourceKey", "");
    }
    std::string upload(const std::string& parentPath, const std::string& name, const std::string& content = "x") {
        return act({{"op", "upload"}, {"parentPath", parentPath}, {"name", name}, {"content", content}})
            .value("resourceKey", "");
    }

    std::shared_ptr<KQDBMgr> db;
};

}  // namespace plexo::test
