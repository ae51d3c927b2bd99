/*
 * Runs the client against an emulated service for end-to-end scenarios and compares what the two
 * sides hold afterwards. setUp reaches or starts the emulator, wires the client, opens the
 * database and lays out the local folders; a scenario then adds a synced-folder row, signs in and
 * starts the controller. The local folder and the service are both read into Snapshots whose keys
 * are paths below the compared folder, so the two can be matched key by key. setUp makes its
 * caller the main thread, and the waiting functions drain the main queue while they poll, so work
 * queued there goes on during a wait. The notification observer and the waits share the list of
 * progress states, which mutex_ guards.
 */
#include "tests/e2e/SyncSession.h"

#include "tests/support/ControllerTiming.h"
#include "tests/support/LibrarySignIn.h"
#include "tests/support/WriterTiming.h"

#include <openssl/evp.h>

#include "app/api/KQNetwork.h"
#include "app/api/StorageApi.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/KQHTTPNetWorkMannager.h"

#include "app/facade/KQServerDataModel.h"
#include "app/localfs/KQFileTypeManager.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/SwitchedReachability.h"
#include "app/store/KQFailItemInfo.h"
#include "app/store/KQFileInformationDB.h"
#include "app/ui/notices/KQDeleteAlertManager.h"

#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace plexo::e2e {

// Gives lower-case hex, high half of each byte first: 0x3f becomes "3f", so the 32 digest bytes
// make 64 characters. Empty input has a proper digest as well; an empty hash string in an Entry
// therefore never comes from here.
std::string sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

// Reads the whole file into memory. A file that cannot be opened gives the hash of empty content,
// not an error.
std::string fileHash(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return sha256(bytes.str());
}

// GoogleTest finds this by name and signature when it prints an Entry in a failed assertion. The
// hash is cut to 12 characters to keep the message short.
void PrintTo(const Entry& e, std::ostream* os) {
    if (e.folder)
        *os << "folder";
    else
        *os << e.size << " bytes " << (e.placeholder ? std::string("placeholder") : e.hash.substr(0, 12));
}

// An empty result means that the trees agree. The first loop reports what is missing or different
// on the server, the second only what is missing locally, so no path is reported twice.
std::string treeDifferences(const Snapshot& local, const Snapshot& server) {
    std::string out;
    for (const auto& [path, l] : local) {
        auto it = server.find(path);
        if (it == server.end()) {
            out += "only local: " + path + "\n";
            continue;
        }
        const Entry& s = it->second;
        // A change of kind hides any size or hash difference for that path. A placeholder carries
        // no hash, so it is matched by size alone: a 5-byte placeholder equals any 5-byte file on
        // the server.
        if (l.folder != s.folder)
            out += "kind differs: " + path + "\n";
        else if (!l.folder && (l.size != s.size || (!l.placeholder && l.hash != s.hash)))
            out += "content differs: " + path + " local " + std::to_string(l.size) + (l.placeholder ? " placeholder" : "") +
                   " server " + std::to_string(s.size) + "\n";
    }
    for (const auto& [path, s] : server)
        if (!local.count(path)) out += "only on the server: " + path + "\n";
    return out;
}

std::vector<std::string> placeholders(const Snapshot& local) {
    std::vector<std::string> out;
    for (const auto& [path, e] : local)
        if (e.placeholder) out.push_back(path);
    return out;
}

// One line for each entry: a folder "/a" prints as "/a/", and a file "/a.txt" holding "hello"
// prints as "/a.txt 5 2cf24dba".
std::string printSnapshot(const Snapshot& s) {
    std::string out;
    for (const auto& [path, e] : s)
        out += path + (e.folder ? "/" : " " + std::to_string(e.size) + " " + (e.placeholder ? "placeholder" : e.hash.substr(0, 8))) + "\n";
    return out;
}

namespace {
// Throws instead of recording a failure, so set-up and sign-in stop at the first step that did not
// work and later steps never run on a half-made session.
void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}
const std::shared_ptr<SyncPassLine>& sharedPassLine() {
    static const auto line = std::make_shared<SyncPassLine>();  // the controller keeps it for the process
    return line;
}
}  // namespace

