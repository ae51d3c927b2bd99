#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Keychain.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

using platform::Keychain;
using platform::KeychainQuery;
namespace Status = platform::KeychainStatus;

namespace {

using Bytes = std::vector<uint8_t>;

// A service name no other test (or earlier run) uses.
std::string uniqueService(const std::string& name) {
    static std::atomic<int> counter{0};
    return "plexo-test-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

KeychainQuery item(const std::string& service, const std::string& account) {
    KeychainQuery q;
    q.service = service;
    q.account = account;
    return q;
}

// Removes what a test added even when it fails half-way.
struct Cleanup {
    KeychainQuery query;
    ~Cleanup() { Keychain::remove(query); }
};

}  // namespace

TEST(Keychain, AddCopyUpdateDeleteRoundTrip) {
    const auto q = item(uniqueService("roundtrip"), "alice");
    Cleanup cleanup{q};
    const Bytes first = {'s', 'e', 'c', 0, 0xff, 0x80, 'r'};  // binary, not UTF-8
    ASSERT_EQ(Keychain::add(q, first), Status::Success);

    Bytes data;
    ASSERT_EQ(Keychain::copyMatching(q, &data), Status::Success);
    EXPECT_EQ(data, first);

    const Bytes second = {'n', 'e', 'w'};
    ASSERT_EQ(Keychain::update(q, second), Status::Success);
    ASSERT_EQ(Keychain::copyMatching(q, &data), Status::Success);
    EXPECT_EQ(data, second);

    ASSERT_EQ(Keychain::remove(q), Status::Success);
    EXPECT_EQ(Keychain::copyMatching(q, &data), Status::ItemNotFound);
    EXPECT_EQ(Keychain::remove(q), Status::ItemNotFound);
}

TEST(Keychain, DuplicateKeyIsRefusedOtherKeysAreNot) {
    const std::string service = uniqueService("dup");
    KeychainQuery all;
    all.service = service;
    Cleanup cleanup{all};
    ASSERT_EQ(Keychain::add(item(service, "bob"), {1}), Status::Success);
    EXPECT_EQ(Keychain::add(item(service, "bob"), {2}), Status::DuplicateItem);

    // Another account, an access group, or no account at all make other keys.
    EXPECT_EQ(Keychain::add(item(service, "carol"), {3}), Status::Success);
    KeychainQuery grouped = item(service, "bob");
    grouped.accessGroup = "GroupA";
    EXPECT_EQ(Keychain::add(grouped, {4}), Status::Success);
    EXPECT_EQ(Keychain::add(grouped, {5}), Status::DuplicateItem);
    KeychainQuery serviceOnly;
    serviceOnly.service = service;
    EXPECT_EQ(Keychain::add(serviceOnly, {6}), Status::Success);

    Bytes data;
    ASSERT_EQ(Keychain::copyMatching(grouped, &data), Status::Success);
    EXPECT_EQ(data, Bytes{4});
    // The duplicate add left the first item's data alone.
    KeychainQuery ungroupedBob = item(service, "bob");
    ungroupedBob.accessGroup.reset();
    ASSERT_EQ(Keychain::remove(grouped), Status::Success);
    ASSERT_EQ(Keychain::copyMatching(ungroupedBob, &data), Status::Success);
    EXPECT_EQ(data, Bytes{1});
}

TEST(Keychain, MissingItemAnswersItemNotFound) {
    const auto q = item(uniqueService("missing"), "nobody");
    Bytes data = {9};
    EXPECT_EQ(Keychain::copyMatching(q, &data), Status::ItemNotFound);
    EXPECT_EQ(data, Bytes{9});
    EXPECT_EQ(Keychain::update(q, {1}), Status::ItemNotFound);
    EXPECT_EQ(Keychain::remove(q), Status::ItemNotFound);
}

TEST(Keychain, QueryMatchesOnTheAttributesItNames) {
    const std::string account = uniqueService("cookie") + "-SSOLoginCookieItem";
    KeychainQuery stored;
    stored.account = account;
    stored.accessGroup = "KQLoginKeyChain";
    stored.generic = Bytes(account.begin(), account.end());
    Cleanup cleanup{stored};
    ASSERT_EQ(Keychain::add(stored, {'c'}), Status::Success);

    Bytes data;
    KeychainQuery byAccount;
    byAccount.account = account;
    EXPECT_EQ(Keychain::copyMatching(byAccount, &data), Status::Success);
    EXPECT_EQ(Keychain::copyMatching(stored, &data), Status::Success);

    KeychainQuery otherGeneric = stored;
    otherGeneric.generic = Bytes{'x'};
    EXPECT_EQ(Keychain::copyMatching(otherGeneric, &data), Status::ItemNotFound);
    KeychainQuery otherGroup = stored;
    otherGroup.accessGroup = "Other";
    EXPECT_EQ(Keychain::copyMatching(otherGroup, &data), Status::ItemNotFound);
    KeychainQuery withService = stored;
    withService.service = "kqdrive";
    EXPECT_EQ(Keychain::copyMatching(withService, &data), Status::ItemNotFound);
}

TEST(Keychain, InvalidTextIsAParameterError) {
    const std::string badUtf8 = "\xff\xfe";
    const std::string withNul("a\0b", 3);
    for (const std::string& bad : {badUtf8, withNul}) {
        KeychainQuery q = item(uniqueService("param"), bad);
        Bytes data;
        EXPECT_EQ(Keychain::add(q, {1}), Status::Param);
        EXPECT_EQ(Keychain::copyMatching(q, &data), Status::Param);
        EXPECT_EQ(Keychain::update(q, {1}), Status::Param);
        EXPECT_EQ(Keychain::remove(q), Status::Param);
    }
}

TEST(Keychain, StatusMessagesAreReadable) {
    for (int32_t status : {Status::Success, Status::Param, Status::NotAvailable, Status::AuthFailed,
                           Status::DuplicateItem, Status::ItemNotFound, -1}) {
        EXPECT_FALSE(Keychain::messageForStatus(status).empty()) << status;
    }
    EXPECT_NE(Keychain::messageForStatus(-12345).find("-12345"), std::string::npos);
}

// The probe's environment: the bus address, and a settings folder whose user defaults bound a
// keychain call to the given milliseconds.
static std::vector<std::string> probeCommand(const std::filesystem::path& dir, const std::string& bus, int64_t timeoutMs) {
    const auto config = dir / "config";
    std::filesystem::create_directories(config);
    platform::PropertyList::writeFile(
        config / (std::string(platform::UserDefaults::kDefaultDomain) + ".plist"),
        platform::Value(platform::Value::Dictionary{{"KeychainCallTimeout", platform::Value(timeoutMs)}}));
    return {"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus, "XDG_CONFIG_HOME=" + config.string(),
            KEYCHAIN_PROBE};
}

// Without a reachable Secret Service there is no fallback store: calls answer NotAvailable.
TEST(Keychain, NoSessionBusMeansNotAvailable) {
    plexo::test::TempDir dir("plexo-nobus");
    std::string output;
    int rc = plexo::test::runCommand(probeCommand(dir.path(), (dir.path() / "none").string(), 5000), &output);
    ASSERT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("status -25291 -25291\n"), std::string::npos) << output;
}

// A bus that accepts the connection but never says a word must not hang the caller.
TEST(Keychain, UnresponsiveBusIsBoundedAndNotAvailable) {
    plexo::test::TempDir dir("plexo-mutebus");
    const std::string path = (dir.path() / "bus").string();
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(addr.sun_path));
    std::copy(path.begin(), path.end(), addr.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(fd, 8), 0);

    std::string output;
    int rc = plexo::test::runCommand(probeCommand(dir.path(), path, 500), &output);
    ::close(fd);
    ASSERT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("status -25291 -25291\n"), std::string::npos) << output;
}
