#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "XQLogin/Controller/XQLoginManager.h"
#include "XQLogin/Library/Cocoa Extension/TextUtilities.h"
#include "XQLogin/Library/Network/ServerRequestable.h"
#include "XQLogin/Struct/Hosts.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPSession.h"
#include "tests/XQLogin/XQLoginTestSupport.h"
#include "tests/support/Emulator.h"
#include "tests/support/TempHome.h"

namespace xqtest {

using nlohmann::json;

// What the login delegate heard.
class RecordingLoginDelegate : public XQLogin::XQLoginManagerDelegate {
public:
    void loginManagerDidSucceed(XQLogin::XQLoginManager&, const std::optional<XQLogin::LoginUserInfo>& info,
                                const std::vector<platform::Cookie>& cookies, const XQLogin::Account& account,
                                bool isRememberId) override {
        std::lock_guard lock(mutex_);
        events_.push_back("succeed " + account.logValue() + " " + std::to_string(cookies.size()) + " cookies" +
                          (isRememberId ? " remember" : "") + (info ? " user " + std::to_string(info->userNo()) : ""));
    }
    void loginManagerDidFail(XQLogin::XQLoginManager&, const XQLogin::LoginError& error) override {
        add("fail " + error.description());
    }
    void loginManagerDidLogout(XQLogin::XQLoginManager&) override { add("logout"); }
    void serviceCheckDidFinish(const std::optional<std::string>& text) override { add("serviceCheck " + text.value_or("nil")); }
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    size_t count(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& e : events()) n += e.rfind(prefix, 0) == 0;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

class RecordingTokenDelegate : public XQLogin::XQLoginManagerTokenDelegate {
public:
    struct Report {
        std::optional<XQLogin::LoginError::Kind> failure;
        std::optional<XQLogin::TokenInfo> info;
    };
    void loginManagerTokenDidFail(XQLogin::XQLoginManager&, const XQLogin::LoginError& error) override {
        std::lock_guard lock(mutex_);
        reports_.push_back({error.kind, std::nullopt});
    }
    void loginManagerDidRefreshTokenInfo(XQLogin::XQLoginManager&, const XQLogin::TokenInfo& info) override {
        std::lock_guard lock(mutex_);
        reports_.push_back({std::nullopt, info});
    }
    std::vector<Report> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

// The login library configured against the emulator, with a signed-in user at hand.
class ServiceFixture : public ::testing::Test {
protected:
    struct Reply {
        int status = 0;
        json body;
    };

    void SetUp() override {
        platform::Queue::setMainThreadToCurrent();
        XQLogin::XQLoginManager::setTimeScale(0.01);
        ASSERT_TRUE(emulator.started()) << emulator.log();
        platform::UserDefaults::standard().setDictionary(
            XQLogin::Hosts::kHostsSettingKey,
            {{"global.auth.real", platform::Value(emulator.url("auth"))},
             {"global.admin.real", platform::Value(emulator.url("admin"))},
             {"global.common.real", platform::Value(emulator.url("web"))},
             {"global.statistics.real", platform::Value(emulator.url("statistics"))}});
        XQLogin::UserDefaultsManager::removeEncryptKey();
        manager.setLogDelegate(log);
        manager.setLoginDelegate(login);
        manager.setTokenDelagate(token);
        XQLogin::RequestLayer::setReachabilityProbe([] { return std::optional<bool>(true); });
        auto user = control("POST", "/_control/users", {{"loginId", "amy"}, {"email", "amy@corp.example"}, {"domainId", 77}});
        ASSERT_EQ(user.status, 200);
        userNo = user.body.value("idNo", "");
    }
    void TearDown() override {
        quiesce();
        XQLogin::UserDefaultsManager::removeEncryptKey();
        XQLogin::RequestLayer::setReachabilityProbe(nullptr);
    }

    void configure(XQLogin::XQLoginManager::Config config = makeConfig()) { manager.initAppInfo(config); }

    // Signs the user in at the emulator and hands the library the cookie set and the user.
    std::vector<platform::Cookie> signIn() {
        auto reply = control("POST", "/_control/login", {{"user", userNo}});
        std::vector<platform::Cookie> cookies;
        for (const auto& c : reply.body["cookies"]) {
            cookies.push_back(cookie(c["name"].get<std::string>(), c["value"].get<std::string>()));
            if (c["name"] == "OXA_ZKG") sessionToken = c["value"].get<std::string>();
        }
        manager.setCookies(cookies);
        manager.setUserInfo(XQLogin::LoginUserInfo(reply.body["userInfo"]));
        return cookies;
    }

    Reply call(const std::string& method, const std::string& url, const json& body = nullptr) {
        platform::HTTPRequest r(url, method);
        if (!body.is_null()) {
            r.setBody(body.dump());
            r.headers.set("Content-Type", "application/json");
        }
        r.timeout = std::chrono::seconds(30);
        auto done = std::make_shared<platform::Semaphore>(0);
        auto reply = std::make_shared<Reply>();
        http.dataTask(r, [done, reply](const platform::HTTPResponse& response) {
            reply->status = response.status;
            reply->body = json::parse(response.body, nullptr, false);
            done->signal();
        })->start();
        EXPECT_TRUE(done->wait(std::chrono::seconds(40))) << url;
        return *reply;
    }
    Reply control(const std::string& method, const std::string& path, const json& body = nullptr) {
        return call(method, emulator.controlUrl() + path, body);
    }
    json requests(const std::string& path) {
        auto r = control("GET", "/_control/requests?path=" + path);
        if (r.body.is_object() && r.body.contains("requests")) return r.body["requests"];
        return r.body.is_array() ? r.body : json::array();
    }
    json statistics() {
        auto r = control("GET", "/_control/statistics");
        if (r.body.is_object() && r.body.contains("statistics")) return r.body["statistics"];
        return r.body.is_array() ? r.body : json::array();
    }
    bool waitForRequests(const std::string& path, size_t count, std::chrono::milliseconds timeout = 10s) {
        return runMainUntil([&] { return requests(path).size() >= count; }, timeout);
    }

    plexo::test::TempHome home;
    plexo::test::EmulatorProcess emulator;
    platform::HTTPSession http;
    XQLogin::XQLoginManager& manager = XQLogin::XQLoginManager::shared();
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
    std::shared_ptr<RecordingLoginDelegate> login = std::make_shared<RecordingLoginDelegate>();
    std::shared_ptr<RecordingTokenDelegate> token = std::make_shared<RecordingTokenDelegate>();
    std::string userNo;
    std::string sessionToken;
};

}  // namespace xqtest