SyncSession::SyncSession() : SyncSession(Options{}) {}
SyncSession::SyncSession(Options options) : options_(std::move(options)) {}
SyncSession::~SyncSession() = default;

// An unknown kind gives an empty string and leaves the map as it was.
std::string SyncSession::url(const std::string& kind) const {
    auto it = urls_.find(kind);
    return it == urls_.end() ? std::string() : it->second;
}

// May be called again to point the session at another service: kinds in the new table replace the
// stored addresses, and kinds it leaves out keep their old ones.
void SyncSession::useService(const std::string& hostTable) {
    // With exceptions turned off, bad JSON parses to a discarded value. That is not an object, so
    // the check below reports it as a missing table.
    json table = json::parse(hostTable, nullptr, false);
    require(table.is_object() && table.contains("hosts"), "no host table");
    hostTable_ = hostTable;
    for (auto& [kind, value] : table["hosts"].items()) urls_[kind] = value.get<std::string>();
}

// The order matters: the addresses must be known before the first control call, the users must
// exist before the drive root is looked up, and the root folder must be set before its subfolders
// are made. A failed check throws and leaves the remaining steps undone.
void SyncSession::setUp() {
    platform::Queue::setMainThreadToCurrent();
    home_ = options_.homeRoot.empty() ? std::make_unique<plexo::test::TempHome>()
                                      : std::make_unique<plexo::test::TempHome>(options_.homeRoot);
    // Before the wiring, which makes the row writer.
    if (options_.writerTiming) plexo::test::setWriterTiming(*options_.writerTiming);
    if (options_.batchObserver) KQSyncDataBaseMgr::makeShared(options_.batchObserver);
    if (options_.deleteAlertPause)
        platform::UserDefaults::standard().setInteger(KQDeleteAlertManager::kPauseKey, options_.deleteAlertPause->count());
    // With a host table supplied, no process is started here and emu_ stays empty; whoever
    // supplied the table has to keep that service running for the session.
    if (options_.emulatorHostTable.empty()) {
        plexo::test::EmulatorProcess::Options o;
        o.withBroker = true;
        o.dynamicSecurity = true;
        emu_ = std::make_unique<plexo::test::EmulatorProcess>(o);
        require(emu_->started(), "the emulator did not start: " + emu_->log());
        hostTable_ = emu_->hostTable();
        plexo::test::writeEmulatorDeployment(*emu_);
    } else {
        hostTable_ = options_.emulatorHostTable;
        KQDomainConfig::load();
    }
    useService(hostTable_);

    // The static initialiser runs once in a process, so later sessions reuse the same wiring. The
    // comma operator fixes the order: the controller is made with the shared pass line before the
    // application is wired. The settings that follow are applied again for each session.
    static const bool wired = (KQCoreSyncController::makeShared({}, sharedPassLine()), wireApplication(), true);
    (void)wired;
    // PLEXO_E2E_LOG=1 shows the client's log lines on the error stream.
    if (std::getenv("PLEXO_E2E_LOG")) KQLogSetFileSink(&stderrSink_);
    // The shell's login status: signed in.
    SessionServices::setLoginStatusProvider([this] { return loginStatus.load(); });
    // The broker is on loopback: the network counts as up whatever the default route.
    KQLoginManagerMQTT::shared()->setReachabilitySource(std::make_shared<plexo::test::SwitchedReachability>(true));
    auto services = KQLoginManager::defaultManager().services();
    services.currentIPAddress = [] { return std::string("127.0.0.1"); };
    KQLoginManager::defaultManager().setServices(services);
    KQCoreSyncController::Timing timing;
    timing.restartTick = 50ms;
    timing.taskTick = 100ms;
    timing.passEndWait = 20s;
    plexo::test::setControllerTiming(timing);
    // Scenarios sign in again soon after a sign-out, as a new process would: no guard against
    // a recent push connection.
    platform::UserDefaults::standard().setInteger(KQLoginManagerMQTT::kConnectGuardKey, 10);

    // Keeps each reported state in order of arrival, so the last element is the current one for
    // waitUntilIdle. The callback captures this, which is why the token is kept for tearDown to
    // remove it.
    stateToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        KQCoreSyncController::kSyncStateChangedNotification, nullptr, [this](const platform::Notification& n) {
            // A notification without a progress value adds nothing, so the number of states counts
            // real reports only.
            auto it = n.userInfo.find(KQCoreSyncController::kProgressStateKey);
            if (it == n.userInfo.end()) return;
            std::lock_guard lock(mutex_);
            states_.push_back(it->second.intValue());
        });

    // With makeUsers off, the first user must already exist at the service, because the root
    // lookup below depends on it.
    if (options_.makeUsers) {
        json made = control("/_control/users", {{"idNo", kUser}, {"loginId", std::string("user") + kUser}});
        require(made.contains("rootKey"), "the user was not made: " + made.dump());
        control("/_control/users", {{"idNo", kOther}, {"loginId", std::string("user") + kOther}});
    }
    // syncPersonalDrive stores this key in its row. A reply without the key turns into an empty
    // string and ends set-up.
    rootKey = item("/").value("resourceKey", "");
    require(!rootKey.empty(), "no personal drive root");
    KQPreferences::setUserIDNum(kUser);
    KQUserInfo::singleUserInfo().setResourcelocation(1);

    db = KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("user") + kUser, std::string(kUser));
    require(db != nullptr, "the user's database did not open");
    syncRoot = (home_->home() / "ZELTA PLEXO Drive").string();
    for (const char* name : {KQCommonDef::kPersonalRootName, KQCommonDef::kShareRootName, KQCommonDef::kGroupRootName,
                             KQCommonDef::kPublicRootName})
        fs::create_directories(fs::path(syncRoot) / name);
    const fs::path config = KQPreferences::userConfigPath();
    fs::create_directories(config.parent_path());
    // An empty property list is written only where no file exists, so settings left under a reused
    // home root survive.
    if (!fs::exists(config)) platform::PropertyList::writeFile(config.string(), platform::Value(platform::Value::Dictionary{}));
    // A stored root is kept only when the option asks for it and one is present; in the other
    // cases it becomes this session's syncRoot.
    if (!options_.keepStoredRoot || !KQPreferences::getUrlFormatRootDirectory())
        KQPreferences::setUrlFormatRootDirectory(syncRoot);
}

