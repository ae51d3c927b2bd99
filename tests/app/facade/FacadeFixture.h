#pragma once

#include "tests/app/support/EmulatorSession.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/api/KQNetwork.h"
#include "app/core/KQPreferences.h"
#include "app/session/KQLoginCookieManager.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/HostTable.h"
#include "app/transport/KQHTTPNetWorkMannager.h"
#include "app/transport/KQResourceConfig.h"
#include "app/facade/KQServerDataModel.h"
#include "app/transport/KQUserInfo.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/Emulator.h"
#include "tests/support/TempHome.h"
#include "tests/support/FreshUserInfo.h"

namespace plexo::test {

// A private home and an emulator per test, every host setting pointed at the emulator, and a
// signed-in user. Facade calls run on a background queue, as the sync code makes them.
class FacadeFixture : public ::testing::Test {
public:
    using json = nlohmann::json;

    void SetUp() override {
        platform::Queue::setMainThreadToCurrent();
        ASSERT_TRUE(emu.started()) << emu.log();
        writeDeployment();
        KQResourceConfig::clearConfig();
        plexo::test::freshUserInfo();
        KQServerDataModel::setSyncEngineStoppedCheck({});
        KQServerDataModel::setSyncedGroupTopicsProvider({});
    }
    void TearDown() override {
        settle();
        KQServerDataModel::setSyncEngineStoppedCheck({});
        KQServerDataModel::setSyncedGroupTopicsProvider({});
        KQServerDataModel::setPlaceholderCheck({});
        if (waitsShortened) writeDeployment();
    }

    // Lets the completions still queued on both request layers' queues run before the test
    // ends, so none of them outlives the process's static objects.
    static void settle() {
        for (const auto& queue : {KQHTTPNetWorkMannager::sharedManager().backgroundQueue(), KQNetwork::callbackQueue()}) {
            auto done = std::make_shared<platform::Semaphore>(0);
            queue->barrierAsync([done] { done->signal(); });
            done->wait(std::chrono::seconds(30));
        }
    }
    // Waits until the emulator has answered `count` requests on a path (answers are logged once
    // sent), then settles the queues.
    void awaitAnswers(const std::string& host, const std::string& path, size_t count) {
        for (int i = 0; i < 3000 && requests(host, path).size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the answer's way back to the client
        settle();
    }

    void writeDeployment() { plexo::test::writeEmulatorDeployment(emu); }
    // Every wait of the facade ends after `limit` (the deployment settings; back at TearDown).
    void shortenWaits(std::chrono::milliseconds limit) {
        const auto ms = static_cast<int64_t>(limit.count());
        plexo::test::writeEmulatorDeployment(emu, {{KQServerDataModel::kClassicWaitLimitSetting, ms},
                                                   {KQServerDataModel::kTypedWaitLimitSetting, ms},
                                                   {KQServerDataModel::kTransferWaitLimitSetting, ms}});
        waitsShortened = true;
    }

    httplib::Client client(const std::string& kind) {
        httplib::Client c(emu.url(kind));
        c.set_connection_timeout(std::chrono::seconds(10));
        c.set_read_timeout(std::chrono::seconds(30));
        return c;
    }
    json control(const std::string& path, const json& body) {
        auto r = client("control").Post(path.c_str(), body.dump(), "application/json");
        return r ? json::parse(r->body, nullptr, false) : json();
    }
    json controlGet(const std::string& path, const httplib::Params& params = {}) {
        auto r = client("control").Get(path.c_str(), params, httplib::Headers{});
        return r ? json::parse(r->body, nullptr, false) : json();
    }
    void fault(const json& body) { control("/_control/faults", body); }
    void clearFaults() { client("control").Delete("/_control/faults"); }
    void clearRequests() { client("control").Delete("/_control/requests"); }
    // Requests the emulator received on one host kind for one path (prefix with "*").
    json requests(const std::string& host, const std::string& path) {
        json list = controlGet("/_control/requests", {{"host", host}, {"path", path}});
        return list.is_array() ? list : json::array();
    }
    json act(json body) {
        if (!body.contains("user")) body["user"] = userId;
        return control("/_control/act", body);
    }

    // Makes a user and hands its session cookies to the cookie holder.
    json signIn(const std::string& idNo, json user = json::object()) {
        user["idNo"] = idNo;
        if (!user.contains("loginId")) user["loginId"] = "user" + idNo;
        json made = control("/_control/users", user);
        json login = control("/_control/login", {{"user", idNo}});
        KQLoginCookieManager::setCookies(plexo::test::cookiesFromLogin(login));
        KQPreferences::setUserIDNum(idNo);
        userId = idNo;
        rootKey = made.value("rootKey", "");
        KQUserInfo::singleUserInfo().setResourcelocation(made.value("resourceLocation", int64_t{1}));
        return made;
    }

    // signIn, with an empty settings file of the user's own in place.
    json signInWithSettings(const std::string& idNo) {
        json made = signIn(idNo);
        std::filesystem::create_directories(std::filesystem::path(KQPreferences::userConfigPath()).parent_path());
        platform::PropertyList::writeFile(KQPreferences::userConfigPath(), platform::Value(platform::Value::Dictionary{}));
        return made;
    }

    // Runs `work` on a background queue and waits for it with a generous bound.
    bool onBackground(const std::function<void()>& work, std::chrono::seconds bound = std::chrono::seconds(50)) {
        auto done = std::make_shared<platform::Semaphore>(0);
        platform::Queue::global()->async([work, done] {
            work();
            done->signal();
        });
        // The main queue keeps running meanwhile (some completions hop onto it).
        auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            platform::Queue::drainMain();
            if (done->wait(std::chrono::milliseconds(5))) return true;
        }
        return false;
    }

    TempHome home;
    EmulatorProcess emu;
    std::string userId;
    std::string rootKey;
    bool waitsShortened = false;
};

}  // namespace plexo::test
