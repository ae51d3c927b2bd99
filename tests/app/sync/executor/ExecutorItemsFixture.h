/*
 * Gives executor tests a signed-in user, a configured sync root and a small merge tree, and clears
 * the process-wide hooks afterwards. SetUp creates the root nodes, which folder() and file()
 * extend in memory, while serverFolder() and serverFile() create items through the emulator. The
 * resource key they return is what ties a tree node to its server item. Badge reports pass through
 * a delivery callback into a locked list that takeBadges() drains. A derived fixture calls this
 * SetUp first and this TearDown last.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/SignedInFixture.h"

namespace plexo::test {

// A signed-in user with a tree of the sync root and the personal root folder (keyed by the
// user's drive root), badges recorded, and helpers for server items and tree nodes.
class ExecutorItemsFixture : public SignedInFixture {
public:
    void SetUp() override {
        SignedInFixture::SetUp();
        // A fatal assertion in the base only returns from the base's SetUp, so without this check
        // the steps below would run without a signed-in user.
        if (HasFatalFailure()) return;
        // The sync root lives in the user's configuration file.
        std::filesystem::create_directories(std::filesystem::path(KQPreferences::userConfigPath()).parent_path());
        // An existing configuration file keeps its content; only a missing one is started as an
        // empty dictionary.
        if (!std::filesystem::exists(KQPreferences::userConfigPath()))
            platform::PropertyList::writeFile(KQPreferences::userConfigPath(),
                                              platform::Value(platform::Value::Dictionary{}));
        // The setting has to be in place before the controller is asked about a path below the
        // root.
        KQPreferences::setUrlFormatRootDirectory(syncRoot);
        ASSERT_TRUE(KQCoreSyncController::isPathInSyncRoot(syncRoot + "/x"));
        KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();
        // The callback captures this fixture, so TearDown has to remove it before the object goes.
        // The lock allows reports from another thread than the one reading them.
        KQFinderExtensionHelper::setDelivery([this](const std::string& path, uint16_t status) {
            std::lock_guard lock(badgeMutex);
            badges.emplace_back(path, status);
        });
        tree = std::make_shared<KQMergeRootFolder>();
        tree->setLocalPath(syncRoot);
        tree->setServerPath("/");
        personal = folder(tree, KQCommonDef::kPersonalRootName, rootKey);
        // The empty key makes this node local only, unlike the personal root.
        group = folder(tree, KQCommonDef::kGroupRootName, "");
        my = root(KQCommonDef::kPersonalRootName);
    }
    void TearDown() override {
        // Both hooks outlive a single test; they are cleared while the fixture and its base are
        // still intact.
        KQFinderExtensionHelper::setDelivery(nullptr);
        KQDispatchSyncAction::setItemHooks({});
        SignedInFixture::TearDown();
    }

    // The key decides where the node exists: "k-a" marks it local, on the server and in the
    // database, "" marks it local only. Nothing is created on disk or on the server.
    std::shared_ptr<KQMergeFolder> folder(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name,
                                          const std::string& key) {
        auto node = std::make_shared<KQMergeFolder>();
        node->setName(name);
        node->setResourceKey(key);
        node->setExistPos(KQMergeBase::kPositionLocal, true);
        node->setExistPos(KQMergeBase::kPositionServer, !key.empty());
        node->setExistPos(KQMergeBase::kPositionDB, !key.empty());
        parent->addSubItem(node);
        return node;
    }
    // With a key, all three positions get the same name, size and date, so the node starts without
    // differences between them. A test that needs a change has to set it afterwards.
    std::shared_ptr<KQMergeFile> file(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name,
                                      const std::string& key, uint64_t size = 0) {
        auto node = std::make_shared<KQMergeFile>();
        node->setName(name);
        node->setResourceKey(key);
        node->setFileInfo(name, size, platform::Date(1700000000), KQMergeBase::kPositionLocal);
        if (!key.empty()) {
            node->setFileInfo(name, size, platform::Date(1700000000), KQMergeBase::kPositionServer);
            node->setFileInfo(name, size, platform::Date(1700000000), KQMergeBase::kPositionDB);
        }
        parent->addSubItem(node);
        return node;
    }

    // Server items made as the signed-in user (or another user).
    std::string serverFolder(const std::string& parentKey, const std::string& name, const std::string& as = "") {
        json body{{"op", "mkdir"}, {"parent", parentKey}, {"name", name}};
        if (!as.empty()) body["user"] = as;
        // A reply without a key gives "", which folder() and file() would take as a local-only
        // item.
        return act(body).value("resourceKey", "");
    }
    std::string serverFile(const std::string& parentKey, const std::string& name, const std::string& content = "abc") {
        return act({{"op", "upload"}, {"parent", parentKey}, {"name", name}, {"content", content}}).value("resourceKey", "");
    }
    json serverItem(const std::string& key) { return controlGet("/_control/item", {{"user", userId}, {"key", key}}); }
    // The item's name on the server ("" when there is none).
    std::string serverName(const std::string& key) {
        std::string path = serverItem(key).value("path", "");
        if (!path.empty() && path.back() == '/') path.pop_back();  // folders
        // For "/A/Sub/" the slash at the end is dropped first, then "Sub" is left. With an empty
        // path rfind gives npos, adding 1 wraps to 0, and the result is "".
        return path.substr(path.rfind('/') + 1);
    }

    // Drive item requests the emulator received (item operations only).
    size_t itemRequests() {
        size_t count = 0;
        for (const auto& r : requests("api", "*"))
            if (r.value("path", "").find("/v1/files/") != std::string::npos) ++count;
        return count;
    }
    // Runs an operation on a background queue, as the job queues do.
    template <typename F> auto run(F&& work) {
        // The work must return a default-constructible value; void does not fit. It is written
        // through a reference, so the result is ready only once onBackground has run the work.
        decltype(work()) out{};
        EXPECT_TRUE(onBackground([&] { out = work(); }));
        return out;
    }
    std::vector<std::pair<std::string, uint16_t>> takeBadges() {
        std::lock_guard lock(badgeMutex);
        // The list is emptied under the same lock, so a report is handed out once. Calling this
        // before an action drops the reports made while the tree was built.
        return std::exchange(badges, {});
    }

    std::shared_ptr<KQMergeRootFolder> tree;
    std::shared_ptr<KQMergeFolder> personal;
    std::shared_ptr<KQMergeFolder> group;
    std::string my;
    KQDispatchSyncAction action;
    std::mutex badgeMutex;
    std::vector<std::pair<std::string, uint16_t>> badges;
};

}  // namespace plexo::test
