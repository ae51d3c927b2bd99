/*
 * Reads one server item out of several kinds of answer into the same set of fields, so what
 * follows needn't care which answer carried it. fromAnswer goes through loosely typed JSON with
 * the small readers below, which turn a missing or unusable value into none, false or a default.
 * The from overloads copy typed models, two of them by way of takeFileFacts. Fields a source
 * doesn't fill keep their defaults, and applyFileFacts then carries the file part on to a node.
 */
#include "app/sync/tree/ServerItem.h"

#include "app/api/KQFileInfo.h"
#include "app/api/KQFileListInfoResult.h"
#include "app/api/KQFolderInfo.h"
#include "app/core/KQStringHelper.h"
#include "app/nodes/KQMergeFile.h"
#include "platform/fs/PathName.h"

using Json = ServerItem::Json;

namespace {
// A member that is present and not null.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// An integer 12 gives "12"; a fraction, boolean, array or object gives none, the same answer as a
// missing member.
std::optional<std::string> text(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
    return std::nullopt;
}

// Only a listed text, not a number.
std::optional<std::string> onlyText(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// A fraction loses what follows the point, so 12.9 gives 12. A text counts only if stoll used all
// of it: "42" gives 42, while "42a" stops after 2 of 3 characters and gives none. An empty text or
// one out of range makes stoll throw, which the catch turns into none.
std::optional<int64_t> integer(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_number_integer() || v->is_number_unsigned()) return v->get<int64_t>();
    if (v->is_number_float()) return static_cast<int64_t>(v->get<double>());
    if (v->is_string()) {
        try {
            size_t used = 0;
            int64_t n = std::stoll(v->get<std::string>(), &used);
            if (used == v->get_ref<const std::string&>().size()) return n;
        } catch (...) {
        }
    }
    return std::nullopt;
}

// Texts are matched exactly, so "TRUE" or "yes" is false, as is anything unreadable.
bool flag(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) {
        const auto& s = v->get_ref<const std::string&>();
        return s == "true" || s == "Y" || s == "y" || s == "1";
    }
    return false;
}

// Doesn't start with member, which makes null and missing alike: here missing gives the date 0 and
// null gives none. The contains check has to come before the [] below, which on a const object
// needs the key to exist. Both 1500 and "1500" give 1.5 s; an unreadable text falls to the date 0.
std::optional<platform::Date> date(const Json& item) {
    if (!item.is_object() || !item.contains("updateDate")) return platform::Date(0);
    const Json& v = item["updateDate"];
    if (v.is_null()) return std::nullopt;
    if (v.is_number()) return platform::Date(v.get<double>() / 1000.0);
    if (auto n = integer(item, "updateDate")) return platform::Date(static_cast<double>(*n) / 1000.0);
    return platform::Date(0);
}

platform::Date dateOfMs(double ms) { return platform::Date(ms / 1000.0); }

// The sign is tested before the cast, since -1 cast to uint64_t would become a huge size.
uint64_t sizeOf(std::optional<int64_t> n) { return n && *n > 0 ? static_cast<uint64_t>(*n) : 0; }
}  // namespace

ServerItem ServerItem::fromAnswer(const Json& item) {
    ServerItem s;
    s.resourceKey = text(item, "resourceKey");
    s.resourceNo = text(item, "resourceNo");
    // Read a second time as a number: a resourceNo of "A1" stays as text while resourceNumber is
    // none.
    s.resourceNumber = integer(item, "resourceNo");
    s.parentResourceKey = text(item, "parentResourceKey");
    s.resourcePath = text(item, "resourcePath");
    s.resourceName = text(item, "resourceName");
    s.resourceType = text(item, "resourceType");
    // Presence decides, not the value: a file listed with size 0 still has hasSize, so
    // isFolderByListing doesn't take it for a folder.
    s.hasSize = member(item, "resourceSize") != nullptr;
    s.size = sizeOf(integer(item, "resourceSize"));
    s.updateDate = date(item);
    s.isLocked = flag(item, "isLocked");
    // Left none unless listed, because flag alone would make a missing member look like false.
    if (member(item, "isUploaded")) s.isUploaded = flag(item, "isUploaded");
    s.hasVirus = member(item, "virus") != nullptr;
    s.virus = text(item, "virus");
    if (const Json* share = member(item, "memberShare")) {
        s.memberShare = *share;
        s.shareOwnership = text(*share, "ownership");
        s.shareOwnerId = text(*share, "ownerId");
        s.shareIsRoot = flag(*share, "isRoot");
        s.sharePermissionFolderNo = integer(*share, "permissionFolderNo");
    }
    if (const Json* link = member(item, "linkShare")) s.linkShare = *link;
    s.ownership = text(item, "ownership");
    s.permissionId = text(item, "permissionId");
    s.permissionFolderNo = integer(item, "permissionFolderNo");
    s.shareNo = integer(item, "shareNo");
    s.isShareRoot = flag(item, "isShareRoot");
    s.groupId = text(item, "groupId");
    s.collaboDriveId = text(item, "collaboDriveId");
    s.groupFolderType = text(item, "groupFolderType");
    s.groupFolderName = text(item, "groupFolderName");
    s.ownerIdc = text(item, "ownerIdc");
    s.userRole = onlyText(item, "userRole");
    s.plexoUserRole = onlyText(item, "plexoUserRole");
    s.itemShare = std::make_shared<const KQFileMemberShare>(KQFileMemberShare::initWithItemDictionary(item));
    s.group = std::make_shared<const KQCommonData::GroupItem>(KQCommonData::GroupItem::of(item));
    s.share = std::make_shared<const KQCommonData::ShareItem>(KQCommonData::ShareItem::of(item));
    return s;
}