// Does nothing if setUp never made a home. Synchronisation stops before the logout, and both come
// before the database is closed.
void SyncSession::tearDown() {
    if (!home_) return;
    if (started_) stopSyncAtLogout();
    started_ = false;
    KQLoginManager::defaultManager().logOut();
    platform::NotificationCenter::defaultCenter().removeObserver(stateToken_);
    // Runs what the steps above left on the main queue while the database manager is still there.
    platform::Queue::drainMain();
    KQSyncDataBaseMgr::clear();
    db.reset();
    // The provider set in setUp captures this, so it must be replaced before the session object
    // goes away.
    SessionServices::setLoginStatusProvider({});
    platform::UserDefaults::standard().synchronize();
    if (std::getenv("PLEXO_E2E_LOG")) KQLogSetFileSink(nullptr);
}

// Each call makes a new client, so no connection is shared between calls or threads.
httplib::Client SyncSession::client(const std::string& kind) const {
    httplib::Client c(url(kind));
    c.set_connection_timeout(10s);
    c.set_read_timeout(60s);
    return c;
}

// Gives null JSON when there is no response and a discarded value when the body is not JSON. The
// HTTP status is not looked at: an error reply with a JSON body comes back like any other, and
// callers test for the fields they need.
json SyncSession::control(const std::string& path, const json& body) const {
    auto r = client("control").Post(path.c_str(), body.dump(), "application/json");
    return r ? json::parse(r->body, nullptr, false) : json();
}

json SyncSession::controlGet(const std::string& path, const httplib::Params& params) const {
    auto r = client("control").Get(path.c_str(), params, httplib::Headers{});
    return r ? json::parse(r->body, nullptr, false) : json();
}

// The body is taken by value, so adding the default user does not touch the caller's copy. A user
// already named in it is kept.
json SyncSession::act(json body) const {
    if (!body.contains("user")) body["user"] = kUser;
    return control("/_control/act", body);
}

