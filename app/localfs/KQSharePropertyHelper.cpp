/*
 * Stores a node's share property, group extension and resource key as attributes on its local
 * item, and reads them back. updateExtraAttribute brings an item in line with its node: a value
 * that is present is saved, an absent one is deleted. NewFileScope changes this for one path on
 * the current thread by skipping the deletions. Other methods flag whole folder trees, stopping
 * when the sync engine stops. installTreeNodeExtensionSaver connects the saving to the database
 * manager.
 */
#include "app/localfs/KQSharePropertyHelper.h"

#include "app/shared/localfs/ArchivedText.h"
#include "app/shared/localfs/KQFileExtraPropertyHelper.h"
#include "app/shared/localfs/KQFileExtraTool.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/core/SyncEngineIntake.h"
#include "app/nodes/KQMergeBase.h"
#include "platform/foundation/Console.h"
#include "platform/fs/FileManager.h"

namespace {


bool validPath(const std::optional<std::string>& path) { return path && !path->empty(); }

thread_local std::string tNewFile;  // the path of this thread's NewFileScope, or empty

// Visits every folder below the folder (symbolic links not followed); stop answers whether to
// end the walk. Answers false when stopped.
template <typename Visit, typename Stop>
bool walkFolders(const std::string& folder, Visit visit, Stop stop) {
    return platform::FileManager::walk(
        folder,
        [&](const std::string& path, const platform::ItemFacts& facts, int) {
            // The question comes before the visit, so the folder reached after a stop is no longer
            // flagged.
            if (stop()) return platform::WalkAction::Stop;
            if (facts.type == platform::ItemType::Directory) visit(path);
            return platform::WalkAction::Continue;
        },
        [](const std::string&, const platform::Error&) { return true; });  // an unreadable folder is passed over
}

}  // namespace

bool KQSharePropertyHelper::isSharedRootFolder(const KQFileMemberShare& share, const std::string& userId) {
    return share.isRoot() && share.ownerId() == userId;
}

// The same test as isSharedRootFolder, on an untyped dictionary. The root mark may be a boolean
// true or the integer 1: {ownerId: "7", isRoot: 1} matches user "7". A missing or otherwise typed
// entry answers false.
bool KQSharePropertyHelper::isSharedRootFolder2(const platform::Value& memberShare, const std::string& userId) {
    if (!memberShare.isDictionary()) return false;
    const auto& owner = memberShare["ownerId"];
    const auto& isRoot = memberShare["isRoot"];
    if (!owner.isString()) return false;
    if (isRoot.asBool() != std::optional<bool>(true) && isRoot.asInt() != std::optional<int64_t>(1)) return false;
    return owner.stringValue() == userId;
}

void KQSharePropertyHelper::updateExtraAttribute(const std::string& path, const KQFileSharedProperty* shareProperty,
                                                 const KQMergeExtension* groupExtension) {
    // Paths are compared as exact text. saveTreeNodeExtensionInfoToLocal ends folder paths with a
    // slash, so a scope opened without it does not match there. In a matching scope the deletions
    // are left out, as a new file has nothing to delete.
    const bool bare = !tNewFile.empty() && tNewFile == path;
    if (shareProperty)
        saveSharePropertyToPath(path, shareProperty);
    else if (!bare)
        deleteExtrShareProperty(path);
    if (groupExtension)
        saveGroupExtensionToPath(path, groupExtension);
    else if (!bare)
        deleteExtGroupExtension(path);
}

// The former path is moved out before the new one takes its place, so scopes can nest. They must
// end in reverse order and on the thread that opened them, because the destructor puts the former
// path back into that thread's variable.
KQSharePropertyHelper::NewFileScope::NewFileScope(std::string path) : previous_(std::move(tNewFile)) {
    tNewFile = std::move(path);
}

KQSharePropertyHelper::NewFileScope::~NewFileScope() { tNewFile = std::move(previous_); }

// A null value is refused and leaves the stored attribute alone; removal is a separate call.
bool KQSharePropertyHelper::saveSharePropertyToPath(const std::string& path, const KQFileSharedProperty* value) {
    if (!value) return false;
    return KQFileExtraPropertyHelper::pendingExraAttribute(path, value, kq_xattr::kShareProperty);
}

std::optional<KQFileSharedProperty> KQSharePropertyHelper::getShareProperty(const std::optional<std::string>& path) {
    if (!validPath(path)) return std::nullopt;
    return KQFileExtraPropertyHelper::getExtraProperty<KQFileSharedProperty>(*path, kq_xattr::kShareProperty);
}

bool KQSharePropertyHelper::deleteExtrShareProperty(const std::optional<std::string>& path) {
    if (!validPath(path)) return false;
    return KQFileExtraPropertyHelper::removeExtrAttribute(*path, kq_xattr::kShareProperty);
}

bool KQSharePropertyHelper::saveGroupExtensionToPath(const std::string& path, const KQMergeExtension* value) {
    if (!value) return false;
    return KQFileExtraPropertyHelper::pendingExraAttribute(path, value, kq_xattr::kGroupExtension);
}

std::optional<KQMergeExtension> KQSharePropertyHelper::getGroupExtension(const std::optional<std::string>& path) {
    if (!validPath(path)) return std::nullopt;
    return KQFileExtraPropertyHelper::getExtraProperty<KQMergeExtension>(*path, kq_xattr::kGroupExtension);
}