KQFileMemberShare ServerItem::unifiedShare() const {
    return itemShare ? *itemShare : KQFileMemberShare::initWithItemDictionary(Json::object());
}

// The static empty item gives a reference that outlasts the call when group is null; otherwise the
// reference holds as long as the group itself is kept.
const KQCommonData::GroupItem& ServerItem::groupItem() const {
    static const KQCommonData::GroupItem kNone;
    return group ? *group : kNone;
}

const KQCommonData::ShareItem& ServerItem::shareItem() const {
    static const KQCommonData::ShareItem kNone;
    return share ? *share : kNone;
}

// hasSize stays false here, which is what makes isFolderByListing true for these items.
ServerItem ServerItem::from(const KQFolderInfo& folder) {
    ServerItem s;
    s.resourceKey = folder.resourceKey();
    s.resourceNo = std::to_string(folder.resourceNo());
    s.resourceNumber = static_cast<int64_t>(folder.resourceNo());
    s.parentResourceKey = folder.parentResourceKey();
    s.resourcePath = folder.resourcePath();
    s.updateDate = dateOfMs(static_cast<double>(folder.updateDate()));
    if (const auto& share = folder.memberShare()) {
        s.memberShare = Json(share->encode());
        s.shareOwnership = share->ownership();
        s.shareIsRoot = share->isRoot();
    }
    if (const auto& link = folder.linkShare()) s.linkShare = Json(link->encode());
    return s;
}

namespace {
// The facts a file page's entry and an item's full information both carry.
template <class Model>
void takeFileFacts(ServerItem& s, const Model& m) {
    s.resourceKey = m.resourceKey();
    s.resourceNo = std::to_string(m.resourceNo());
    s.resourceNumber = m.resourceNo();
    s.resourceType = m.resourceType();
    // Set whatever the size is, so an empty file isn't a folder to isFolderByListing.
    s.hasSize = true;
    s.size = sizeOf(m.resourceSize());
    s.updateDate = dateOfMs(static_cast<double>(m.updateDate()));
    s.isLocked = m.isLocked();
    s.isUploaded = m.isUploaded();
    s.hasVirus = true;
    s.virus = m.virus();
    if (const auto& link = m.linkShare()) s.linkShare = Json(link->encode());
}
}  // namespace

// A page entry yields a name but no path or member share, the reverse of the full information
// below.
ServerItem ServerItem::from(const KQFileListInfoResult& file) {
    ServerItem s;
    takeFileFacts(s, file);
    s.parentResourceKey = file.parentResourceKey();
    s.resourceName = file.resourceName();
    return s;
}

ServerItem ServerItem::from(const KQFileInfo& info) {
    ServerItem s;
    takeFileFacts(s, info);
    s.parentResourceKey = info.parentKey();
    s.resourcePath = info.resourcePath();
    if (const auto& share = info.memberShare()) {
        s.memberShare = Json(share->encode());
        s.shareOwnership = share->ownership();
        s.shareOwnerId = share->ownerId();
        s.shareIsRoot = share->isRoot().value_or(false);
        if (auto no = share->permissionFolderNo()) s.sharePermissionFolderNo = static_cast<int64_t>(*no);
    }
    // The full information names no share id: the share is known by its owner and number.
    KQCommonData::ShareItem registry;
    if (!info.resourcePath().empty()) registry.name = platform::lastComponent(info.resourcePath());
    // Without a member share the owner counts as 0, and the id is then formed from 0 and the
    // item's number.
    const int64_t owner = info.memberShare() ? KQStringHelper::longValue(info.memberShare()->ownerId()) : 0;
    registry.shareId = KQCommonData::shareUniqueID(owner, info.resourceNo());
    s.share = std::make_shared<const KQCommonData::ShareItem>(std::move(registry));
    return s;
}

// The two setFileInfo forms differ by the number alone; if it is asked for and the item has none,
// number() hands over an empty text. A default FileFacts sets the lock and leaves the malware
// state untouched.
void ServerItem::applyFileFacts(KQMergeFile& file, const std::string& name, FileFacts which) const {
    if (which.number) file.setFileInfo(name, number(), size, updateDate, KQMergeBase::kPositionServer);
    else file.setFileInfo(name, size, updateDate, KQMergeBase::kPositionServer);
    if (which.lock) file.setIsLocked(isLocked);
    if (which.malware) file.setVirusType(KQMergeFile::getVirusTypeByStringValue(virus));
}