// Asks up to 60 times and stops at the first confirmation. There is no sleep between attempts, so
// the pace is set by how long each reply takes.
bool SyncSession::flushNotices() const {
    for (int i = 0; i < 60; ++i)
        if (control("/_control/flush").value("flushed", false)) return true;
    return false;
}

// The drive parameter is left out when empty, so the service sees no drive at all instead of one
// with an empty name.
json SyncSession::item(const std::string& path, const std::string& user, const std::string& drive) const {
    if (drive.empty()) return controlGet("/_control/item", {{"user", user}, {"path", path}});
    return controlGet("/_control/item", {{"user", user}, {"path", path}, {"drive", drive}});
}

// A request without a response and an empty file both give an empty string.
std::string SyncSession::content(const std::string& key) const {
    auto r = client("control").Get("/_control/content", {{"key", key}}, httplib::Headers{});
    return r ? r->body : std::string();
}

// A folder's reply lists only child names, so each child costs a request of its own, and a file
// one more for its bytes. Keys start with a slash and leave out the start folder: from "/top", the
// file "/top/a/b.txt" is stored as "/a/b.txt". localTree uses the same form.
Snapshot SyncSession::serverTree(const std::string& path, const std::string& user, const std::string& drive) const {
    Snapshot out;
    // Held in a std::function because the lambda has to call itself by name.
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& folder,
                                                                         const std::string& relative) {
        json info = item(folder, user, drive);
        for (const auto& child : info.value("children", json::array())) {
            const std::string name = child.get<std::string>();
            // The root already ends in a slash: "/" and "a" give "/a", while "/a" and "b" give
            // "/a/b".
            const std::string childPath = (folder == "/" ? "/" : folder + "/") + name;
            const std::string childRelative = relative + "/" + name;
            json file = item(childPath, user, drive);
            // A trailing slash on the reported path marks a folder. Anything else, a missing path
            // included, is taken as a file.
            const std::string where = file.value("path", "");
            if (!where.empty() && where.back() == '/') {
                out[childRelative] = Entry{true, 0, ""};
                walk(childPath, childRelative);
            } else {
                std::string bytes = content(file.value("resourceKey", ""));
                out[childRelative] = Entry{false, bytes.size(), sha256(bytes)};
            }
        }
    };
    walk(path, "");
    return out;
}

// The number of the newest logged request, or 0 when the log is empty or unreadable. Taken before
// a step, it can be passed to writeRequests as the starting point.
int64_t SyncSession::lastRequest() const {
    json log = controlGet("/_control/requests");
    return log.is_array() && !log.empty() ? log.back().value("seq", int64_t{0}) : 0;
}

// Picks the requests that change something on the service, each as method, path and status. The
// kinds match anywhere in the path, so "/x/renamefile" counts as a rename.
std::vector<std::string> SyncSession::writeRequests(int64_t since) const {
    static const char* kinds[] = {"upload", "/up/", "copy", "move", "rename", "createfolder", "mkdir"};
    std::vector<std::string> out;
    json log = controlGet("/_control/requests", {{"since", std::to_string(since)}});
    for (const auto& e : log.is_array() ? log : json::array()) {
        const std::string host = e.value("host", ""), method = e.value("method", ""), path = e.value("path", "");
        // Control calls come from the scenario itself and a GET changes nothing, so both are
        // dropped before the path is examined.
        if (host == "control" || method == "GET") continue;
        bool write = method == "DELETE";
        for (const char* k : kinds) write = write || path.find(k) != std::string::npos;
        // The upload check: POST v1/files/<parent>.
        const size_t files = path.find("/v1/files/");
        if (files != std::string::npos && path.find('/', files + 10) == std::string::npos) write = true;
        if (write) out.push_back(method + " " + path + " " + std::to_string(e.value("status", 0)));
    }
    return out;
}