std::optional<KQFileSharedProperty> KQSharePropertyHelper::getSharePropertyAt(int folder, const std::string& item,
                                                                              const std::string& path) {
    // An empty item name gives none before anything is read.
    if (item.empty()) return std::nullopt;
    return KQFileExtraPropertyHelper::getExtraPropertyAt<KQFileSharedProperty>(folder, item, path,
                                                                               kq_xattr::kShareProperty);
}

std::optional<KQMergeExtension> KQSharePropertyHelper::getGroupExtensionAt(int folder, const std::string& item,
                                                                           const std::string& path) {
    if (item.empty()) return std::nullopt;
    return KQFileExtraPropertyHelper::getExtraPropertyAt<KQMergeExtension>(folder, item, path,
                                                                           kq_xattr::kGroupExtension);
}

bool KQSharePropertyHelper::deleteExtGroupExtension(const std::optional<std::string>& path) {
    if (!validPath(path)) return false;
    return KQFileExtraPropertyHelper::removeExtrAttribute(*path, kq_xattr::kGroupExtension);
}

bool KQSharePropertyHelper::addSubSparsefileOwnerFlagKeyForFolder(const std::optional<std::string>& folder) {
    if (!validPath(folder)) return false;
    return KQFileExtraTool::addSparsefileFlagKeyForFolder(*folder);
}

bool KQSharePropertyHelper::recursiveAddSubSparsefileFlagKeyForPath(const std::string& folder) {
    // A failure on the top folder is logged and the folders below it are still flagged. The answer
    // comes from that second step alone.
    if (!KQFileExtraTool::addSparsefileFlagKeyForFolder(folder))
        platform::consoleRepeated("failed, addsubsparsefilecountkey : ", folder);
    return addSubSparsefileFlagKeyForAllChild(folder);
}

// False means the engine had already stopped at the start. True does not say that each folder was
// flagged: failures are only logged, and a stop during the walk still answers true.
bool KQSharePropertyHelper::addSubSparsefileFlagKeyForAllChild(const std::string& folder) {
    auto& controller = SyncEngineIntake::current();
    if (controller.isSyncEngineStoped()) return false;
    // Trailing slashes are cut, so "/a/b//" is walked as "/a/b", while "/" itself is kept.
    std::string top = folder;
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    walkFolders(
        top,
        [](const std::string& path) {
            if (!KQFileExtraTool::addSparsefileFlagKeyForFolder(path))
                platform::consoleRepeated("failed, addsubsparsefilecountkey : ", path);
        },
        [&] { return controller.isSyncEngineStoped(); });
    return true;
}

// Only collects names and encoded values and writes nothing. Values the node lacks are left out,
// so the list may be empty.
std::vector<std::pair<std::string, std::string>> KQSharePropertyHelper::newItemAttributes(const KQMergeBase& node) {
    std::vector<std::pair<std::string, std::string>> out;
    // The key goes under the placeholder attribute, so its presence also marks the item as a
    // placeholder. An empty key adds no entry.
    if (const std::string key = node.resourceKey(); !key.empty())
        out.emplace_back(kq_xattr::kPlaceholder, ArchivedText(key).encodeWithCoder());
    if (auto share = node.sharePropery()) out.emplace_back(kq_xattr::kShareProperty, share->encodeWithCoder());
    if (auto extension = node.extension()) out.emplace_back(kq_xattr::kGroupExtension, extension->encodeWithCoder());
    return out;
}

// Unlike newItemAttributes, this accepts an empty key; only an absent key or an absent or empty
// path is refused.
bool KQSharePropertyHelper::saveResourcekey(const std::optional<std::string>& resourceKey,
                                            const std::optional<std::string>& path) {
    if (!resourceKey || !validPath(path)) return false;
    ArchivedText key(*resourceKey);
    return KQFileExtraPropertyHelper::pendingExraAttribute(*path, &key, kq_xattr::kPlaceholder);
}

std::optional<std::string> KQSharePropertyHelper::getResourcekeyByPath(const std::optional<std::string>& path) {
    if (!validPath(path)) return std::nullopt;
    auto bytes = KQFileExtraPropertyHelper::getExtraPropertyBytes(*path, kq_xattr::kPlaceholder);
    // A value of exactly four bytes is the plain mark that KQFileTypeManager::setFile writes, not
    // an archived key, so there is nothing to decode.
    if (!bytes || bytes->size() == sizeof(int32_t)) return std::nullopt;
    auto key = KQBaseCoding::unarchive<ArchivedText>(*bytes);
    if (!key) return std::nullopt;
    return key->value;
}

void KQSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(const std::shared_ptr<KQMergeBase>& node) {
    // Only a node that exists on side 1, the one its path is also taken from, is written.
    if (!node || !node->isExist(1)) return;
    std::string path = node->getFullPath(1).value_or("");
    if (path.empty()) return;
    // Folder paths get one closing slash, added only when it is not there yet.
    if (node->isDir() && (path.empty() || path.back() != '/')) path += "/";
    // The locals keep hold of the results while their raw pointers are in use below. A null one
    // makes updateExtraAttribute delete that attribute.
    auto share = node->sharePropery();
    auto extension = node->extension();
    updateExtraAttribute(path, share.get(), extension.get());
}

// Registers the saver as a callback, which has to happen before the database manager can call it.
void KQSharePropertyHelper::installTreeNodeExtensionSaver() {
    KQSyncDataBaseMgr::setExtensionInfoSaver(&KQSharePropertyHelper::saveTreeNodeExtensionInfoToLocal);
}
