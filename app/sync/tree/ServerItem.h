// One server item as the tree takes it: read once from whichever answer carried it (a classic
// listing's object, a typed folder or file page, an item's full information), then made into a
// node or applied to one. A new server fact for a file's row crosses: its answer model, the
// readers here and applyFileFacts, the node, NodeRow, and the emulator.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/nodes/KQFileMemberShare.h"
#include "app/transport/KQCommonData.h"
#include "platform/foundation/Date.h"

class KQFileInfo;
class KQFolderInfo;
class KQFileListInfoResult;
class KQMergeFile;

class ServerItem {
public:
    using Json = nlohmann::json;

    ServerItem() = default;
    // A classic listing's object. Texts also take integers, integers numeric texts, flags
    // "true", "Y", "1" and non-zero numbers; null counts as absent.
    static ServerItem fromAnswer(const Json& item);
    // Typed pages of the whole-subtree load.
    static ServerItem from(const KQFolderInfo& folder);
    static ServerItem from(const KQFileListInfoResult& file);
    // The full information of one item.
    static ServerItem from(const KQFileInfo& info);

    // Which file facts a hand-over gives besides the server's size and date.
    struct FileFacts {
        bool number = false;   // fills an empty number
        bool malware = false;  // the malware state
        bool lock = true;
    };
    // Hands the item's file facts to a node: the server's size and date (the file is there) and
    // name filling an empty name, then the facts `which` asks for.
    void applyFileFacts(KQMergeFile& file, const std::string& name, FileFacts which) const;

    std::string key() const { return resourceKey.value_or(""); }
    std::string number() const { return resourceNo.value_or(""); }
    // Folders carry no size in the whole-subtree listing.
    bool isFolderByListing() const { return !hasSize; }
    // What the group and share registry reads of the item; empty for the typed pages.
    const KQCommonData::GroupItem& groupItem() const;
    const KQCommonData::ShareItem& shareItem() const;

    std::optional<std::string> resourceKey;
    std::optional<std::string> resourceNo;
    std::optional<int64_t> resourceNumber;  // "resourceNo" as a number
    std::optional<std::string> parentResourceKey;
    std::optional<std::string> resourcePath;
    std::optional<std::string> resourceName;
    std::optional<std::string> resourceType;
    bool hasSize = false;
    uint64_t size = 0;  // 0 for none or a negative size
    // "updateDate" (ms): a missing one gives the date of 0 s, an explicit null no date.
    std::optional<platform::Date> updateDate = platform::Date(0);
    bool isLocked = false;
    std::optional<bool> isUploaded;  // none when not listed
    bool hasVirus = false;
    std::optional<std::string> virus;

    // The member share as listed (null when none) and the facts the tree reads of it.
    Json memberShare;
    std::optional<std::string> shareOwnership;
    std::optional<std::string> shareOwnerId;
    bool shareIsRoot = false;
    std::optional<int64_t> sharePermissionFolderNo;
    Json linkShare;  // null when none

    // Facts of the unified form and of group and shared-drive folders.
    std::optional<std::string> ownership;
    std::optional<std::string> permissionId;
    std::optional<int64_t> permissionFolderNo;
    std::optional<int64_t> shareNo;
    bool isShareRoot = false;
    std::optional<std::string> groupId;
    std::optional<std::string> collaboDriveId;
    std::optional<std::string> groupFolderType;
    std::optional<std::string> groupFolderName;
    std::optional<std::string> ownerIdc;
    std::optional<std::string> userRole;       // only a listed text
    std::optional<std::string> plexoUserRole;  // only a listed text

    // Read of a classic listing's object (both) and of an item's full information (share).
    std::shared_ptr<const KQCommonData::GroupItem> group;
    std::shared_ptr<const KQCommonData::ShareItem> share;

    // The unified form's member share, read of a classic listing's object itself.
    std::shared_ptr<const KQFileMemberShare> itemShare;
    // That share; for the typed pages the share of an item that names none.
    KQFileMemberShare unifiedShare() const;
};