// Pass the folder without a trailing slash: its length is cut from each path, so below "/h/top"
// the file "/h/top/a" becomes "/a". A folder that cannot be opened gives an empty Snapshot, and an
// error on the way ends the walk with the entries found so far.
Snapshot SyncSession::localTree(const std::string& folder) {
    Snapshot out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') {
            // Skipping the entry alone would still let the iterator descend into a hidden folder
            // and list its contents.
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        std::string relative = it->path().string().substr(folder.size());
        if (it->is_directory(ec))
            out[relative] = Entry{true, 0, ""};
        else if (KQFileTypeManager::isSparseFileOf(it->path().string()))
            out[relative] = Entry{false, static_cast<uint64_t>(it->file_size(ec)), "", true};
        else
            out[relative] = Entry{false, static_cast<uint64_t>(it->file_size(ec)), fileHash(it->path())};
    }
    return out;
}

// Missing parent folders are made and old content is replaced. The stream is a temporary, so the
// file is closed before the function returns.
void SyncSession::writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Starts an emulator, points this session at it and makes both users. The caller owns the result.
// A failed start or a user that was not made gives null, while a bad host table still throws from
// useService.
std::unique_ptr<plexo::test::EmulatorProcess> SyncSession::serveChildren() {
    plexo::test::EmulatorProcess::Options o;
    o.withBroker = true;
    o.dynamicSecurity = true;
    auto emu = std::make_unique<plexo::test::EmulatorProcess>(o);
    if (!emu->started()) {
        std::fprintf(stderr, "the emulator did not start: %s\n", emu->log().c_str());
        return nullptr;
    }
    plexo::test::writeEmulatorDeployment(*emu);
    useService(emu->hostTable());
    for (const char* user : {kUser, kOther})
        if (!control("/_control/users", {{"idNo", user}, {"loginId", std::string("user") + user}}).contains("rootKey"))
            return nullptr;
    return emu;
}

// Gives the end of the file: "abcdef" with 4 bytes gives "cdef". A shorter file comes back whole,
// and one that cannot be opened gives an empty string.
std::string SyncSession::tailOf(const std::string& file, size_t bytes) {
    std::ifstream in(file);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.size() > bytes ? all.substr(all.size() - bytes) : all;
}

