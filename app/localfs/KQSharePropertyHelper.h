#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/nodes/KQFileMemberShare.h"
#include "app/nodes/KQFileSharedProperty.h"
#include "app/nodes/KQMergeExtension.h"
#include "platform/foundation/Value.h"

class KQMergeBase;

// Share and group data, resource keys and folder flags of whole trees, kept in attributes.
class KQSharePropertyHelper {
public:
    static bool isSharedRootFolder(const KQFileMemberShare& share, const std::string& userId);
    // The same test on the server's "memberShare" dictionary; false for anything else.
    static bool isSharedRootFolder2(const platform::Value& memberShare, const std::string& userId);

    // Saves each attribute when its value is given, else removes it.
    static void updateExtraAttribute(const std::string& path, const KQFileSharedProperty* shareProperty,
                                     const KQMergeExtension* groupExtension);
    static bool saveSharePropertyToPath(const std::string& path, const KQFileSharedProperty* value);
    static std::optional<KQFileSharedProperty> getShareProperty(const std::optional<std::string>& path);
    static bool deleteExtrShareProperty(const std::optional<std::string>& path);
    static bool saveGroupExtensionToPath(const std::string& path, const KQMergeExtension* value);
    static std::optional<KQMergeExtension> getGroupExtension(const std::optional<std::string>& path);
    // The two readers for the item `item` of the open folder `folder`, whose full path is `path`.
    static std::optional<KQFileSharedProperty> getSharePropertyAt(int folder, const std::string& item,
                                                                  const std::string& path);
    static std::optional<KQMergeExtension> getGroupExtensionAt(int folder, const std::string& item,
                                                               const std::string& path);
    static bool deleteExtGroupExtension(const std::optional<std::string>& path);

    // The folder flag on the folder only.
    static bool addSubSparsefileOwnerFlagKeyForFolder(const std::optional<std::string>& folder);
    // The folder flag on the folder and on every folder below it.
    static bool recursiveAddSubSparsefileFlagKeyForPath(const std::string& folder);
    // The folder flag on every folder below it; false when the engine is stopped, and the walk
    // ends early when it stops meanwhile.
    static bool addSubSparsefileFlagKeyForAllChild(const std::string& folder);

    // The attributes (name, value) a new item of the node ends with: the placeholder attribute
    // holding its archived resource key (when it has one), its share and group attributes.
    static std::vector<std::pair<std::string, std::string>> newItemAttributes(const KQMergeBase& node);
    // The placeholder attribute set to the archived resource key.
    static bool saveResourcekey(const std::optional<std::string>& resourceKey, const std::optional<std::string>& path);
    // The archived key; none for the 4-byte placeholder type or a missing attribute.
    static std::optional<std::string> getResourcekeyByPath(const std::optional<std::string>& path);
    // The node's share and group attributes on its local copy, when it exists locally.
    static void saveTreeNodeExtensionInfoToLocal(const std::shared_ptr<KQMergeBase>& node);
    // Makes the database's row writer store the node's share and group attributes first
    // (called once at start-up).
    static void installTreeNodeExtensionSaver();

    // While one lives on a thread, the file at `path` is one this thread has just put in place
    // (a finished download): it carries neither attribute, so none is removed there.
    class NewFileScope {
    public:
        explicit NewFileScope(std::string path);
        ~NewFileScope();
        NewFileScope(const NewFileScope&) = delete;
        NewFileScope& operator=(const NewFileScope&) = delete;

    private:
        std::string previous_;
    };
};
