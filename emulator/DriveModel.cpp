/*
 * Keeps an in-memory drive service: users, drives, a tree of items, shares and links, with file
 * contents as blobs on disk. A changing call usually resolves a key, checks access, name and lock,
 * alters the tree, stamps what changed and queues a note in the outbox; a refused call throws an
 * ApiError. The stamps come from one rising clock, which lets changedFolders report what happened
 * after a given moment. The JSON builders only read this state and shape it into several reply
 * formats. Nothing here takes a lock, so callers must serialise access.
 */
#include "emulator/DriveModel.h"
#include "emulator/HostSupport.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>

namespace emulator {

namespace fs = std::filesystem;

ApiError notFound(const std::string& what) { return {404, "NOT_FOUND", 1001, what + " not found"}; }
ApiError accessDenied(const std::string& what) { return {403, "ACCESS_DENIED", 4101, "no permission: " + what}; }
ApiError badParameter(const std::string& what) { return {400, "INVALID_PARAMETER", 1002, "invalid parameter: " + what}; }

// Returns two hex digits per requested byte, so randomHex(4) gives 8 characters. The generator is
// per thread, so concurrent calls share no state.
std::string randomHex(int bytes) {
    static thread_local std::mt19937_64 rng(std::random_device{}());
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < bytes; ++i) {
        auto v = rng();
        s += digits[v & 15];
        s += digits[(v >> 4) & 15];
    }
    return s;
}