// The change may run up to three times, so it must give the same result when repeated over a
// partly finished attempt. Only its effects outside memory, such as files, reach this process.
// True means that the child ended normally without an exception; an exception gives false at once
// and is not tried again.
bool SyncSession::inAnotherProcess(const std::function<void()>& change) {
    // A child forked from this many-threaded process can wait for ever on a lock that another
    // thread held at the fork (the address sanitizer's allocator does this): a child that has not
    // ended within a minute is killed and a new one makes the change again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Empties the output buffers first, so the child does not inherit unwritten text and print
        // it a second time.
        std::fflush(nullptr);
        pid_t child = ::fork();
        if (child < 0) return false;
        // The child must never return into the caller's code. It catches every exception and
        // leaves through _exit, which skips the exit handlers and static destructors copied from
        // the parent.
        if (child == 0) {
            int status = 0;
            try {
                change();
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        int status = 0;
        pid_t ended = 0;
        // A plain waitpid would block for as long as a hung child lives. Polling every 10 ms lets
        // the deadline be checked; 0 means still running, and an interrupted call is repeated.
        while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 || (ended < 0 && errno == EINTR)) {
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (ended == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ended < 0) return false;
        std::fprintf(stderr, "the child making a local change hung; it is killed and the change made again\n");
        ::kill(child, SIGKILL);
        // Waits until the killed child is really gone, so that it leaves no zombie and cannot
        // still be making the change when the next attempt starts.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return false;
}

bool SyncSession::hasRow(const std::string& relative) const {
    return db && db->queryItemRelativePathFromFileInformationDB(relative).has_value();
}

// Checks the database against the service by resource key, not by content. An empty result means
// that every item below serverPath has a row with the same key and no other row is left below
// localFolder.
std::string SyncSession::rowDifferences(const std::string& localFolder, const std::string& serverPath,
                                       const std::string& user) const {
    std::map<std::string, std::string> keys;  // below the local folder -> resource key
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& folder,
                                                                         const std::string& relative) {
        for (const auto& child : item(folder, user).value("children", json::array())) {
            const std::string name = child.get<std::string>();
            const std::string childPath = (folder == "/" ? "/" : folder + "/") + name;
            json info = item(childPath, user);
            keys[relative + "/" + name] = info.value("resourceKey", "");
            const std::string where = info.value("path", "");
            if (!where.empty() && where.back() == '/') walk(childPath, relative + "/" + name);
        }
    };
    walk(serverPath, "");
    std::map<std::string, std::string> rows;
    // The added slash keeps neighbours out: for "top", the row "top/a" matches and becomes "/a",
    // while "topmost/a" does not match.
    const std::string prefix = localFolder + "/";
    if (db)
        for (const auto& row : db->getAllFileInformationDB().value_or(std::vector<KQFileInformationDB>{})) {
            const std::string path = row.relativePath().value_or("");
            if (path.compare(0, prefix.size(), prefix) == 0) rows[path.substr(localFolder.size())] = row.resourceKey().value_or("");
        }
    std::string out;
    for (const auto& [path, key] : keys) {
        auto it = rows.find(path);
        if (it == rows.end())
            out += "no row: " + path + "\n";
        else if (it->second != key)
            out += "row key differs: " + path + "\n";
    }
    for (const auto& [path, key] : rows)
        if (!keys.count(path)) out += "row left: " + path + "\n";
    return out;
}

// A row without a path is still listed, so the size of the result equals the number of failed
// items. Without an open database the list is empty.
std::vector<std::string> SyncSession::failedItems() const {
    std::vector<std::string> out;
    if (db)
        for (const auto& f : db->getFailItems().value_or(std::vector<KQFailItemInfo>{}))
            out.push_back(f.localPath().value_or("(no path)"));
    return out;
}

// Needs the database and rootKey from setUp. The reload comes after the insert so that it can take
// in the new row.
void SyncSession::syncPersonalDrive() {
    KQLocalSyncInfo row;
    row.setLocalPath(my());
    row.setServerPath(std::string("/") + KQCommonDef::kPersonalRootName);
    row.setSyncInfoType(0);
    row.setIsDir(1);
    row.setResourceKey(rootKey);
    auto id = db->addConfigInfo(&row);
    require(id.has_value(), "the synced-folder row was not added");
    KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
}

// The order is fixed: signIn returns only after the user's configuration has loaded, and the
// controller starts on that session.
void SyncSession::startSync() {
    signIn();
    startController();
}

// Blocks the calling thread and pumps the main queue while it waits. The login library object is
// made at the first sign-in and kept for later ones, with the addresses known at that time.
void SyncSession::signIn() {
    // The notices of what the scenario set up before are out first: a real service pushes a
    // change when it is made, never to a client that signs in after it.
    require(flushNotices(), "the emulator did not publish its queued notices");
    // Through the session layer: the binding, the login library and its login page at the
    // emulator, as a person signs in (silently with the cookies a previous sign-in left).
    if (!library_) library_ = std::make_unique<plexo::test::LibrarySignIn>(url("auth"), url("admin"), url("web"), url("statistics"));
    auto made = library_->signIn(std::string("user") + kUser + "@example.test");
    require(made.has_value(), "no sign-in through the login library:\n" + library_->trace());
    const KQLogin session = *made;
    // The shell starts synchronisation once the push channel is signed in (its session topics
    // subscribed), so that the synced folders' topics are committed to a connected channel.
    std::atomic<bool> pushSignedIn{false};
    // Registered before the login is finished, so the notification cannot slip past. It is removed
    // again below because the callback refers to a local variable.
    auto pushToken = platform::NotificationCenter::defaultCenter().addObserver(
        KQLoginManager::kLoginDidFinishedNotification, nullptr,
        [&pushSignedIn](const platform::Notification&) { pushSignedIn = true; });
    KQLoginManager::defaultManager().ssoLoginFinished(session);
    pumpUntil([&] { return pushSignedIn.load(); }, 60s);
    platform::NotificationCenter::defaultCenter().removeObserver(pushToken);
    // The sign-in sequence loads the user's configuration (the personal-folder option) before
    // synchronisation starts; it blocks, so off the main thread.
    std::thread([] { KQServerDataModel::loadUsePrivateFolder(); }).join();
    require(KQUserInfo::singleUserInfo().isUserivatefolder(), "the user configuration did not load");
}

// The home folder, its files and the service stay as they are; the login, the recorded states and
// the database handle are renewed.
void SyncSession::restartSync() {
    stopSync();
    startSync();
}

// The flag is set before the call, so tearDown also stops a controller whose start threw halfway.
void SyncSession::startController() {
    started_ = true;
    startSyncAfterSignIn();
}

// Unlike tearDown, it keeps the observer, the home and the login status provider, so startSync can
// follow directly.
void SyncSession::stopSync() {
    if (started_) stopSyncAtLogout();
    started_ = false;
    KQLoginManager::defaultManager().logOut();
    platform::Queue::drainMain();
    {
        // Cleared after the main queue is drained, so that a finished state reported during that
        // drain is not mistaken by waitUntilIdle for the end of the next run.
        std::lock_guard lock(mutex_);
        states_.clear();
    }
    // Logout closed the user's database; the next sign-in opens it again.
    KQSyncDataBaseMgr::clear();
    db = KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("user") + kUser, std::string(kUser));
    require(db != nullptr, "the user's database did not open again");
    KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
}

