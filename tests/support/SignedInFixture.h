#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/core/KQCommonDef.h"
#include "app/core/KQPreferences.h"
#include "app/store/KQDBMgr.h"
#include "app/store/KQLocalSyncInfo.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"
#include "XQLogin/Controller/XQLoginManager.h"
#include "tests/app/facade/FacadeFixture.h"
#include "tests/support/LibrarySignIn.h"

namespace plexo::test {

// A signed-in world for the sync tests: the emulator with its host table, a user signed in
// through the login binding and the login library at the emulator's login page, the user's
// database open, and a sync root with its four root folders in the temporary home.
class SignedInFixture : public FacadeFixture {
public:
    void SetUp() override {
        FacadeFixture::SetUp();
        if (HasFatalFailure()) return;
        signInThroughTheLoginLibrary();
        if (HasFatalFailure()) return;
        db = KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("user") + kUser, std::string(kUser));
        ASSERT_TRUE(db);
        syncRoot = (home.home() / "ZELTA PLEXO Drive").string();
        for (const char* name : {KQCommonDef::kPersonalRootName, KQCommonDef::kShareRootName, KQCommonDef::kGroupRootName,
                                 KQCommonDef::kPublicRootName})
            std::filesystem::create_directories(std::filesystem::path(syncRoot) / name);
        // The sync root is read from the user's own settings file, as after a real sign-in.
        const std::filesystem::path config = KQPreferences::userConfigPath();
        std::filesystem::create_directories(config.parent_path());
        if (!std::filesystem::exists(config))
            platform::PropertyList::writeFile(config.string(), platform::Value(platform::Value::Dictionary{}));
        KQPreferences::setUrlFormatRootDirectory(syncRoot);
    }
    void TearDown() override {
        // The library's token and statistics timers end with the session.
        XQLogin::XQLoginManager::shared().setIsLoggedIn(false);
        KQSyncDataBaseMgr::clear();
        db.reset();
        FacadeFixture::TearDown();
    }

    // The user made at the emulator, signed in as a person does; the session's cookies are then
    // the ones the binding holds.
    void signInThroughTheLoginLibrary() {
        json made = control("/_control/users", {{"idNo", kUser}, {"loginId", std::string("user") + kUser}});
        ASSERT_TRUE(made.contains("rootKey")) << made.dump();
        LibrarySignIn library(emu);
        auto login = library.signIn(std::string("user") + kUser + "@example.test");
        ASSERT_TRUE(login) << library.trace();
        ASSERT_EQ(login->userIDNo, std::string(kUser));
        KQPreferences::setUserIDNum(login->userIDNo);
        userId = kUser;
        rootKey = made.value("rootKey", "");
        KQUserInfo::singleUserInfo().setResourcelocation(made.value("resourceLocation", int64_t{1}));
    }
    // A synced-folder row (local path below the sync root, "/"-rooted server path).
    KQLocalSyncInfo addSyncedFolder(const std::string& relative, const std::string& serverPath, int64_t target,
                                    bool isDir = true) {
        KQLocalSyncInfo row;
        row.setLocalPath(syncRoot + relative);
        row.setServerPath(serverPath);
        row.setSyncInfoType(target);
        row.setIsDir(isDir ? 1 : 0);
        row.setResourceKey("sync-" + relative);
        auto id = db->addConfigInfo(&row);
        EXPECT_TRUE(id);
        if (id) row.setID(std::stoi(*id));
        KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
        return row;
    }
    std::string root(const std::string& name) const { return syncRoot + "/" + name; }

    static constexpr const char* kUser = "1001";
    std::shared_ptr<KQDBMgr> db;
    std::string syncRoot;
};

}  // namespace plexo::test
