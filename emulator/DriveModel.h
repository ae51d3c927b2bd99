#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace emulator {

using nlohmann::json;

// One failure of a drive operation, in the three forms the service speaks: an HTTP status with
// a REST error name, and the numeric result code of the classic and service envelopes.
// Random lower-case hexadecimal text of the given number of bytes (keys, tokens, names).
std::string randomHex(int bytes);

struct ApiError {
    int status = 400;
    std::string name;
    int code = 1002;
    std::string message;
};

ApiError notFound(const std::string& what);
ApiError accessDenied(const std::string& what);
ApiError badParameter(const std::string& what);

struct User {
    std::string idNo;     // numeric user id number: owner ids, push user topic
    std::string loginId;  // sign-in name
    std::string name;
    std::string email;
    std::string password;
    std::string phone;        // sign-in by phone number: the number and its calling code
    std::string countryCode;
    int64_t domainId = 1000;
    int64_t tenantId = 2000;
    int64_t location = 1;
    bool privateFolder = true;
    int64_t totalQuota = 10LL * 1024 * 1024 * 1024;
    int64_t fileMaxSize = 50LL * 1024 * 1024 * 1024;
    std::string driveId;
    bool readOnlyDrive = false;                // the drive is being migrated
    std::map<std::string, bool> functionAuth;  // administrator switches by function code (default on)
};

enum class DriveKind { Personal, Group, Public };

struct Drive {
    std::string id;  // "my:<idNo>", or a group / shared-drive id beginning with "@"
    DriveKind kind = DriveKind::Personal;
    std::string rootKey;
    std::string owner;  // personal drives: the owner's id number
    std::string name;
    std::string groupType = "GROUP";  // GROUP, EXT_GROUP, MESSAGE, ORGUNIT or ""
    int64_t location = 1;
    int64_t shareNo = 0;
    int64_t createdMs = 0;
    std::map<std::string, std::string> roles;        // member id number -> ADMIN / MEMBER
    std::map<std::string, std::string> permissions;  // member id number -> W / R
    std::map<std::string, std::string> permissionIds;
};

struct Share {
    int64_t shareNo = 0;
    std::string rootKey;
    std::string owner;
    std::map<std::string, std::string> members;  // id number -> R / W
    int64_t inviteMs = 0;
};

struct Link {
    std::string type = "PUBLIC";
    int64_t shareNo = 0;
    int64_t validityDays = 0;
    std::string url;
    int64_t createdMs = 0;
};

struct Item {
    std::string key;
    int64_t no = 0;
    std::string parentKey;
    std::string driveId;
    std::string name;
    bool folder = false;
    int64_t size = 0;
    int64_t createMs = 0, updateMs = 0, accessMs = 0, changeMs = 0;
    std::string updateUser;
    std::string blob;  // content file name inside the blob folder
    bool locked = false;
    std::string lockUser;
    int64_t lockMs = 0;
    std::string virus = "clean";
    std::optional<Link> link;
    int64_t shareNo = 0;  // not 0: root of a member share
    std::set<std::string> children;
    std::multimap<std::string, std::string> childKeysByName;  // the same children by name
};

// A change worth a push message: the item concerned and what happened to it.
struct ChangeNote {
    std::string action = "ADDON_NOTI_update_sync";
    std::string actionName;  // detail source action ("rename", "move", "fileLock" ...)
    std::string key;
    std::string actor;      // id number of the user who made the change
    std::string clientKey;  // device that caused it ("" for the control interface)
    std::string oldPath;    // drive path before a rename or move
    std::vector<std::string> targetIds;
    json detailExtra = json::object();
};

// The whole drive service state: users, drives, items, shares, sessions are not here
// (SessionStore). Every method expects the caller to hold mu.
class DriveModel {
public:
    explicit DriveModel(std::filesystem::path blobDir);

    std::mutex mu;
    std::map<std::string, User> users;  // by id number
    std::map<std::string, Drive> drives;
    std::map<std::string, Item> items;
    std::map<int64_t, Share> shares;
    // Push messages (topic, payload) made by the operations; drained and published by the server.
    std::vector<std::pair<std::string, json>> outbox;
    bool strictLocations = true;
    // Set for one control call that makes an item under a name the service would refuse.
    bool uncheckedNames = false;
    std::string storageBase;  // http://127.0.0.1:port of the storage host
    json blockedExtensions = json::array();
    json notices = json::array();
    // Update packages and their signatures by file name (served by the notice host).
    std::map<std::string, std::string> updateFiles;

    const std::filesystem::path& blobDir() const { return blobDir_; }
    void clear();  // back to an empty service, content files removed
    int64_t stamp();            // strictly increasing milliseconds since 1970
    int64_t reserveBaseTime();  // a server base time no later change can share
    std::string newKey();
    std::string newBlobName();
    int64_t nextShareNo() { return ++lastShareNo_; }

