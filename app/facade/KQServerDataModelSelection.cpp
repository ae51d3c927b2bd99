// Entries of the sync-folder selection tree and their check states against the synced rows.
#include <array>

#include "app/core/KQCommonDef.h"
#include "app/core/KQCommonTool.h"
#include "app/facade/KQServerDataModel.h"
#include "app/store/KQLocalSyncInfo.h"
#include "app/transport/KQCommonData.h"
#include "app/transport/KQResourceConfig.h"
#include "platform/foundation/Error.h"
#include "platform/text/Normalization.h"

using Json = KQServerDataModel::Json;
using ConfigList = KQServerDataModel::ConfigList;

namespace {

// The position is the drive's number: returnCheckStaus indexes this array with a row's
// syncInfoType, 0 to 3. Reordering the names would put item paths under the wrong drive root.
const std::array<const char*, 4> kRootNames{KQCommonDef::kPersonalRootName, KQCommonDef::kShareRootName,
                                            KQCommonDef::kGroupRootName, KQCommonDef::kPublicRootName};

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Path operations as a path library does them: a trailing "/" is not a component.
std::string trimmed(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}
std::string lastComponent(const std::string& path) {
    std::string p = trimmed(path);
    if (p == "/") return p;
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}
std::string deletingLastComponent(const std::string& path) {
    std::string p = trimmed(path);
    if (p == "/") return p;
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : p.substr(0, slash);
}
std::string appendingComponent(const std::string& path, const std::string& component) {
    if (path.empty()) return component;
    return path.back() == '/' ? path + component : path + "/" + component;
}
void addSlash(std::string& path) {
    if (path != "/" && (path.empty() || path.back() != '/')) path += "/";
}

// An id as text: a non-empty string, or a number written out.
std::optional<std::string> idText(const Json& item, const char* key) {
    if (!item.is_object() || !item.contains(key)) return std::nullopt;
    const Json& v = item[key];
    if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
    if (v.is_number_integer()) return v.dump();
    return std::nullopt;
}
// "groupId", else "shareId".
std::optional<std::string> itemId(const Json& item) {
    if (auto g = idText(item, "groupId")) return g;
    return idText(item, "shareId");
}
// Ids of group and company drives begin with "@"; any other is a share's.
void putId(Json& entry, const std::string& id) { entry[startsWith(id, "@") ? "groupId" : "shareId"] = id; }

std::string textOf(const Json& item, const char* key) {
    if (item.is_object() && item.contains(key) && item[key].is_string()) return item[key].get<std::string>();
    return "";
}

// The path with the folder under a group, company or shared root named by the id's local
// folder name. None when the registry does not know the id (such a path relates to no row).
std::optional<std::string> withLocalName(const std::string& path, const std::string& id) {
    std::vector<std::string> parts;
    size_t start = path.empty() || path[0] != '/' ? 0 : 1;
    while (start < path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    if (parts.size() < 2) return path;
    const std::string& root = parts[0];
    KQCommonData::Text local;
    auto& registry = KQCommonData::sharedInstance();
    if (root == KQCommonDef::kGroupRootName || root == KQCommonDef::kPublicRootName)
        local = registry.getGroupIdAndNameWithGroupId(id);
    else if (root == KQCommonDef::kShareRootName)
        local = registry.getShareIdAndNameWithShareID(id);
    else
        return path;
    if (!local || local->empty()) return std::nullopt;
    // Swaps the second part alone: with a local name "Team_7", "/root/Team/Docs" becomes
    // "/root/Team_7/Docs". The prefix test makes sure the cut falls right after that part; a path
    // with doubled slashes before it, or without the leading one, fails the test and gives none.
    const std::string head = "/" + root + "/" + parts[1];
    if (!startsWith(path, head)) return std::nullopt;
    return "/" + root + "/" + *local + path.substr(head.size());
}

}  // namespace

// Walks the rows in order and stops at the first one related to the item: an item equal to or
// below a row's path is checked, one above it is partly checked. With a row for "/root/Docs", the
// folder "/root/Docs/Work" is checked and "/root" is partly checked. No related row means
// unchecked.
int64_t KQServerDataModel::returnCheckStaus(const ConfigList& configList,
                                            const std::optional<std::string>& resourcePath, bool isFolder,
                                            const std::optional<std::string>& groupId) {
    std::string path = resourcePath.value_or("");
    if (configList.empty()) return kUnchecked;
    // A lone row holding the select path of one of the four drive roots marks whatever is asked
    // about as checked, before path or id are looked at.
    if (configList.size() == 1) {
        const auto& only = configList.front().serverPath();
        for (int64_t target = 0; target <= 3; ++target)
            if (only && *only == KQCommonTool::getRootSelectPath(target)) return kChecked;
    }
    // Files of a folder are selected together through the virtual folder, so a file is compared as
    // if it lay in it: "/Docs/a.txt" is looked up as "/Docs/" plus kVirtualFolderName plus
    // "/a.txt". Without this step a row for the virtual folder would not cover its files.
    if (!isFolder)
        path = appendingComponent(appendingComponent(deletingLastComponent(path), kVirtualFolderName),
                                  lastComponent(path));
    const bool hasId = groupId && !groupId->empty();
    for (const auto& row : configList) {
        const int64_t target = row.syncInfoType();
        if (target >= 0 && target <= 3) {
            // Server paths may lack the drive root that the rows carry. A row of type 2 turns
            // "/Team" into "/" plus kGroupRootName plus "/Team", so both sides start at the same
            // level.
            const std::string root = std::string("/") + kRootNames[target];
            if (!startsWith(path, root)) path = root + path;
        }
        if (hasId) {
            auto named = withLocalName(path, *groupId);
            if (!named) return kUnchecked;
            path = *named;
        }
        std::string rowPath = row.serverPath().value_or("");
        std::string itemPath = path;
        if (isFolder) {
            addSlash(rowPath);
            addSlash(itemPath);
        }
        // The item goes first: Inside then means that the item lies below the row, Contains that
        // the row lies below the item. Swapping the arguments would swap checked and partly
        // checked.
        switch (KQCommonDef::comparePath(itemPath, rowPath)) {
            case kKQPathRelationSame:
            case kKQPathRelationInside: return kChecked;
            case kKQPathRelationContains: return kPartlyChecked;
            default: break;
        }
    }
    return kUnchecked;
}

// Tells whether the rows cover the direct children of a folder one by one, so that the folder can
// be shown as checked although no row names it. Relies on the rows being distinct, since each
// matching row adds one.
bool KQServerDataModel::isAllChildFolderSelect(const std::optional<std::string>& path, const ConfigList& configList,
                                               int64_t childrenCount) {
    if (!path || path->empty()) return false;
    std::string item = *path;
    int64_t count = 0;
    for (const auto& row : configList) {
        const std::string rowPath = row.serverPath().value_or("");
        for (const char* name : kRootNames) {
            const std::string root = std::string("/") + name;
            if (startsWith(rowPath, root)) {
                if (!startsWith(item, root)) item = root + item;
                break;
            }
        }
        // A row counts when its parent is the item itself; rows deeper down do not. For the item
        // "/root/Docs/" the row "/root/Docs/Work" counts, "/root/Docs/Work/Old" does not.
        std::string parent = deletingLastComponent(rowPath);
        if (parent.empty() || parent.back() != '/') parent += "/";
        if (KQCommonDef::comparePath(item, parent) == kKQPathRelationSame) ++count;
    }
    // One more than the real child folders, because the virtual folder for files is a child too: 3
    // folders need 4 rows. The test for count > 0 keeps out a folder without matching rows even
    // for a childrenCount of -1.
    return count > 0 && count == childrenCount + 1;
}

// parentPath is the path of the virtual folder itself, as the caller builds it, while parentReskey
// is the key of the real folder around it. The result is none for an empty path or for files that
// are no array.
std::optional<Json> KQServerDataModel::checkVirtualFolder(const Json& files, const std::string& parentPath,
                                                          const std::string& parentReskey,
                                                          const ConfigList& configList,
                                                          const std::optional<std::string>& groupId) {
    if (!files.is_array() || parentPath.empty()) return std::nullopt;
    int64_t checked = 0;
    std::optional<std::string> id = groupId && !groupId->empty() ? groupId : std::nullopt;
    for (const auto& file : files) {
        if (file.value("checkstatus", kUnchecked) == kChecked) ++checked;
        if (!id) id = itemId(file);
    }
    int64_t state = returnCheckStaus(configList, parentPath, true, id);
    // The files can overrule the rows: 3 of 3 checked makes the folder checked, 2 of 3 leaves the
    // state that the rows gave. The test for more than zero keeps an empty folder from counting as
    // fully checked.
    if (checked > 0 && checked == static_cast<int64_t>(files.size())) state = kChecked;
    Json entry = {{"resourcePath", parentPath},
                  {"remoteName", kVirtualFolderName},
                  {"resourceType", kVirtualFolderType},
                  {"checkstatus", state},
                  {"childFolderCount", files.size()},
                  {"checkedChildrenNum", checked},
                  {"children", files},
                  {"resourceKey", parentReskey}};
    if (id) putId(entry, *id);
    return entry;
}

// Splits the children into folders and files. Folders go out as entries of their own; files go out
// solely as children of one virtual entry at the front. A child that is no object is dropped.
Json KQServerDataModel::returnFoldersAndFilesWithResult(const Json& result, const std::string& parentReskey,
                                                        const ConfigList& configList,
                                                        const std::optional<int64_t>& state) {
    // Files can take over a checked or unchecked state from the caller, which saves comparing them
    // with the rows. A partly checked parent says nothing about a single file, so files are
    // compared then. Folders are compared in either case.
    const bool inherit = state && (*state == kUnchecked || *state == kChecked);
    Json folders = Json::array();
    Json files = Json::array();
    std::optional<std::string> lastId;
    std::string virtualPath;
    bool first = true;
    if (!result.is_array()) return folders;
    for (const auto& child : result) {
        if (!child.is_object()) continue;
        // Decomposed Unicode form, so that an accented letter in the item's path has one spelling
        // in the steps below. The entry keeps the path as the server sent it.
        const std::string path = platform::Normalization::nfd(textOf(child, "resourcePath"));
        Json entry = child;
        entry["remoteName"] = returnNameBasedResourcePath(path, textOf(child, "resourceType"));
        auto id = itemId(child);
        if (id) lastId = id;
        if (first) {
            virtualPath = appendingComponent(deletingLastComponent(path), kVirtualFolderName);
            first = false;
        }
        if (textOf(child, "resourceType") == "folder") {
            int64_t folderState = returnCheckStaus(configList, path, true, id);
            const int64_t childCount = child.contains("childFolderCount") && child["childFolderCount"].is_number_integer()
                                           ? child["childFolderCount"].get<int64_t>()
                                           : 0;
            // Separate rows for the children leave the folder itself partly checked; counting them
            // can lift it to checked. A missing childFolderCount is taken as 0, and one direct row
            // is then enough.
            if (folderState == kPartlyChecked && isAllChildFolderSelect(path, configList, childCount))
                folderState = kChecked;
            entry["checkstatus"] = folderState;
            folders.push_back(std::move(entry));
        } else {
            entry["checkstatus"] = inherit ? *state : returnCheckStaus(configList, path, false, id);
            files.push_back(std::move(entry));
        }
    }
    // A folder with files but no subfolders gives an empty list, except at the root, where the
    // files still get their virtual entry. With subfolders the entry is added even when there are
    // no files.
    if (!folders.empty() || (parentReskey == "root" && !files.empty())) {
        if (auto virtualEntry = checkVirtualFolder(files, virtualPath, parentReskey, configList, lastId))
            folders.insert(folders.begin(), std::move(*virtualEntry));
    }
    return folders;
}

// None means that there was no key to ask with, an empty array that the request failed or nothing
// was listed. block is told, before the entries are built, whether children were left out; it is
// not called after a failed request.
std::optional<Json> KQServerDataModel::returnServerSubFolderListInfo(const std::optional<std::string>& resourceKey,
                                                                     const std::string& relativePath,
                                                                     const std::optional<std::string>& groupId,
                                                                     const ConfigList& configList,
                                                                     const std::optional<int64_t>& orginalSate,
                                                                     const SubFolderBlock& block) {
    if (!resourceKey || resourceKey->empty()) return std::nullopt;
    platform::Error error;
    auto children = getResourceList(
        resourceKey, KQResourceConfig::resourceLocationForResourceKey(resourceKey, relativePath), &error);
    if (!children) {
        KQLogError(kKQLogCategoryApiResult,
                   "load file list failed!\npath: " + relativePath + "\nerror: " + error.description());
        return Json::array();
    }
    Json list = Json::array();
    bool leftOut = false;
    if (!groupId || groupId->empty()) {
        if (children->is_array()) list = *children;
    } else {
        for (const auto& child : *children) {
            // Inside a group drive, children marked with ownership "N" are dropped and reported
            // through block. Without a groupId the server's list passes unfiltered.
            if (child.is_object() && child.contains("ownership") && child["ownership"] == "N") {
                leftOut = true;
                continue;
            }
            Json copy = child;
            // The drive's id goes into the kept children because returnFoldersAndFilesWithResult
            // reads ids from them and has no parameter for one.
            putId(copy, *groupId);
            list.push_back(std::move(copy));
        }
    }
    if (block) block(leftOut);
    return returnFoldersAndFilesWithResult(list, *resourceKey, configList, orginalSate);
}

std::optional<Json> KQServerDataModel::returnServerSubFolderListInfo(const std::optional<std::string>& resourceKey,
                                                                     const std::string& relativePath,
                                                                     const std::optional<std::string>& groupId,
                                                                     const ConfigList& configList,
                                                                     const std::optional<int64_t>& orginalSate) {
    return returnServerSubFolderListInfo(resourceKey, relativePath, groupId, configList, orginalSate, {});
}

Json KQServerDataModel::getGroupList(const ConfigList& configList) {
    platform::Error error;
    auto groups = getGroupRootFolders(&error);
    if (!groups) KQLogLocal(kKQLogCategoryApiResult, "request group root folders fail\xEF\xBC\x9A" + error.description());
    Json entries = Json::array();
    if (!groups || !groups->is_array()) return entries;
    for (const auto& group : *groups) {
        const std::string name = textOf(group, "groupFolderName");
        Json entry = group;
        // The drive is looked up by its name alone; returnCheckStaus puts the root in front and
        // swaps in the local name by the groupId.
        entry["checkstatus"] = returnCheckStaus(configList, "/" + name, true, idText(group, "groupId"));
        entry["remoteName"] = name;
        entries.push_back(std::move(entry));
    }
    return entries;
}

Json KQServerDataModel::getPublicList(const ConfigList& configList) {
    auto roots = getPublicRootFolders();
    Json entries = Json::array();
    if (!roots || !roots->is_array()) return entries;
    for (const auto& root : *roots) {
        const std::string name = textOf(root, "name");
        Json entry = root;
        entry["checkstatus"] = returnCheckStaus(configList, "/" + name, true, idText(root, "groupId"));
        entry["remoteName"] = name;
        // These values replace whatever the server sent. The state above is worked out from the
        // name, since the entry's resourcePath is blank.
        entry["childFolderCount"] = 1;
        entry["resourceType"] = "folder";
        entry["resourcePath"] = "";
        entries.push_back(std::move(entry));
    }
    return entries;
}

Json KQServerDataModel::getSharedFolderStateList(const ConfigList& configList) {
    // A failed fetch hands no error: it reads as an empty list.
    auto shared = getShareFolderAllFiles([](const platform::Error*) {});
    return getSharedFolderWithResult(shared.value_or(Json::array()), nullptr, configList);
}

// A non-null error wins over result: it is logged and gives an empty list, as does a result that
// is no array.
Json KQServerDataModel::getSharedFolderWithResult(const Json& result, const platform::Error* error,
                                                  const ConfigList& configList) {
    if (error) {
        KQLogError(kKQLogCategoryApiResult, "getSharedFolderWithResult failed: " + error->description());
        return Json::array();
    }
    Json entries = Json::array();
    if (!result.is_array()) return entries;
    for (const auto& folder : result) {
        if (!folder.is_object()) continue;
        const std::string path = textOf(folder, "resourcePath");
        Json entry = folder;
        const std::string shareId = KQCommonData::getShareIDWithDic(folder);
        entry["checkstatus"] = returnCheckStaus(configList, path, true,
                                                shareId.empty() ? std::nullopt : std::optional<std::string>(shareId));
        entry["remoteName"] = returnNameBasedResourcePath(path, textOf(folder, "resourceType"));
        entries.push_back(std::move(entry));
    }
    return entries;
}
