/*
 * Starts an emulator for each test and prepares the client's process-wide state in a fixed order:
 * host addresses, then a user and its login cookies, then that user's settings file. Helpers talk
 * to the emulator through a session of the fixture's own, and call turns its callback into a
 * blocking answer on which the control helpers build. Client work that finishes on the main queue
 * has to be awaited with waitFor, because it pumps that queue. Teardown removes the cookies and
 * the injected faults.
 */
#pragma once

#include "tests/app/support/EmulatorSession.h"

// A signed-in user on a private emulator, with the host table, the session cookies and the
// per-user settings file pointed at it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/api/StorageNetwork.h"
#include "app/core/KQPreferences.h"
#include "app/session/KQLoginCookieManager.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/HostTable.h"
#include "app/transport/KQUserInfo.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/net/HTTPSession.h"
#include "platform/security/Digest.h"
#include "tests/support/Emulator.h"
#include "tests/support/HostSettingNames.h"
#include "tests/support/TempHome.h"

namespace plexo::test {

namespace fs = std::filesystem;

class ApiEmulatorFixture : public ::testing::Test {
protected:
    struct Reply {
        // Stays 0 if no response arrived before the wait in call ran out.
        int status = 0;
        nlohmann::json json;
        std::string body;
    };

    void SetUp() override {
        ASSERT_TRUE(emulator_.started()) << emulator_.log();
        platform::Value::Dictionary hosts;
        // The loop gives each role the api address first, and the two lines after it replace the
        // storage and classic file entries, so they have to come later.
        for (auto role : HostTable::allRoles()) hosts[plexo::test::hostSettingName(role)] = emulator_.url("api");
        hosts[plexo::test::hostSettingName(HostTable::kStorage)] = emulator_.url("storage");
        hosts[plexo::test::hostSettingName(HostTable::kClassicFile)] = emulator_.url("file");
        // The deployment file names every host, so a later (re)load of the settings keeps them.
        fs::path deployment = KQDomainConfig::deploymentFilePath();
        fs::create_directories(deployment.parent_path());
        ASSERT_TRUE(platform::PropertyList::writeFile(
            deployment.string(), platform::Value(platform::Value::Dictionary{{HostTable::kHostsKey, platform::Value(hosts)}})));
        // The file has to be written before this load, and the next line stops the test if the
        // emulator's address did not take effect.
        KQDomainConfig::load();
        ASSERT_EQ(HostTable::baseURL(HostTable::kDriveApi), emulator_.url("api"));
        StorageNetwork::configure({home_.cacheHome() / "plexodrive/downloads"});

        auto user = control("POST", "/_control/users", {{"loginId", "amy"}, {"name", "Amy"}});
        ASSERT_EQ(user.status, 200) << user.body;
        // The identifier given by the emulator is needed for the login below, for the settings
        // path and for later calls to act.
        idNo_ = user.json.value("idNo", "");
        rootKey_ = user.json.value("rootKey", "");
        location_ = user.json.value("resourceLocation", 1);
        auto login = control("POST", "/_control/login", {{"user", idNo_}});
        ASSERT_EQ(login.status, 200) << login.body;
        KQLoginCookieManager::setCookies(plexo::test::cookiesFromLogin(login.json));
        KQUserInfo::singleUserInfo().setResourcelocation(location_);

        // The per-user settings file that records open uploads.
        KQPreferences::setUserIDNum(idNo_);
        std::filesystem::create_directories(std::filesystem::path(KQPreferences::userConfigPath()).parent_path());
        ASSERT_TRUE(platform::PropertyList::writeFile(KQPreferences::userConfigPath(),
                                                      platform::Value(platform::Value::Dictionary{})));
        std::filesystem::create_directories(work());
    }

    void TearDown() override {
        KQLoginCookieManager::clearCookies();
        control("DELETE", "/_control/faults");
    }

    std::filesystem::path work() const { return home_.root() / "work"; }