// Returns a copy made under the lock, so the caller can examine it while new states arrive.
std::vector<int64_t> SyncSession::states() const {
    std::lock_guard lock(mutex_);
    return states_;
}

// Checks about every 5 ms on the calling thread, so done should be quick. After the bound it
// drains and checks once more, which means that even a zero bound tests the condition. The bound
// is not a hard limit: a long block on the queue can overrun it.
bool SyncSession::pumpUntil(const std::function<bool()>& done, Clock::duration bound) {
    auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        platform::Queue::drainMain();
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    platform::Queue::drainMain();
    return done();
}

// Writes the same limit in milliseconds under each key, so 2s is stored as 2000. No value removes
// the keys and with them the override.
void SyncSession::setRequestTimeouts(std::optional<std::chrono::milliseconds> limit) {
    auto& defaults = platform::UserDefaults::standard();
    for (const char* key : {KQNetwork::kSessionTimeoutKey, KQNetwork::kBrisaTimeoutKey, KQNetwork::kStorageTimeoutKey,
                            KQHTTPNetWorkMannager::kRequestTimeoutKey, KQHTTPNetWorkMannager::kSizeRequestTimeoutKey,
                            StorageApi::kTimeoutKey}) {
        if (limit) defaults.setInteger(key, limit->count());
        else defaults.removeObject(key);
    }
}

bool SyncSession::waitUntilSubscribed(const std::string& topic, Clock::duration bound) {
    return pumpUntil(
        [&] {
            // Fetched anew on each check, because the manager may not exist when the wait begins.
            auto mqtt = KQLoginManagerMQTT::shared()->mqttManager();
            if (!mqtt) return false;
            for (const auto& t : mqtt->subscribedTopics())
                if (t.topic == topic && t.isSubscribing) return true;
            return false;
        },
        bound);
}

SyncPassLine& SyncSession::passLine() { return *sharedPassLine(); }

// A finished state alone is not enough, since another pass may follow at once. The client counts
// as idle only if it is finished, ready and without a task both before and after a pause of 300
// ms.
bool SyncSession::waitUntilIdle(Clock::duration bound) {
    auto& c = KQCoreSyncController::sharedInstance();
    auto finished = [&] {
        auto s = states();
        // The list is empty after stopSync and before the first report, so this is tested before
        // back() is called.
        return !s.empty() && s.back() == KQCoreSyncController::kSyncStateFinished && c.isReadyForSync() &&
               !c.isExistSyncTask();
    };
    auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        // Only the time left is passed on, so repeated rounds share one bound.
        if (!pumpUntil(finished, end - Clock::now())) return false;
        // Idle for a while: no new task appeared.
        size_t seen = states().size();
        pumpFor(300ms);
        // Comparing the counts catches a whole pass inside the pause: with 4 states before and 6
        // after, the last may be finished again, yet work was done and the wait goes on.
        if (finished() && states().size() == seen) return true;
    }
    return false;
}

}  // namespace plexo::e2e