namespace {

ApiError duplicateName(const std::string& name) { return {409, "DUPLICATE_NAME", 1008, "same name exists: " + name}; }
ApiError alreadyExists(const std::string& name) {
    return {409, "RESOURCE_ALREADY_EXIST", 1009, "resource already exists: " + name};
}
ApiError lockedFile(const std::string& name) { return {423, "LOCKED_FILE", 1078, "file is locked: " + name}; }

// All six arguments are strings, so the compiler does not catch a swapped pair. targetIds and
// detailExtra stay unset; the share methods fill them in before calling note().
ChangeNote makeNote(const std::string& key, const std::string& actor, const std::string& clientKey,
                    const std::string& actionName, const std::string& oldPath, const std::string& action) {
    ChangeNote n;
    n.action = action;
    n.actionName = actionName;
    n.key = key;
    n.actor = actor;
    n.clientKey = clientKey;
    n.oldPath = oldPath;
    return n;
}


// Lower-cased text after the last dot: "Report.PDF" gives pdf, "a.tar.gz" gives gz. Without a dot,
// or when the last dot is the first or final character, the result is etc.
std::string extensionOf(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "etc";
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

}  // namespace

// Formats epoch milliseconds as UTC in whole seconds: 1500 becomes 1970-01-01T00:00:01+00:00. Two
// different stamps can therefore print alike.
std::string isoTime(int64_t ms) {
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
    return buf;
}

// Most significant digit first, lower case before upper case: 125 is 2 * 62 + 1 and gives "21".
// Zero and negative values give an empty string.
std::string base62(int64_t value) {
    static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s;
    while (value > 0) {
        s.insert(s.begin(), digits[value % 62]);
        value /= 62;
    }
    return s;
}

DriveModel::DriveModel(fs::path blobDir) : blobDir_(std::move(blobDir)) { fs::create_directories(blobDir_); }

// Returns a time strictly greater than every earlier stamp, even if the clock stands still or
// steps back: with lastStamp_ and the clock both at 1000 it returns 1001. changedFolders relies on
// this.
int64_t DriveModel::stamp() {
    const int64_t now = serviceClockMs();
    lastStamp_ = std::max<int64_t>(now, lastStamp_ + 1);
    return lastStamp_;
}

// Empties the model, deletes the blobs and turns strict location checks back on. The counters
// behind keys, item numbers and stamps are left alone, so they go on rising. Pointers into the
// maps are dead afterwards.
void DriveModel::clear() {
    users.clear();
    drives.clear();
    items.clear();
    shares.clear();
    fileBytesByDrive_.clear();
    outbox.clear();
    strictLocations = true;
    blockedExtensions = json::array();
    notices = json::array();
    std::error_code ec;
    fs::remove_all(blobDir_, ec);
    fs::create_directories(blobDir_);
}

// Uses up a stamp instead of just reading the clock, so any later change gets a greater value and
// passes the strict comparison in changedFolders.
int64_t DriveModel::reserveBaseTime() { return stamp(); }

// The counter keeps generated keys distinct; the random part has a fixed length, so counters of
// different length cannot yield the same text.
std::string DriveModel::newKey() { return "rk" + std::to_string(++lastKey_) + randomHex(4); }
std::string DriveModel::newBlobName() { return "b" + randomHex(12); }

User* DriveModel::findUser(const std::string& idOrLogin) {
    auto it = users.find(idOrLogin);
    if (it != users.end()) return &it->second;
    for (auto& [id, u] : users)
        if (u.loginId == idOrLogin || u.email == idOrLogin) return &u;
    return nullptr;
}

// Builds a user together with a personal drive and its root folder. Missing fields get defaults
// that build on each other: with no users yet, idNo is 100001 and loginId user100001, from which
// name and e-mail follow.
User& DriveModel::addUser(const json& desc) {
    User u;
    u.idNo = desc.value("idNo", std::to_string(100000 + users.size() + 1));
    u.loginId = desc.value("loginId", "user" + u.idNo);
    u.name = desc.value("name", u.loginId);
    u.email = desc.value("email", u.loginId + "@example.test");
    u.password = desc.value("password", "secret");
    u.phone = desc.value("phone", "");
    u.countryCode = desc.value("countryCode", "");
    u.domainId = desc.value("domainId", int64_t{1000});
    u.tenantId = desc.value("tenantId", int64_t{2000});
    u.location = desc.value("resourceLocation", int64_t{1});
    u.privateFolder = desc.value("usePrivateFolder", true);
    u.totalQuota = desc.value("totalQuota", u.totalQuota);
    u.fileMaxSize = desc.value("fileMaxSize", u.fileMaxSize);
    // Digits only, because unshare and leaveShare turn the number back into an integer. Both
    // checks come before anything is stored, so a refused user leaves no drive behind.
    if (u.idNo.empty() || u.idNo.find_first_not_of("0123456789") != std::string::npos)
        throw badParameter("idNo must be a decimal number");
    if (users.count(u.idNo)) throw alreadyExists("user " + u.idNo);
    Drive d;
    d.id = "my:" + u.idNo;
    d.kind = DriveKind::Personal;
    d.owner = u.idNo;
    d.name = u.name;
    d.location = u.location;
    d.createdMs = stamp();
    // An empty parent key marks a drive's root; path(), keyOut() and the guards against moving or
    // deleting a root rely on it.
    Item& root = addItem("", d.id, "", true);
    d.rootKey = root.key;
    u.driveId = d.id;
    drives[d.id] = d;
    return users[u.idNo] = u;
}

// Adds a drive with its own member list. The default id counts drives of all kinds: with three
// stored, a new group gets @g4. Personal drive ids start with "my:", so the required @ keeps them
// apart.
Drive& DriveModel::addGroupDrive(const json& desc, DriveKind kind) {
    Drive d;
    d.kind = kind;
    d.id = desc.value("id", std::string(kind == DriveKind::Group ? "@g" : "@p") + std::to_string(drives.size() + 1));
    if (d.id.empty() || d.id[0] != '@' || d.id.find_first_of("./") != std::string::npos)
        throw badParameter("group id must begin with @ and hold no dot or slash");
    if (drives.count(d.id)) throw alreadyExists("drive " + d.id);
    d.name = desc.value("name", d.id.substr(1));
    d.groupType = desc.value("type", std::string(kind == DriveKind::Group ? "GROUP" : ""));
    d.location = desc.value("resourceLocation", int64_t{1});
    // Drawn before the member loop, since each permission id contains it: share number 7 and
    // member 100002 give perm7-100002.
    d.shareNo = nextShareNo();
    d.createdMs = stamp();
    // A member's value is either the permission itself or an object with permission and role.
    // Anything but "R" is stored as "W", and a missing role becomes MEMBER.
    if (desc.contains("members") && desc["members"].is_object()) {
        for (auto& [m, v] : desc["members"].items()) {
            std::string perm = v.is_string() ? v.get<std::string>() : v.value("permission", "W");
            d.permissions[m] = perm == "R" ? "R" : "W";
            d.roles[m] = v.is_object() ? v.value("role", "MEMBER") : "MEMBER";
            d.permissionIds[m] = "perm" + std::to_string(d.shareNo) + "-" + m;
        }
    }
    Item& root = addItem("", d.id, "", true);
    d.rootKey = root.key;
    return drives[d.id] = d;
}

// Low-level insert that checks neither access, name nor duplicates; callers do that first. A
// non-empty parentKey must name an existing item, since items[parentKey] would otherwise create a
// blank one. An empty key asks for a generated one.
Item& DriveModel::addItem(const std::string& parentKey, const std::string& driveId, const std::string& name,
                          bool folder, const std::string& key) {
    Item it;
    it.key = key.empty() ? newKey() : key;
    it.no = ++lastNo_;
    it.parentKey = parentKey;
    it.driveId = driveId;
    it.name = name;
    it.folder = folder;
    it.createMs = it.updateMs = it.accessMs = it.changeMs = stamp();
    Item& stored = items[it.key] = it;
    // stored must stay valid while the parent is looked up, so items has to be a container whose
    // references survive insertion.
    if (!parentKey.empty()) attach(items[parentKey], stored);
    return stored;
}

// Records the child by key and by name; the two indexes must stay in step. The name index allows
// several children with one name.
void DriveModel::attach(Item& parent, const Item& child) {
    parent.children.insert(child.key);
    parent.childKeysByName.emplace(child.name, child.key);
}

// Looks the child up under its current name, so it must run before the name is changed, or the old
// entry stays behind. Among equal names only the entry with this child's key goes.
void DriveModel::detach(Item& parent, const Item& child) {
    parent.children.erase(child.key);
    auto [from, to] = parent.childKeysByName.equal_range(child.name);
    for (auto i = from; i != to; ++i)
        if (i->second == child.key) {
            parent.childKeysByName.erase(i);
            break;
        }
}

// Adds only the difference to the drive's byte count: going from 100 to 40 adds -60. File sizes
// must be set through here, once driveId is right, or usedBytes drifts. Folder sizes are not
// counted.
void DriveModel::setSize(Item& item, int64_t size) {
    if (!item.folder) fileBytesByDrive_[item.driveId] += size - item.size;
    item.size = size;
}

Item* DriveModel::find(const std::string& key) {
    auto it = items.find(key);
    return it == items.end() ? nullptr : &it->second;
}

// Accepts the alias "root" for the asking user's personal drive, the reverse of keyOut. It checks
// no permission, so callers have to.
Item* DriveModel::resolve(const User& user, const std::string& key) {
    if (key == "root") {
        auto d = drives.find(user.driveId);
        return d == drives.end() ? nullptr : find(d->second.rootKey);
    }
    return find(key);
}

// Walks down from the drive's root one name at a time. Runs of slashes count as one and a final
// slash is ignored, so "/a//b/" finds b inside a. An empty path gives the root; a name not found
// gives nullptr.
Item* DriveModel::byPath(const Drive& drive, const std::string& p) {
    Item* cur = find(drive.rootKey);
    size_t pos = 0;
    while (cur && pos < p.size()) {
        while (pos < p.size() && p[pos] == '/') ++pos;
        if (pos >= p.size()) break;
        size_t end = p.find('/', pos);
        std::string part = p.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        cur = childNamed(*cur, part);
        pos = end == std::string::npos ? p.size() : end;
    }
    return cur;
}

// Choosing by key makes the result independent of insertion order. Keys compare as text, so one
// starting rk10 comes before one starting rk9.
Item* DriveModel::childNamed(const Item& folder, const std::string& name) {
    // Of children sharing a name, the one first by key.
    Item* found = nullptr;
    auto [from, to] = folder.childKeysByName.equal_range(name);
    for (auto i = from; i != to; ++i)
        if (Item* c = find(i->second); c && (!found || c->key < found->key)) found = c;
    return found;
}

// Climbs to the root, whose name is left out, then joins the names in reverse. A folder's path
// ends in a slash and a file's does not: "/a/b/" against "/a/b.txt". The prefix tests on paths
// depend on that final slash.
std::string DriveModel::path(const Item& item) const {
    std::vector<std::string> parts;
    const Item* cur = &item;
    while (cur && !cur->parentKey.empty()) {
        parts.push_back(cur->name);
        auto it = items.find(cur->parentKey);
        cur = it == items.end() ? nullptr : &it->second;
    }
    std::string p = "/";
    for (auto i = parts.rbegin(); i != parts.rend(); ++i) p += *i + "/";
    if (!item.folder && p.size() > 1) p.pop_back();
    return p;
}

// With the ancestor at "/a/", "/a/b.txt" becomes "/b.txt", while "/ab/" does not match because of
// the slash. An unknown or unrelated ancestor gives the full path.
std::string DriveModel::relativePath(const Item& item, const std::string& ancestorKey) const {
    auto anc = items.find(ancestorKey);
    if (anc == items.end()) return path(item);
    std::string full = path(item), base = path(anc->second);
    if (full.rfind(base, 0) == 0) return "/" + full.substr(base.size());
    return full;
}

// An item counts as its own ancestor, so move and copy also refuse the folder itself as target. An
// unknown key or a broken parent chain gives false.
bool DriveModel::isAncestor(const std::string& ancestorKey, const std::string& key) const {
    auto it = items.find(key);
    while (it != items.end()) {
        if (it->first == ancestorKey) return true;
        if (it->second.parentKey.empty()) return false;
        it = items.find(it->second.parentKey);
    }
    return false;
}

// Climbs from the item towards the root, so the nearest share decides. A share number without an
// entry in shares is passed over and the climb goes on.
const Share* DriveModel::shareOf(const Item& item) const {
    const Item* cur = &item;
    while (cur) {
        if (cur->shareNo) {
            auto s = shares.find(cur->shareNo);
            if (s != shares.end()) return &s->second;
        }
        if (cur->parentKey.empty()) break;
        auto it = items.find(cur->parentKey);
        cur = it == items.end() ? nullptr : &it->second;
    }
    return nullptr;
}

// Gives the user's right as "W", "R" or "N" for none; checkReadable and checkWritable rest on it.
// In a personal drive the owner has "W" unless the private folder is switched off, and others get
// what the nearest share grants. In other drives the drive's member list decides and shares play
// no part.
std::string DriveModel::ownership(const User& user, const Item& item) const {
    auto d = drives.find(item.driveId);
    if (d == drives.end()) return "N";
    const Drive& drive = d->second;
    if (drive.kind == DriveKind::Personal) {
        if (drive.owner == user.idNo) return user.privateFolder ? "W" : "N";
        const Share* s = shareOf(item);
        if (s) {
            auto m = s->members.find(user.idNo);
            if (m != s->members.end()) return m->second;
        }
        return "N";
    }
    auto p = drive.permissions.find(user.idNo);
    return p == drive.permissions.end() ? "N" : p->second;
}

// An owner can end up with "N" only through a switched-off private folder, so that case gets its
// own code, 1006 instead of 4101.
void DriveModel::checkReadable(const User& user, const Item& item) const {
    if (ownership(user, item) != "N") return;
    auto d = drives.find(item.driveId);
    if (d != drives.end() && d->second.kind == DriveKind::Personal && d->second.owner == user.idNo)
        throw ApiError{403, "ACCESS_DENIED", 1006, "personal folder is switched off"};
    throw accessDenied(item.name.empty() ? "root" : item.name);
}

// The read check runs first, so a user without any access gets the same error as for reading, and
// only a read-only member sees WRITE_PERMISSION_NEEDED.
void DriveModel::checkWritable(const User& user, const Item& item) const {
    checkReadable(user, item);
    if (ownership(user, item) != "W")
        throw ApiError{403, "WRITE_PERMISSION_NEEDED", 4101, "write permission needed: " + item.name};
}

namespace {

bool validUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes the lead byte announces; 9 marks a byte that
        // cannot start a sequence. For 0xC3, binary 11000011, c >> 5 is 6 and n is 1.
        size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        // For n above 0 this catches a sequence cut off by the end: 0xC3 as last byte gives i + 1
        // == s.size(). For ASCII the limit is one higher and never reached.
        if (n == 9 || i + n >= s.size() + (n ? 0 : 1)) return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

void DriveModel::checkName(const std::string& name) const {
    if (uncheckedNames) return;
    // Tested first, so that the next message, which quotes the name, holds only well-formed
    // sequences.
    if (!validUtf8(name)) throw ApiError{400, "INVALID_RESOURCE_NAME", 1016, "name is not UTF-8"};
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos ||
        std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        throw ApiError{400, "INVALID_RESOURCE_NAME", 1016, "invalid name: " + name};
    // The limit counts bytes: 100 characters of three bytes each make 300 and are refused.
    if (name.size() > 255) throw ApiError{400, "OVER_FILE_NAME_LENGTH", 1063, "name too long"};
}

// Passes when no location is requested or strict checking is off. A request for location 2 on a
// drive in location 1 gets a 404, as if the item did not exist there.
void DriveModel::checkLocation(const Item& item, std::optional<int64_t> requested) const {
    if (!strictLocations || !requested) return;
    auto d = drives.find(item.driveId);
    if (d != drives.end() && d->second.location != *requested)
        throw ApiError{404, "NOT_FOUND", 1001,
                       "resource lives in location " + std::to_string(d->second.location) + ", not " +
                           std::to_string(*requested)};
}

// Reads the running count instead of summing files. It covers the personal drive only, so files
// the user adds to other drives do not count.
int64_t DriveModel::usedBytes(const User& user) const {
    auto used = fileBytesByDrive_.find(user.driveId);
    return used == fileBytesByDrive_.end() ? 0 : used->second;
}

// Stamps this one folder and not those above it, so callers name each folder affected. An unknown
// key is ignored.
void DriveModel::touch(const std::string& folderKey, int64_t when) {
    if (Item* f = find(folderKey)) {
        f->changeMs = when;
        f->updateMs = when;
    }
}

Item& DriveModel::createFolder(const User& user, const std::string& parentKey, const std::string& name,
                               const std::string& clientKey) {
    Item* parent = resolve(user, parentKey);
    if (!parent || !parent->folder) throw notFound("parent folder");
    checkWritable(user, *parent);
    checkName(name);
    if (Item* same = childNamed(*parent, name)) throw same->folder ? duplicateName(name) : alreadyExists(name);
    std::string pk = parent->key, drive = parent->driveId;
    Item& f = addItem(pk, drive, name, true);
    f.updateUser = user.idNo;
    touch(pk, f.changeMs);
    note(makeNote(f.key, user.idNo, clientKey, "", "", "ADDON_NOTI_update_sync"));
    return f;
}

// Creates a file or, with overwrite set, replaces the content of the one with that name, which
// keeps its key and number. blob names a file in the blob directory, and size is taken as given.
// All checks come before the first change.
Item& DriveModel::putFile(const User& user, const std::string& parentKey, const std::string& name,
                          const std::string& blob, int64_t size, bool overwrite, const std::string& clientKey,
                          const std::string& reservedKey, int64_t modifiedMs) {
    Item* parent = resolve(user, parentKey);
    if (!parent || !parent->folder) throw notFound("parent folder");
    checkWritable(user, *parent);
    checkName(name);
    Item* existing = childNamed(*parent, name);
    if (existing && existing->folder) throw alreadyExists(name);
    if (existing && !overwrite) throw duplicateName(name);
    if (existing && existing->locked && existing->lockUser != user.idNo) throw lockedFile(name);
    std::string pk = parent->key, drive = parent->driveId;
    Item* f = existing;
    std::string oldBlob;
    if (!f) {
        // The reserved key is used only while it is free; if an item already has it, the empty
        // string makes addItem generate another.
        f = &addItem(pk, drive, name, false, find(reservedKey) ? "" : reservedKey);
    } else {
        oldBlob = f->blob;
    }
    f->blob = blob;
    setSize(*f, size);
    // updateMs may be the caller's time and lie in the past, but changeMs comes from stamp(), so
    // change detection still notices an old file that has just arrived.
    f->updateMs = modifiedMs > 0 ? modifiedMs : stamp();
    f->changeMs = stamp();
    f->updateUser = user.idNo;
    // The result depends on the name alone: a file called eicar.txt is reported as detected.
    f->virus = name.find("eicar") != std::string::npos ? "detected" : "clean";
    // The comparison keeps the content when the same blob name is stored again. A failed delete is
    // ignored.
    if (!oldBlob.empty() && oldBlob != blob) {
        std::error_code ec;
        fs::remove(blobDir_ / oldBlob, ec);
    }
    touch(pk, f->changeMs);
    note(makeNote(f->key, user.idNo, clientKey, "", "", "ADDON_NOTI_update_sync"));
    return *f;
}

// Drive roots have no parent and count as not found. A rename stamps changeMs but leaves the
// item's updateMs as it was.
Item& DriveModel::rename(const User& user, const std::string& key, const std::string& name,
                         const std::string& clientKey) {
    Item* it = resolve(user, key);
    if (!it || it->parentKey.empty()) throw notFound("resource " + key);
    checkWritable(user, *it);
    checkName(name);
    if (it->locked && it->lockUser != user.idNo) throw lockedFile(it->name);
    Item* parent = find(it->parentKey);
    if (Item* same = childNamed(*parent, name); same && same != it) throw duplicateName(name);
    // Taken before the name changes, since path() reads current names. The index entry then goes
    // out under the old name and back in under the new one.
    std::string old = path(*it);
    detach(*parent, *it);
    it->name = name;
    attach(*parent, *it);
    int64_t t = stamp();
    it->changeMs = t;
    touch(it->parentKey, t);
    note(makeNote(it->key, user.idNo, clientKey, "rename", old, "ADDON_NOTI_update_sync"));
    return *it;
}

// Needs write access at both ends; an empty newName keeps the name. The item keeps its key and
// number, so a link on it stays attached.
Item& DriveModel::move(const User& user, const std::string& key, const std::string& toParentKey,
                       const std::string& newName, bool overwrite, const std::string& clientKey) {
    Item* it = resolve(user, key);
    Item* to = resolve(user, toParentKey);
    if (!it || it->parentKey.empty()) throw notFound("resource " + key);
    if (!to || !to->folder) throw notFound("target folder");
    checkWritable(user, *it);
    checkWritable(user, *to);
    if (it->locked && it->lockUser != user.idNo) throw lockedFile(it->name);
    // Without this test the folder would become its own descendant, cut off from the root, and
    // walks up the parent chain would never end.
    if (it->folder && isAncestor(it->key, to->key))
        throw ApiError{409, "PATH_CONFLICT", 1089, "cannot move a folder into itself"};
    std::string name = newName.empty() ? it->name : newName;
    checkName(name);
    if (Item* same = childNamed(*to, name); same && same != it) {
        // Only a file can replace a file. remove() may still refuse, for example over another
        // user's lock, but at this point the move has changed nothing.
        if (!overwrite || same->folder || it->folder) throw duplicateName(name);
        remove(user, same->key, clientKey);
    }
    std::string old = path(*it);
    std::string oldParent = it->parentKey;
    detach(*find(oldParent), *it);
    it->parentKey = to->key;
    it->name = name;
    attach(*to, *it);
    std::vector<std::string> moved;
    std::vector<std::string> stack{it->key};
    while (!stack.empty()) {  // the subtree follows into the target's drive
        Item* c = find(stack.back());
        stack.pop_back();
        // Each file takes its bytes along: a 500-byte file lowers one drive's count by 500 and
        // raises the other's. This has to happen before driveId is overwritten.
        if (!c->folder && c->driveId != to->driveId) {
            fileBytesByDrive_[c->driveId] -= c->size;
            fileBytesByDrive_[to->driveId] += c->size;
        }
        c->driveId = to->driveId;
        for (auto& k : c->children) stack.push_back(k);
    }
    int64_t t = stamp();
    it->changeMs = t;
    touch(oldParent, t);
    touch(to->key, t);
    note(makeNote(it->key, user.idNo, clientKey, "move", old, "ADDON_NOTI_update_sync"));
    return *it;
}

// Copies an item and everything below it under new keys; read access to the source is enough.
// Name, size and content are carried over, but locks, links and shares are not.
Item& DriveModel::copy(const User& user, const std::string& key, const std::string& toParentKey,
                       const std::string& newName, bool overwrite, const std::string& clientKey) {
    Item* src = resolve(user, key);
    Item* to = resolve(user, toParentKey);
    if (!src || src->parentKey.empty()) throw notFound("resource " + key);
    if (!to || !to->folder) throw notFound("target folder");
    checkReadable(user, *src);
    checkWritable(user, *to);
    // A copy placed below its own source would be found by the loop as one more child and copied
    // again, without end.
    if (src->folder && isAncestor(src->key, to->key))
        throw ApiError{409, "PATH_CONFLICT", 1089, "cannot copy a folder into itself"};
    std::string name = newName.empty() ? src->name : newName;
    checkName(name);
    if (Item* same = childNamed(*to, name)) {
        // A copy never replaces its own source.
        if (!overwrite || same->folder || src->folder || same == src) throw duplicateName(name);
        remove(user, same->key, clientKey);
    }
    // Copies the subtree breadth first; blobs are copied on disk.
    std::string srcKey = src->key, toKey = to->key, drive = to->driveId;
    std::string topKey;
    // Each entry pairs a source key with the key of its new parent. Children are queued only once
    // their folder's copy exists, because they need its key.
    std::vector<std::pair<std::string, std::string>> work{{srcKey, toKey}};
    bool first = true;
    while (!work.empty()) {
        auto [sk, pk] = work.back();
        work.pop_back();
        Item s = *find(sk);
        Item& c = addItem(pk, drive, first ? name : s.name, s.folder);
        first = false;
        if (topKey.empty()) topKey = c.key;
        setSize(c, s.size);
        c.updateUser = user.idNo;
        // A copied file keeps its content's modification time (the one its upload gave).
        if (!s.folder) c.updateMs = s.updateMs;
        if (!s.folder && !s.blob.empty()) {
            // Every copy gets its own blob, since dropSubtree deletes the blob with its item and a
            // shared one would vanish from the other file.
            c.blob = newBlobName();
            std::error_code ec;
            fs::copy_file(blobDir_ / s.blob, blobDir_ / c.blob, ec);
        }
        for (auto& k : s.children) work.push_back({k, c.key});
    }
    touch(toKey, stamp());
    note(makeNote(topKey, user.idNo, clientKey, "", "", "ADDON_NOTI_update_sync"));
    return *find(topKey);
}

// Erases an item and all below it, with their shares, byte counts and blobs. It does not unlink
// the item from its parent, so remove() calls detach first; otherwise the parent would list a
// missing key and items.at() on it would throw.
void DriveModel::dropSubtree(const std::string& key) {
    Item* it = find(key);
    if (!it) return;
    for (auto k : std::set<std::string>(it->children)) dropSubtree(k);
    if (it->shareNo) shares.erase(it->shareNo);
    if (!it->folder) fileBytesByDrive_[it->driveId] -= it->size;
    if (!it->blob.empty()) {
        std::error_code ec;
        fs::remove(blobDir_ / it->blob, ec);
    }
    items.erase(key);
}

void DriveModel::remove(const User& user, const std::string& key, const std::string& clientKey) {
    Item* it = resolve(user, key);
    if (!it || it->parentKey.empty()) throw notFound("resource " + key);
    checkWritable(user, *it);
    if (it->locked && it->lockUser != user.idNo) throw lockedFile(it->name);
    // The note must come before the item goes, because note() looks it up by key and sends nothing
    // if it is missing.
    note(makeNote(it->key, user.idNo, clientKey, "", path(*it), "ADDON_NOTI_update_sync"));
    // A copy, as the item that holds this string is gone when touch() runs.
    std::string parent = it->parentKey;
    detach(*find(parent), *it);
    dropSubtree(key);
    touch(parent, stamp());
}

// Locking again by the holder succeeds and renews lockMs; another user gets 409, where the other
// methods answer 423 for a foreign lock.
Item& DriveModel::lock(const User& user, const std::string& key, const std::string& clientKey) {
    Item* it = resolve(user, key);
    if (!it || it->parentKey.empty()) throw notFound("resource " + key);
    if (it->folder) throw badParameter("folders cannot be locked");
    checkWritable(user, *it);
    if (it->locked && it->lockUser != user.idNo)
        throw ApiError{409, "ALREADY_LOCKED_FILE", 1078, "already locked: " + it->name};
    it->locked = true;
    it->lockUser = user.idNo;
    it->lockMs = stamp();
    it->changeMs = it->lockMs;
    touch(it->parentKey, it->lockMs);
    note(makeNote(it->key, user.idNo, clientKey, "fileLock", "", "ADDON_NOTI_update_sync"));
    return *it;
}

// Read access is enough to call this, but a foreign lock yields only to the drive's owner or a
// member with role ADMIN. Unlocking a file that is not locked changes nothing and sends no note.
Item& DriveModel::unlock(const User& user, const std::string& key, const std::string& clientKey) {
    Item* it = resolve(user, key);
    if (!it || it->parentKey.empty()) throw notFound("resource " + key);
    checkReadable(user, *it);
    if (!it->locked) return *it;
    if (it->lockUser != user.idNo) {
        auto d = drives.find(it->driveId);
        bool admin = d != drives.end() && (d->second.owner == user.idNo ||
                                           (d->second.roles.count(user.idNo) && d->second.roles.at(user.idNo) == "ADMIN"));
        if (!admin) throw lockedFile(it->name);
    }
    it->locked = false;
    it->lockUser.clear();
    it->lockMs = 0;
    it->changeMs = stamp();
    touch(it->parentKey, it->changeMs);
    note(makeNote(it->key, user.idNo, clientKey, "fileUnLock", "", "ADDON_NOTI_update_sync"));
    return *it;
}

// Offers a folder of the owner's personal drive to one member. The first call creates the share;
// later calls add members or change the right of one already there. member is a user number, not a
// login.
Share& DriveModel::share(const User& owner, const std::string& folderKey, const std::string& member,
                         const std::string& own, const std::string& clientKey) {
    Item* it = resolve(owner, folderKey);
    if (!it || !it->folder || it->parentKey.empty()) throw notFound("folder " + folderKey);
    auto d = drives.find(it->driveId);
    if (d == drives.end() || d->second.kind != DriveKind::Personal || d->second.owner != owner.idNo)
        throw accessDenied("only the owner shares a personal folder");
    if (!users.count(member) || member == owner.idNo) throw badParameter("member");
    if (!it->shareNo) {
        if (const Share* outer = shareOf(*it); outer)
            throw ApiError{409, "PATH_CONFLICT", 1089, "folder lies inside another share"};
        Share s;
        s.shareNo = nextShareNo();
        s.rootKey = it->key;
        s.owner = owner.idNo;
        s.inviteMs = stamp();
        it->shareNo = s.shareNo;
        shares[s.shareNo] = s;
    }
    Share& s = shares[it->shareNo];
    s.members[member] = own == "R" ? "R" : "W";
    it->changeMs = stamp();
    touch(it->parentKey, it->changeMs);
    ChangeNote n = makeNote(it->key, owner.idNo, clientKey, "sharedFolder", "", "ADDON_NOTI_update_share_folder");
    n.targetIds = {member};
    note(n);
    return s;
}

// An empty member ends the share for everyone. A user who is not a member gets no note, yet the
// folder is still stamped.
void DriveModel::unshare(const User& owner, const std::string& folderKey, const std::string& member,
                         const std::string& clientKey) {
    Item* it = resolve(owner, folderKey);
    if (!it || !it->shareNo) throw notFound("share of " + folderKey);
    Share& s = shares[it->shareNo];
    if (s.owner != owner.idNo) throw accessDenied("only the owner cancels a share");
    std::vector<std::string> gone;
    if (member.empty()) {
        for (auto& [m, o] : s.members) gone.push_back(m);
    } else if (s.members.count(member)) {
        gone.push_back(member);
    }
    for (auto& m : gone) {
        ChangeNote n = makeNote(it->key, owner.idNo, clientKey, "cancelShared", "", "ADDON_NOTI_remove_share_folder");
        n.targetIds = {m};
        n.detailExtra["resourceName"] = it->name + "@" + base62(std::stoll(s.owner)) + base62(it->no) + ".localized";
        note(n);
        s.members.erase(m);
    }
    // A share without members is dropped. The item's shareNo must go back to 0 with it, as share()
    // and the JSON builders read that field.
    if (s.members.empty()) {
        shares.erase(it->shareNo);
        it->shareNo = 0;
    }
    it->changeMs = stamp();
    touch(it->parentKey, it->changeMs);
}

// The member's side of unshare, found by share number. The member is both actor and recipient of
// the note, and no folder is stamped.
void DriveModel::leaveShare(const User& member, int64_t shareNo, const std::string& clientKey) {
    auto s = shares.find(shareNo);
    if (s == shares.end() || !s->second.members.count(member.idNo)) throw notFound("share " + std::to_string(shareNo));
    User owner = users.at(s->second.owner);
    Item* root = find(s->second.rootKey);
    if (!root) throw notFound("share root");
    s->second.members.erase(member.idNo);
    ChangeNote n = makeNote(root->key, member.idNo, clientKey, "cancelShared", "", "ADDON_NOTI_remove_share_folder");
    n.targetIds = {member.idNo};
    n.detailExtra["resourceName"] = root->name + "@" + base62(std::stoll(owner.idNo)) + base62(root->no) + ".localized";
    note(n);
    if (s->second.members.empty()) {
        shares.erase(s);
        root->shareNo = 0;
    }
}

// Changes the right of an existing member and never adds one. The key may name the top folder of a
// share, where the right lives in the share, or the root of a group or public drive, where it
// lives in the drive.
void DriveModel::setPermission(const User& owner, const std::string& folderKey, const std::string& member,
                               const std::string& own, const std::string& clientKey) {
    Item* it = resolve(owner, folderKey);
    if (it && it->shareNo && shares.count(it->shareNo)) {
        Share& s = shares[it->shareNo];
        if (s.owner != owner.idNo) throw accessDenied("only the owner changes permissions");
        if (!s.members.count(member)) throw notFound("member " + member);
        s.members[member] = own == "R" ? "R" : "W";
    } else if (it && it->parentKey.empty() && drives.count(it->driveId) &&
               drives[it->driveId].kind != DriveKind::Personal) {
        Drive& d = drives[it->driveId];
        if (!d.permissions.count(member)) throw notFound("member " + member);
        d.permissions[member] = own == "R" ? "R" : "W";
    } else {
        throw notFound("share of " + folderKey);
    }
    it->changeMs = stamp();
    ChangeNote n = makeNote(it->key, owner.idNo, clientKey, "changeAuth", "", "ADDON_NOTI_update_sync");
    n.targetIds = {member};
    note(n);
}

// An existing link is replaced, with a fresh number and URL. Zero or negative days are stored as
// given and make linkModel leave out the expiry time. The item is stamped, but no note is sent.
Item& DriveModel::setLink(const User& user, const std::string& key, const std::string& type, int64_t days) {
    Item* it = resolve(user, key);
    if (!it || it->parentKey.empty()) throw notFound("resource " + key);
    checkWritable(user, *it);
    static const std::set<std::string> kinds{"PUBLIC", "PASSWORD", "SECURITY", "OFFICE"};
    if (!kinds.count(type)) throw badParameter("linkType");
    Link l;
    l.type = type;
    l.shareNo = nextShareNo();
    l.validityDays = days;
    l.createdMs = stamp();
    l.url = storageBase + "/link/" + randomHex(8);
    it->link = l;
    it->changeMs = l.createdMs;
    return *it;
}

void DriveModel::removeLink(const User& user, const std::string& key) {
    Item* it = resolve(user, key);
    if (!it || !it->link) throw notFound("link of " + key);
    checkWritable(user, *it);
    it->link.reset();
    it->changeMs = stamp();
}

// Appends to out and omits root itself, which changedFolders adds on its own. The pointers lead
// into items and hold only while those entries exist.
void DriveModel::subtreeFolders(const Item& root, std::vector<const Item*>& out) const {
    // Breadth first, so that a folder always comes after its parent; siblings by number.
    std::vector<const Item*> level{&root};
    while (!level.empty()) {
        std::vector<const Item*> next;
        for (const Item* f : level) {
            std::vector<const Item*> kids;
            for (auto& k : f->children) {
                auto it = items.find(k);
                if (it != items.end() && it->second.folder) kids.push_back(&it->second);
            }
            std::sort(kids.begin(), kids.end(), [](const Item* a, const Item* b) { return a->no < b->no; });
            next.insert(next.end(), kids.begin(), kids.end());
        }
        out.insert(out.end(), next.begin(), next.end());
        level.swap(next);
    }
}

// Lists root and the folders below it that changed after baseTime, oldest change first. The
// comparison is strict: with baseTime 500, a stamp of 500 is left out and 501 is listed. Equal
// stamps, such as move gives its two folders, are ordered by item number.
std::vector<const Item*> DriveModel::changedFolders(const Item& root, int64_t baseTime) const {
    std::vector<const Item*> all{&root};
    subtreeFolders(root, all);
    std::vector<const Item*> out;
    for (auto* f : all)
        if (f->changeMs > baseTime) out.push_back(f);
    std::stable_sort(out.begin(), out.end(), [](const Item* a, const Item* b) {
        return a->changeMs != b->changeMs ? a->changeMs < b->changeMs : a->no < b->no;
    });
    return out;
}

std::string DriveModel::storageName(const Item&) const { return "cloud"; }

// Shows the root of a personal drive as "root", which resolve() accepts back. Other keys pass
// through unchanged, as does the empty parent key of a root.
std::string DriveModel::keyOut(const std::string& key) const {
    auto it = items.find(key);
    if (it == items.end() || !it->second.parentKey.empty()) return key;
    auto d = drives.find(it->second.driveId);
    return d != drives.end() && d->second.kind == DriveKind::Personal ? "root" : key;
}

// The blob name acts as a version: storing a new blob changes the URL although the key stays the
// same.
std::string DriveModel::downloadUrl(const Item& item) const {
    return storageBase + "/down/" + item.key + "?v=" + item.blob;
}

namespace {

json linkShareJson(const Link& l, bool allRequired) {
    json j{{"shareNo", l.shareNo}, {"linkType", l.type}, {"isSecurity", l.type == "SECURITY"}};
    (void)allRequired;
    return j;
}

}  // namespace

json DriveModel::unifiedItem(const User& user, const Item& item) const {
    const Drive& d = drives.at(item.driveId);
    json j{{"resourceKey", keyOut(item.key)},
           {"resourceNo", item.no},
           {"resourcePath", path(item)},
           {"resourceName", item.name},
           {"resourceType", item.folder ? "folder" : "file"},
           {"resourceSize", item.size},
           {"createDate", item.createMs},
           {"updateDate", item.updateMs},
           {"accessDate", item.accessMs},
           {"updateUser", item.updateUser},
           {"parentResourceKey", keyOut(item.parentKey)},
           {"isLocked", item.locked},
           {"virus", item.virus},
           {"isUploaded", true},
           {"copyright", "N"},
           {"resourceLocation", d.location},
           {"storage", storageName(item)},
           {"ownership", ownership(user, item)}};
    if (item.folder) {
        std::vector<const Item*> sub;
        int64_t direct = 0;
        for (auto& k : item.children)
            if (items.at(k).folder) ++direct;
        j["childFolderCount"] = direct;
    }
    // shareNo is written up to three times and the last one counts: the item's own, the nearest
    // share's, then the drive's for group and public drives. A file inside a share thus shows the
    // share's number although its own is 0.
    j["isShareRoot"] = item.shareNo != 0;
    j["shareNo"] = item.shareNo;
    if (const Share* s = shareOf(item)) {
        j["shareNo"] = s->shareNo;
        j["ownerId"] = s->owner;
    }
    if (d.kind != DriveKind::Personal) {
        j["groupId"] = d.id;
        j["groupFolderType"] = d.kind == DriveKind::Group ? "D" : "O";
        j["shareNo"] = d.shareNo;
        j["ownerIdc"] = "emu1";
        auto r = d.roles.find(user.idNo);
        std::string role = r == d.roles.end() ? "U" : (r->second == "ADMIN" ? "M" : "U");
        j[d.kind == DriveKind::Public ? "userRole" : "plexoUserRole"] = role;
        auto p = d.permissionIds.find(user.idNo);
        if (p != d.permissionIds.end()) {
            j["permissionId"] = p->second;
            j["permissionFolderNo"] = items.at(d.rootKey).no;
        }
    }
    if (item.link) j["linkShare"] = linkShareJson(*item.link, true);
    if (!item.folder) j["downloadUrl"] = downloadUrl(item);
    return j;
}

// memberShare is present even for an unshared personal folder, then with ownership and isRoot
// only. isRoot here means the top of a share, not of a drive.
json DriveModel::folderInfo(const User& user, const Item& item) const {
    const Drive& d = drives.at(item.driveId);
    json j{{"copyright", "N"},
           {"createDate", item.createMs},
           {"updateDate", item.updateMs},
           {"parentResourceKey", keyOut(item.parentKey)},
           {"resourceKey", keyOut(item.key)},
           {"resourceLocation", d.location},
           {"resourceNo", item.no},
           {"resourcePath", path(item)},
           {"accessDate", item.accessMs}};
    json ms{{"ownership", ownership(user, item)}, {"isRoot", item.shareNo != 0}};
    if (const Share* s = shareOf(item)) {
        ms["shareNo"] = s->shareNo;
        ms["ownerId"] = s->owner;
    }
    if (d.kind != DriveKind::Personal) {
        ms["shareNo"] = d.shareNo;
        ms["groupFolderType"] = d.kind == DriveKind::Group ? "D" : "O";
        auto p = d.permissionIds.find(user.idNo);
        if (p != d.permissionIds.end()) {
            ms["permissionId"] = items.at(d.rootKey).no;  // numeric form in folder pages
            ms["permissionFolderNo"] = items.at(d.rootKey).no;
        }
    }
    j["memberShare"] = ms;
    if (item.link) j["linkShare"] = linkShareJson(*item.link, false);
    return j;
}

json DriveModel::fileListItem(const User&, const Item& item) const {
    const Drive& d = drives.at(item.driveId);
    json j{{"resourceName", item.name},
           {"resourceNo", item.no},
           {"resourceKey", keyOut(item.key)},
           {"parentResourceKey", keyOut(item.parentKey)},
           {"resourceType", "file"},
           {"resourceSize", item.size},
           {"createDate", item.createMs},
           {"updateDate", item.updateMs},
           {"accessDate", item.accessMs},
           {"copyright", "N"},
           {"isLocked", item.locked},
           {"virus", item.virus},
           {"isUploaded", true},
           {"resourceLocation", d.location},
           {"downloadUrl", downloadUrl(item)}};
    if (item.link) j["linkShare"] = linkShareJson(*item.link, false);
    return j;
}

// The totals cover the whole subtree, not just direct children: a folder holding one folder with
// two files gives 1 and 2.
json DriveModel::fileInfo(const User& user, const Item& item) const {
    const Drive& d = drives.at(item.driveId);
    int64_t folders = 0, files = 0;
    std::vector<std::string> stack(item.children.begin(), item.children.end());
    while (!stack.empty()) {
        const Item& c = items.at(stack.back());
        stack.pop_back();
        (c.folder ? folders : files)++;
        stack.insert(stack.end(), c.children.begin(), c.children.end());
    }
    const Share* s = shareOf(item);
    // Someone else's personal drive gives "shared" only if a share covers the item; otherwise the
    // value stays "my".
    std::string folderType = "my";
    if (d.kind != DriveKind::Personal) folderType = "group";
    else if (d.owner != user.idNo && s) folderType = "shared";
    json j{{"resourceKey", keyOut(item.key)},
           {"resourcePath", path(item)},
           {"resourceNo", item.no},
           {"resourceType", item.folder ? "folder" : "file"},
           {"fileType", item.folder ? "folder" : extensionOf(item.name)},
           {"resourceSize", item.size},
           {"createDate", item.createMs},
           {"updateDate", item.updateMs},
           {"accessDate", item.accessMs},
           {"storage", storageName(item)},
           {"resourceLocation", d.location},
           {"copyright", "N"},
           {"folderType", folderType},
           {"totalFolderCount", folders},
           {"totalFileCount", files},
           {"isLocked", item.locked},
           {"isProtected", false},
           {"virus", item.virus},
           {"isThumbnail", false},
           {"isUploaded", true},
           {"isPasswordLocked", false},
           {"isExif", false}};
    if (!item.updateUser.empty()) j["updateUser"] = item.updateUser;
    if (!item.folder) j["downloadUrl"] = downloadUrl(item);
    if (!item.parentKey.empty()) j["parentKey"] = keyOut(item.parentKey);
    if (item.link) j["linkShare"] = linkShareJson(*item.link, true);
    // For group and public drives isRoot means the drive's root, for shares the shared folder. A
    // personal item outside any share gets no memberShare.
    if (d.kind != DriveKind::Personal) {
        json ms{{"shareNo", d.shareNo}, {"ownership", ownership(user, item)}, {"ownerId", d.id},
                {"shareUserCount", static_cast<int64_t>(d.permissions.size())}, {"isRoot", item.parentKey.empty()},
                {"groupFolderType", d.kind == DriveKind::Group ? "D" : "O"}};
        auto p = d.permissionIds.find(user.idNo);
        if (p != d.permissionIds.end()) {
            ms["permissionId"] = p->second;
            ms["permissionFolderNo"] = items.at(d.rootKey).no;
        }
        j["memberShare"] = ms;
    } else if (s) {
        j["memberShare"] = json{{"shareNo", s->shareNo},
                                {"ownership", ownership(user, item)},
                                {"ownerId", s->owner},
                                {"shareUserCount", static_cast<int64_t>(s->members.size())},
                                {"isRoot", item.key == s->rootKey}};
    }
    return j;
}

// Times are text here, not milliseconds. permissionType is READ even for a user without access, so
// it means something only together with hasPermission.
json DriveModel::restFile(const User& user, const Item& item) const {
    const Drive& d = drives.at(item.driveId);
    const Item* parent = item.parentKey.empty() ? nullptr : &items.at(item.parentKey);
    int64_t subFolders = 0;
    for (auto& k : item.children)
        if (items.at(k).folder) ++subFolders;
    std::string own = ownership(user, item);
    // Indexed by the numeric value of DriveKind, so this table and the order of the enumerators
    // must change together.
    static const char* driveTypes[] = {"MY", "COLLABO", "SHARE_DRIVE"};
    json j{{"fileId", keyOut(item.key)},
           {"parentFileId", keyOut(item.parentKey)},
           {"domainId", user.domainId},
           {"fileName", item.name},
           {"fileSize", item.size},
           {"fileType", item.folder ? "FOLDER" : "FILE"},
           {"childFolderCount", subFolders},
           {"hasComments", false},
           {"hasExif", false},
           {"hasThumbnail", false},
           {"hasPermission", own != "N"},
           {"permissionType", own == "W" ? "WRITE" : "READ"},
           {"resourceLocation", d.location},
           {"statuses", json::array()},
           {"createdTime", isoTime(item.createMs)},
           {"modifiedTime", isoTime(item.updateMs)},
           {"updateUser", item.updateUser.empty() ? user.idNo : item.updateUser},
           {"driveType", driveTypes[static_cast<int>(d.kind)]},
           {"shared", item.shareNo != 0},
           {"hasLink", item.link.has_value()},
           {"isRoot", item.parentKey.empty()},
           {"storage", storageName(item)}};
    if (parent) j["parentFileName"] = parent->name.empty() ? "/" : parent->name;
    if (!item.folder) j["downloadUrl"] = downloadUrl(item);
    if (d.kind == DriveKind::Group) {
        j["collaboDriveId"] = d.id;
        j["collaboDriveType"] = d.groupType;
    } else if (d.kind == DriveKind::Public) {
        j["shareDriveId"] = d.id;
    }
    return j;
}

json DriveModel::sharedListItem(const User& user, const Share& s) const {
    const Item& root = items.at(s.rootKey);
    const User& owner = users.at(s.owner);
    int64_t subFolders = 0;
    for (auto& k : root.children)
        if (items.at(k).folder) ++subFolders;
    const Drive& d = drives.at(root.driveId);
    // A user missing from the member list, as the owner is, is shown with "W".
    auto m = s.members.find(user.idNo);
    return json{{"resourceKey", root.key},
                {"resourceType", "folder"},
                {"resourcePath", path(root)},
                {"resourceNo", root.no},
                {"isProtected", false},
                {"isNew", false},
                {"isUpdated", false},
                {"inviteDate", s.inviteMs},
                {"updateDate", root.updateMs},
                {"childFolderCount", subFolders},
                {"resourceLocation", d.location},
                {"storage", "cloud"},
                {"memberShare",
                 {{"shareNo", s.shareNo},
                  {"ownership", m == s.members.end() ? "W" : m->second},
                  {"ownerId", s.owner},
                  {"commentCount", 0},
                  {"ownerName", owner.name},
                  {"isRoot", true},
                  {"sharedFolderId", std::to_string(s.shareNo)}}}};
}

// Passes the stored role on as it is, where publicGroupItem shortens roles to M and U.
json DriveModel::collaboDrive(const User& user, const Drive& d) const {
    const Item& root = items.at(d.rootKey);
    auto r = d.roles.find(user.idNo);
    return json{{"collaboDriveId", d.id},
                {"collaboDriveName", d.name},
                {"rootFileId", root.key},
                {"shareNo", d.shareNo},
                {"type", d.groupType},
                {"myRole", r == d.roles.end() ? "MEMBER" : r->second},
                {"createdTime", isoTime(d.createdMs)},
                {"resourceLocation", d.location},
                {"storage", "CLOUD"},
                {"useLink", true},
                {"ownerIdc", "emu1"}};
}

json DriveModel::publicGroupItem(const User& user, const Drive& d) const {
    const Item& root = items.at(d.rootKey);
    auto r = d.roles.find(user.idNo);
    return json{{"name", d.name},
                {"groupId", d.id},
                {"resourceKey", root.key},
                {"resourceNo", root.no},
                {"resourceType", "folder"},
                {"resourceLocation", d.location},
                {"storage", "cloud"},
                {"userRole", r == d.roles.end() ? "U" : (r->second == "ADMIN" ? "M" : "U")},
                {"shareNo", d.shareNo},
                {"updateDate", root.updateMs},
                {"memberShare",
                 {{"ownership", ownership(user, root)}, {"groupFolderType", "O"}, {"shareNo", d.shareNo},
                  {"isRoot", true}}}};
}

// updateDate carries changeMs here, not updateMs as in the other forms, matching what
// changedFolders filters and sorts by. shareNo comes from the nearest share, else from the group
// or public drive, else it is 0.
json DriveModel::updateEntry(const Item& item) const {
    const Drive& d = drives.at(item.driveId);
    const Share* s = shareOf(item);
    return json{{"resourceKey", keyOut(item.key)},
                {"ownerId", d.kind == DriveKind::Personal ? d.owner : d.id},
                {"shareNo", s ? s->shareNo : (d.kind == DriveKind::Personal ? 0 : d.shareNo)},
                {"resourceLocation", d.location},
                {"resourceNo", item.no},
                {"resourceName", item.name},
                {"updateDate", item.changeMs},
                {"createDate", item.createMs}};
}

json DriveModel::domainSetting() const {
    json link{{"useOfficeLink", true}, {"useSecurityLink", true}, {"usePublicLink", true}, {"usePasswordLink", true}};
    return json{{"driveLink", link},
                {"collaboDriveLink", link},
                {"shareDriveLink", link},
                {"maxLinkValidityPeriod", 90},
                {"restrictedExtensions", json::array()},
                {"revisionKeepPeriod", 30},
                {"trashEmptyCycle", 30},
                {"useDrive", true},
                {"useMessage", true},
                {"useDocEditor", true},
                {"useOcr", false},
                {"useVideoEncoding", false},
                {"useCadViewer", false},
                {"useCommonStorageInUser", false},
                {"shareDriveCreatePermission", "ADMIN"},
                {"migrationToolPermission", "ADMIN"},
                {"useFileComment", true},
                {"useCustomLinkPage", false}};
}

json DriveModel::userConfig(const User& u) const {
    json locations = json::array();
    // The set drops repeats and sorts: a user at 2 with member drives at 1 and 2 gets 1, 2.
    // Folders shared from personal drives add nothing, as only drive member lists are read.
    std::set<int64_t> seen{u.location};
    for (auto& [id, d] : drives)
        if (d.permissions.count(u.idNo)) seen.insert(d.location);
    for (auto l : seen) locations.push_back(l);
    return json{{"userId", u.idNo},
                {"userName", u.name},
                {"userEmail", u.email},
                {"tenantId", u.tenantId},
                {"domainId", u.domainId},
                {"locale", "en_US"},
                {"timeZone", "UTC"},
                {"resourceLocation", u.location},
                {"isDomainAdministrator", false},
                {"userDetail", {{"name", u.name}, {"company", "Emulated Company"}, {"executive", false}}},
                {"drive",
                 {{"isReadOnly", u.readOnlyDrive},
                  {"useRevision", true},
                  {"sendFolderShareNotification", true},
                  {"sendFileLockNotification", true},
                  {"sendCommentNotification", true},
                  {"sendMentionNotification", true},
                  {"isDriveAdministrator", false},
                  {"storage", "cloud"}}},
                {"accessibleResourceLocations", locations},
                {"domainSetting", domainSetting()},
                {"serviceFunction",
                 {{"onServices", {"drive", "mail"}},
                  {"onServiceDetails", {"mail_web"}},
                  {"onFunctionCodes", json::array()},
                  {"functionValues", json::array()},
                  {"usePrivateFolder", u.privateFolder},
                  {"useExternalGroupFileTransfer", false},
                  {"useMobileDownload", true},
                  {"useMobileUpload", true}}}};
}

json DriveModel::lockInfo(const Item& item) const {
    if (!item.locked) return json::object();
    auto u = users.find(item.lockUser);
    json lu{{"internalId", item.lockUser}, {"type", "USER"}};
    if (u != users.end()) {
        lu["email"] = u->second.email;
        lu["domainId"] = std::to_string(u->second.domainId);
        lu["name"] = u->second.name;
    }
    return json{{"fileId", keyOut(item.key)}, {"lockUser", lu}, {"createdTime", isoTime(item.lockMs)}};
}

json DriveModel::linkModel(const Item& item) const {
    json j{{"rootFileId", keyOut(item.key)}, {"fileName", item.name}, {"storage", storageName(item)}};
    if (item.link) {
        j["linkType"] = item.link->type;
        j["useDownload"] = true;
        j["permissionType"] = "WRITE";
        j["linkPermissionType"] = "UPLOAD_DOWNLOAD";
        // For a SECURITY link the general URL stays blank and appears under the listed member
        // instead, with /m1 appended.
        j["linkUrl"] = item.link->type == "SECURITY" ? "" : item.link->url;
        // Seven days add 7 * 86400000 = 604800000 ms to the creation time. Without a positive
        // validity the field is left out.
        if (item.link->validityDays > 0)
            j["expireTime"] = isoTime(item.link->createdMs + item.link->validityDays * 86400000LL);
        if (item.link->type == "SECURITY")
            j["securityLinkMembers"] = json::array({{{"linkUrl", item.link->url + "/m1"}, {"email", "guest@example.test"}}});
    }
    return j;
}

}  // namespace emulator

namespace emulator {

// Queues messages in outbox as pairs of topic and JSON. It reads the item as it stands now, so
// callers run it after a change but before a delete. An unknown key gives no message.
void DriveModel::note(const ChangeNote& n) {
    const Item* item = find(n.key);
    if (!item) return;
    const Drive& d = drives.at(item->driveId);
    auto actor = users.find(n.actor);
    // Builds the parts common to all messages; optional fields are left out when empty.
    // detailExtra is merged last, so the resourceName set by unshare replaces the plain item name.
    auto message = [&](const std::string& ownerId, const std::string& targetPath, const std::string& src,
                       const std::string& dst) {
        json m{{"ownerId", ownerId}, {"action", n.action}, {"target", {keyOut(item->key)}}, {"targetPath", {targetPath}}};
        if (!n.clientKey.empty()) m["clientKey"] = n.clientKey;
        if (!n.targetIds.empty()) m["targetId"] = n.targetIds;
        json detail{{"resourceName", item->name}};
        if (!n.actionName.empty()) detail["actionName"] = n.actionName;
        if (actor != users.end()) detail["userName"] = actor->second.name;
        if (!src.empty()) detail["targetSrc"] = src;
        if (!dst.empty()) detail["targetDst"] = dst;
        detail.update(n.detailExtra);
        m["detail"] = detail;
        return m;
    };
    // Share offers and withdrawals go to the member's own topic.
    if (n.action == "ADDON_NOTI_update_share_folder" || n.action == "ADDON_NOTI_remove_share_folder") {
        for (auto& member : n.targetIds) {
            json m = message(d.owner, path(*item), "", n.action == "ADDON_NOTI_update_share_folder" ? item->name + "/" : "");
            outbox.emplace_back(member, m);
        }
        // Leaving here keeps share offers and withdrawals out of the drive's own topic.
        return;
    }
    bool moved = n.actionName == "move", renamed = n.actionName == "rename";
    // Queues one message with paths relative to baseKey; an empty baseKey keeps full paths. For a
    // share at "/Team/", "/Team/a.txt" becomes "/a.txt", and a path outside it stays whole.
    auto forBase = [&](const std::string& topic, const std::string& ownerId, const std::string& baseKey) {
        std::string base = baseKey.empty() ? "/" : path(items.at(baseKey));
        auto rel = [&](const std::string& p) {
            if (baseKey.empty()) return p;
            return p.rfind(base, 0) == 0 ? "/" + p.substr(base.size()) : p;
        };
        std::string now = path(*item);
        std::string target = rel(now);
        // For a move the target is the folder the item now lies in; its old and new paths travel
        // as targetSrc and targetDst.
        if (moved) target = rel(path(items.at(item->parentKey)));
        json m = message(ownerId, target, (moved || renamed) ? rel(n.oldPath) : "", (moved || renamed) ? rel(now) : "");
        // This applies to remove(). The value stands when the deleted item is the share's own
        // root; otherwise the block below replaces it with the containing folder.
        if (!n.oldPath.empty() && !moved && !renamed) m["targetPath"] = {rel(n.oldPath)};
        // A change of a folder's content (an item added, changed, copied in or deleted) names
        // that folder, as its key and its path ending in "/".
        if (n.actionName.empty() && n.action == "ADDON_NOTI_update_sync" && item->key != baseKey && !item->parentKey.empty()) {
            const Item& folder = items.at(item->parentKey);
            m["target"] = {keyOut(folder.key)};
            m["targetPath"] = {rel(path(folder))};
        }
        // Holds only in a share's topic, as the owner's topic has an empty baseKey. Paths there
        // start at the shared folder, hence "/".
        if (renamed && item->key == baseKey) {
            m["detail"]["actionName"] = "sharedRootRename";
            m["targetPath"] = {"/"};
        }
        outbox.emplace_back(topic, m);
    };
    if (d.kind == DriveKind::Personal) {
        forBase(d.owner, d.owner, "");
        // An item inside a share is reported twice: to the owner with full paths, and to a topic
        // such as 100001_7 with paths inside the share. After a move, the item's new place decides
        // which share is told.
        if (const Share* s = shareOf(*item)) forBase(s->owner + "_" + std::to_string(s->shareNo), s->owner, s->rootKey);
    } else {
        forBase(d.id, d.id, "");
    }
}

}  // namespace emulator