    Reply call(const std::string& method, const std::string& url, const nlohmann::json& body = nullptr) {
        platform::HTTPRequest r(url, method);
        // A null body sends neither content nor a content type, which suits GET and DELETE.
        if (!body.is_null()) {
            r.setBody(body.dump());
            r.headers.set("Content-Type", "application/json");
        }
        r.timeout = std::chrono::seconds(60);
        // The callback holds its own references to the semaphore and the reply. If the wait below
        // runs out and this method returns, a late callback still writes to live objects.
        auto done = std::make_shared<platform::Semaphore>(0);
        auto reply = std::make_shared<Reply>();
        http_.dataTask(r, [done, reply](const platform::HTTPResponse& response) {
            reply->status = response.status;
            reply->body = response.body;
            done->signal();
        })->start();
        // The wait is longer than the request's own 60 seconds, so a slow request normally ends
        // with its own failure first.
        EXPECT_TRUE(done->wait(std::chrono::seconds(90))) << url;
        // With exceptions turned off, a body that is not JSON gives a discarded value. The raw
        // text stays available in body.
        reply->json = nlohmann::json::parse(reply->body, nullptr, false);
        return *reply;
    }
    Reply control(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr) {
        return call(method, emulator_.controlUrl() + path, body);
    }
    // A fault answered instead of the endpoint.
    void fault(nlohmann::json spec) { ASSERT_EQ(control("POST", "/_control/faults", spec).status, 200); }
    // Acts as the signed-in user through the control interface; answers the item.
    nlohmann::json act(nlohmann::json spec) {
        // Overwrites any user in the spec, so to act as somebody else a test has to call control
        // directly.
        spec["user"] = idNo_;
        auto r = control("POST", "/_control/act", spec);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json;
    }
    // The request log entries whose path begins with the prefix.
    nlohmann::json requests(const std::string& pathPrefix) {
        auto r = control("GET", "/_control/requests?path=" + pathPrefix + "*");
        // The log may come inside an object or as a bare array. Anything else reads as no
        // requests.
        if (r.json.is_object() && r.json.contains("requests")) return r.json["requests"];
        return r.json.is_array() ? r.json : nlohmann::json::array();
    }
    std::string serverContent(const std::string& key) { return control("GET", "/_control/content?key=" + key).body; }

public:
    // Waits until the condition holds, pumping the main queue; false after the bound.
    static bool waitFor(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(60)) {
        auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            platform::Queue::drainMain();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return condition();
    }

protected:
    static std::string sha256(const std::string& bytes) {
        auto d = platform::Digest::sha256(bytes);
        // The digest is copied as it is, without conversion to hex, so compare it with raw digests
        // only.
        return std::string(d.begin(), d.end());
    }
    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A file of pseudo-random bytes (the same for the same seed).
    static void makeFile(const std::filesystem::path& path, uint64_t size, uint64_t seed = 7) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::string chunk(1 << 20, '\0');
        // A xorshift generator can never leave the state zero. Adding one keeps a seed of 0 from
        // starting there.
        uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
        for (uint64_t written = 0; written < size;) {
            // Writing in pieces of 1 MiB keeps memory flat for large files. A size of 2.5 MiB
            // gives two full pieces and one of half a MiB.
            size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - written));
            for (size_t i = 0; i < n; i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                // The last step may cover fewer than 8 bytes: with n = 10 and i = 8, two bytes are
                // copied, which keeps the write inside the chunk.
                std::memcpy(chunk.data() + i, &x, std::min<size_t>(8, n - i));
            }
            out.write(chunk.data(), static_cast<std::streamsize>(n));
            written += n;
        }
    }

    // Members are built in this order and destroyed in reverse, so the home directory exists
    // before the emulator starts and outlives it, and the session below is gone before either.
    TempHome home_;
    EmulatorProcess emulator_;
    // Reads whole server contents back, larger than a data answer of the client may be.
    static platform::HTTPSession::Configuration controlSession() {
        platform::HTTPSession::Configuration c;
        // The limit is 1 GiB.
        c.maxBodySize = uint64_t{1} << 30;
        return c;
    }
    platform::HTTPSession http_{controlSession()};
    std::string idNo_;
    std::string rootKey_;
    int64_t location_ = 1;
};

}  // namespace plexo::test
