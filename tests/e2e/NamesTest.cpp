// Names that trip sync clients, made locally and on the server: Unicode spellings, case,
// spaces, "%", "_", emoji, the longest names, and server names that would leave the sync root.
#include <fstream>
#include <sstream>

#include "app/localfs/KQFileTypeManager.h"
#include "app/store/KQDBManager.h"
#include "platform/text/Normalization.h"
#include "tests/e2e/SyncWorld.h"

namespace plexo::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kNfc = "Caf\xC3\xA9";    // "Café", precomposed
const std::string kNfd = "Cafe\xCC\x81";   // "Café", decomposed

std::string repeat(const std::string& unit, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// Names every side can hold: one folder of each and a file of each inside it.
std::vector<std::string> plainNames() {
    return {
        "with  two spaces .txt",
        "100% sure.txt",
        "a%20b%2Fc.txt",
        "under_score_.txt",
        "_%_.txt",
        "emoji \xF0\x9F\x98\x80\xF0\x9F\x8E\x89.txt",
        kNfc + " precomposed.txt",
        kNfd + " decomposed.txt",
        repeat("n", 251) + ".txt",                        // 255 bytes
        repeat("\xC3\xA9", 125) + "a.txt",                 // 255 bytes, 130 UTF-16 units
        repeat("\xF0\x9F\x98\x80", 62) + "abc.txt",        // 255 bytes, 131 UTF-16 units
    };
}

std::string body(const std::string& name) { return "content of " + name; }

// A snapshot keyed by the precomposed spelling of its paths.
Snapshot composed(const Snapshot& s) {
    Snapshot out;
    for (const auto& [path, e] : s) out[platform::Normalization::nfc(path)] = e;
    return out;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Two spellings one side tells apart: each keeps its bytes wherever it went, and the pass ends.
struct Pair {
    const char* what;
    std::string first, second;
};
const Pair kPairs[] = {
    {"precomposed and decomposed", kNfc + ".txt", kNfd + ".txt"},
    {"differing in case", "Readme.txt", "README.txt"},
};

class NamesTest : public SyncWorld {
public:
    void SetUp() override {
        // Files are made from the client's own process, which the fanotify stream leaves out.
        setenv("PLEXO_FSEVENTS_BACKEND", "inotify", 0);
        SyncWorld::SetUp();
    }
    std::string serverBytes(const std::string& path) { return content(item(path).value("resourceKey", "")); }
    // The local paths of the failed items.
    std::vector<std::string> failedPaths() const {
        std::vector<std::string> out;
        for (const auto& f : db->dbManager()->getAllFailItems().value_or(std::vector<KQFailItemInfo>{}))
            out.push_back(f.localPath().value_or(""));
        return out;
    }
    void syncLocalPairs();
    void syncServerPairs();
    // Syncs the personal drive until idle; local and server trees agree (names compared composed).
    void syncAndCompare() {
        syncPersonalDrive();
        startSync();
        ASSERT_TRUE(waitUntilIdle());
        Snapshot local = localTree(my()), server = serverTree();
        EXPECT_EQ(treeDifferences(composed(local), composed(server)), "") << "local:\n"
                                                                         << printSnapshot(local) << "server:\n"
                                                                         << printSnapshot(server);
    }
    void expectStableAfterRestart();
    bool hasFailedItemNamed(const std::string& name) const {
        for (const auto& p : failedPaths())
            if (p.size() >= name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0) return true;
        return false;
    }
    // Every item below the temporary root whose name begins with the prefix, outside the folder.
    std::vector<std::string> filesOutside(const std::string& folder, const std::string& prefix) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(home().root(), ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const std::string p = it->path().string();
            if (it->path().filename().string().rfind(prefix, 0) == 0 && p.rfind(folder + "/", 0) != 0) out.push_back(p);
        }
        return out;
    }
};

TEST_F(NamesTest, LocalNamesReachTheServer) {
    for (const auto& name : plainNames()) {
        fs::create_directories(my() + "/" + name);
        writeFile(my() + "/" + name + "/" + name, body(name));
    }
    ASSERT_NO_FATAL_FAILURE(syncAndCompare());
    for (const auto& name : plainNames())
        EXPECT_EQ(readAll(my() + "/" + name + "/" + name), body(name)) << name;
    expectStableAfterRestart();
}

TEST_F(NamesTest, ServerNamesComeDown) {
    for (const auto& name : plainNames()) {
        ASSERT_TRUE(act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", name}}).contains("resourceKey")) << name;
        ASSERT_TRUE(act({{"op", "upload"}, {"parentPath", "/" + name}, {"name", name}, {"content", body(name)}})
                        .contains("resourceKey"))
            << name;
    }
    ASSERT_NO_FATAL_FAILURE(syncAndCompare());
    for (const auto& name : plainNames()) EXPECT_EQ(serverBytes("/" + name + "/" + name), body(name)) << name;
    expectStableAfterRestart();
}


void NamesTest::syncLocalPairs() {
    for (const auto& p : kPairs) {
        fs::create_directories(my() + "/" + p.what);
        writeFile(my() + "/" + p.what + "/" + p.first, "first " + p.first);
        writeFile(my() + "/" + p.what + "/" + p.second, "second " + p.second);
    }
    syncPersonalDrive();
    startSync();
    ASSERT_TRUE(waitUntilIdle());
}

void NamesTest::syncServerPairs() {
    for (const auto& p : kPairs) {
        act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", p.what}});
        for (const auto& [name, prefix] : {std::pair{p.first, "first "}, std::pair{p.second, "second "}})
            ASSERT_TRUE(act({{"op", "upload"}, {"parentPath", std::string("/") + p.what}, {"name", name},
                             {"content", prefix + name}})
                            .contains("resourceKey"));
    }
    syncPersonalDrive();
    startSync();
    ASSERT_TRUE(waitUntilIdle());
}

// The next session finds both sides as the last one left them: nothing flips between spellings.
void NamesTest::expectStableAfterRestart() {
    const Snapshot local = localTree(my()), server = serverTree();
    restartSync();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(localTree(my()), local);
    EXPECT_EQ(serverTree(), server);
}

TEST_F(NamesTest, LocalPairsLoseNothing) {
    ASSERT_NO_FATAL_FAILURE(syncLocalPairs());
    for (const auto& p : kPairs) {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(readAll(my() + "/" + p.what + "/" + p.first), "first " + p.first);
        EXPECT_EQ(readAll(my() + "/" + p.what + "/" + p.second), "second " + p.second);
        // The server holds no third content under either spelling.
        Snapshot server = serverTree(std::string("/") + p.what);
        EXPECT_LE(server.size(), 2u) << printSnapshot(server);
        for (const auto& [path, e] : server)
            EXPECT_TRUE(e.hash == sha256("first " + p.first) || e.hash == sha256("second " + p.second)) << path;
    }
    expectStableAfterRestart();
}

TEST_F(NamesTest, ServerPairsLoseNothing) {
    ASSERT_NO_FATAL_FAILURE(syncServerPairs());
    for (const auto& p : kPairs) {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(serverBytes(std::string("/") + p.what + "/" + p.first), "first " + p.first);
        EXPECT_EQ(serverBytes(std::string("/") + p.what + "/" + p.second), "second " + p.second);
        // Whatever came down stands for the server file of its own spelling.
        Snapshot local = localTree(my() + "/" + p.what);
        EXPECT_GE(local.size(), 1u);
        EXPECT_LE(local.size(), 2u) << printSnapshot(local);
        for (const auto& [path, e] : local) {
            if (path == "/" + p.first)
                EXPECT_EQ(e.size, ("first " + p.first).size()) << path;
            else if (path == "/" + p.second)
                EXPECT_EQ(e.size, ("second " + p.second).size()) << path;
            else
                ADD_FAILURE() << "unexpected local item " << path;
        }
    }
    expectStableAfterRestart();
}

// A spelling left out of sync is on the other side under its own name, or shown as failed; the
// spelling that syncs does not clear the record of the one left out.
TEST_F(NamesTest, LocalPairLeftOutIsReported) {
    ASSERT_NO_FATAL_FAILURE(syncLocalPairs());
    for (const auto& p : kPairs) {
        SCOPED_TRACE(p.what);
        Snapshot server = serverTree(std::string("/") + p.what);
        for (const auto& [name, prefix] : {std::pair{p.first, "first "}, std::pair{p.second, "second "}}) {
            auto it = server.find("/" + platform::Normalization::nfc(name));
            if (it == server.end() || it->second.hash != sha256(prefix + name)) {
                EXPECT_TRUE(hasFailedItemNamed(name)) << name << " neither uploaded nor failed; server:\n"
                                                      << printSnapshot(server) << "failed: " << json(failedPaths()).dump();
            }
        }
    }
}

// The same for a pair of server names.
TEST_F(NamesTest, ServerPairLeftOutIsReported) {
    ASSERT_NO_FATAL_FAILURE(syncServerPairs());
    for (const auto& p : kPairs) {
        SCOPED_TRACE(p.what);
        Snapshot local = localTree(my() + "/" + p.what);
        for (const auto& [name, prefix] : {std::pair{p.first, "first "}, std::pair{p.second, "second "}}) {
            auto it = local.find("/" + name);
            if (it == local.end() || it->second.size != (prefix + name).size()) {
                EXPECT_TRUE(hasFailedItemNamed(name)) << name << " neither came down under its name nor failed; local:\n"
                                                      << printSnapshot(local) << "failed: " << json(failedPaths()).dump();
            }
        }
    }
}

// Names the service should never hand out: the client refuses them and writes nothing outside
// the sync root, and the rest of the folder still syncs.
TEST_F(NamesTest, ServerNamesLeavingTheRootAreRefused) {
    auto made = [&](json body) {
        body["uncheckedName"] = true;
        json r = act(body);
        ASSERT_TRUE(r.contains("resourceKey")) << r.dump();
    };
    made({{"op", "mkdir"}, {"parentPath", "/"}, {"name", "box"}});
    made({{"op", "upload"}, {"parentPath", "/box"}, {"name", "../../../../escaped-slash.txt"}, {"content", "x"}});
    made({{"op", "upload"}, {"parentPath", "/box"}, {"name", "sub/escaped-inner.txt"}, {"content", "x"}});
    made({{"op", "upload"}, {"parentPath", "/box"}, {"name", repeat("\xC3\xA9", 200) + "escaped-long.txt"}, {"content", "x"}});
    // A folder named ".." holding a folder ".." holding a file: its path climbs out of the root.
    json up1 = act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", ".."}, {"uncheckedName", true}});
    ASSERT_TRUE(up1.contains("resourceKey")) << up1.dump();
    json up2 = act({{"op", "mkdir"}, {"parent", up1["resourceKey"]}, {"name", ".."}, {"uncheckedName", true}});
    ASSERT_TRUE(up2.contains("resourceKey")) << up2.dump();
    json up3 = act({{"op", "mkdir"}, {"parent", up2["resourceKey"]}, {"name", ".."}, {"uncheckedName", true}});
    ASSERT_TRUE(up3.contains("resourceKey")) << up3.dump();
    ASSERT_TRUE(act({{"op", "upload"}, {"parent", up3["resourceKey"]}, {"name", "escaped-dots.txt"}, {"content", "x"}})
                    .contains("resourceKey"));
    ASSERT_TRUE(act({{"op", "upload"}, {"parentPath", "/box"}, {"name", "fine.txt"}, {"content", "fine"}}).contains("resourceKey"));

    syncPersonalDrive();
    startSync();
    ASSERT_TRUE(waitUntilIdle());
    // Nothing, inside the root or out, carries a refused name; the good file came.
    EXPECT_EQ(filesOutside("/nowhere", "escaped"), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(my() + "/box/fine.txt"));
    // The refused items stay on the server.
    EXPECT_EQ(item("/box").value("children", json::array()).size(), 4u);
}

}  // namespace
}  // namespace plexo::e2e