    User* findUser(const std::string& idOrLogin);
    User& addUser(const json& desc);
    Drive& addGroupDrive(const json& desc, DriveKind kind);
    Item* find(const std::string& key);
    // "root" names the user's personal root.
    Item* resolve(const User& user, const std::string& key);
    Item* byPath(const Drive& drive, const std::string& path);

    std::string path(const Item& item) const;  // drive path; folders end with "/"
    // Path of an item relative to an ancestor folder (share root), "/" for the ancestor.
    std::string relativePath(const Item& item, const std::string& ancestorKey) const;
    const Share* shareOf(const Item& item) const;  // nearest member share containing item
    std::string ownership(const User& user, const Item& item) const;  // W, R or N
    bool isAncestor(const std::string& ancestorKey, const std::string& key) const;
    int64_t usedBytes(const User& user) const;

    // Operations. They check access for the acting user, record change notes and return the
    // item or throw ApiError.
    Item& createFolder(const User& user, const std::string& parentKey, const std::string& name,
                       const std::string& clientKey);
    Item& putFile(const User& user, const std::string& parentKey, const std::string& name,
                  const std::string& blob, int64_t size, bool overwrite, const std::string& clientKey,
                  const std::string& reservedKey = "", int64_t modifiedMs = 0);
    Item& rename(const User& user, const std::string& key, const std::string& name, const std::string& clientKey);
    Item& move(const User& user, const std::string& key, const std::string& toParentKey,
               const std::string& newName, bool overwrite, const std::string& clientKey);
    Item& copy(const User& user, const std::string& key, const std::string& toParentKey,
               const std::string& newName, bool overwrite, const std::string& clientKey);
    void remove(const User& user, const std::string& key, const std::string& clientKey);
    Item& lock(const User& user, const std::string& key, const std::string& clientKey);
    Item& unlock(const User& user, const std::string& key, const std::string& clientKey);
    Share& share(const User& owner, const std::string& folderKey, const std::string& member,
                 const std::string& ownership, const std::string& clientKey);
    void unshare(const User& owner, const std::string& folderKey, const std::string& member,
                 const std::string& clientKey);
    void leaveShare(const User& member, int64_t shareNo, const std::string& clientKey);
    void setPermission(const User& owner, const std::string& folderKey, const std::string& member,
                       const std::string& ownership, const std::string& clientKey);
    Item& setLink(const User& user, const std::string& key, const std::string& type, int64_t days);
    void removeLink(const User& user, const std::string& key);

    // Checks used by operations and the upload check.
    void checkWritable(const User& user, const Item& item) const;
    void checkReadable(const User& user, const Item& item) const;
    void checkName(const std::string& name) const;
    void checkLocation(const Item& item, std::optional<int64_t> requested) const;
    Item* childNamed(const Item& folder, const std::string& name);

    // Folders of a subtree changed since a base time, oldest change first.
    std::vector<const Item*> changedFolders(const Item& root, int64_t baseTime) const;
    void subtreeFolders(const Item& root, std::vector<const Item*>& out) const;

    // Answer shapes.
    json unifiedItem(const User& user, const Item& item) const;
    json folderInfo(const User& user, const Item& item) const;
    json fileListItem(const User& user, const Item& item) const;
    json fileInfo(const User& user, const Item& item) const;
    json restFile(const User& user, const Item& item) const;
    json sharedListItem(const User& user, const Share& share) const;
    json collaboDrive(const User& user, const Drive& drive) const;
    json publicGroupItem(const User& user, const Drive& drive) const;
    json updateEntry(const Item& item) const;
    json userConfig(const User& user) const;
    json domainSetting() const;
    json lockInfo(const Item& item) const;
    json linkModel(const Item& item) const;
    std::string downloadUrl(const Item& item) const;
    std::string storageName(const Item& item) const;
    // The key an answer names an item by: a personal root is "root" to its owner.
    std::string keyOut(const std::string& key) const;

private:
    Item& addItem(const std::string& parentKey, const std::string& driveId, const std::string& name, bool folder,
                  const std::string& key = "");
    void attach(Item& parent, const Item& child);
    void detach(Item& parent, const Item& child);
    void setSize(Item& item, int64_t size);
    void touch(const std::string& folderKey, int64_t when);
    void dropSubtree(const std::string& key);
    void note(const ChangeNote& n);
    std::filesystem::path blobDir_;
    int64_t lastStamp_ = 0;
    int64_t lastKey_ = 0;
    int64_t lastNo_ = 1000;
    int64_t lastShareNo_ = 500;
    std::map<std::string, int64_t> fileBytesByDrive_;  // sizes of the files of each drive
};

std::string isoTime(int64_t ms);
std::string base62(int64_t value);

}  // namespace emulator
