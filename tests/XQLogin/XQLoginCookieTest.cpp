#include <gtest/gtest.h>

#include "XQLogin/Controller/XQLoginManager.h"
#include "platform/web/WebsiteDataStore.h"
#include "XQLogin/Library/Cocoa Extension/TextUtilities.h"
#include "XQLogin/Struct/Hosts.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/XQLogin/XQLoginTestSupport.h"
#include "tests/support/TempHome.h"
#include "tests/support/WebDataRemovalRecorder.h"

using namespace XQLogin;
using xqtest::cookie;

namespace {

std::vector<std::string> namesOf(const std::optional<std::vector<platform::Cookie>>& cookies) {
    std::vector<std::string> names;
    if (cookies) {
        for (const auto& c : *cookies) names.push_back(c.name + "=" + c.value);
    }
    return names;
}

class XQLoginCookies : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Queue::setMainThreadToCurrent();
        manager.setLogDelegate(log);
    }
    plexo::test::TempHome home;
    XQLoginManager& manager = XQLoginManager::shared();
    std::shared_ptr<xqtest::RecordingLog> log = std::make_shared<xqtest::RecordingLog>();
};

}  // namespace

TEST_F(XQLoginCookies, StoringFiltersEmptyCheckCookiesAndExpiredOnes) {
    const auto now = std::chrono::system_clock::now();
    manager.setCookies(std::vector<platform::Cookie>{cookie("OXA_ZKG", "secret-token"), cookie("QEV_CHK", "\"\""),
                                                     cookie("c", "1", now - std::chrono::hours(24)),
                                                     cookie("d", "4"), cookie("QEV_CHK", "q")});
    EXPECT_EQ(namesOf(manager.cookies()), (std::vector<std::string>{"OXA_ZKG=secret-token", "d=4", "QEV_CHK=q"}));
    EXPECT_TRUE(log->contains("debug", "[Cookie] set: [OXA_ZKG, QEV_CHK, c, d, QEV_CHK]"));
    manager.setCookies(std::nullopt);
    EXPECT_FALSE(manager.cookies());
    EXPECT_FALSE(manager.cookiesString());
    EXPECT_FALSE(log->holdsAny({"secret-token"}));
}

TEST_F(XQLoginCookies, RenewalReplacesOnlyTheSessionCookie) {
    manager.updateCookies(std::vector<platform::Cookie>{cookie("OXA_ZKG", "x")});
    EXPECT_FALSE(manager.cookies());
    manager.setCookies(std::vector<platform::Cookie>{cookie("a", "1"), cookie("OXA_ZKG", "old"), cookie("b", "2")});
    manager.updateCookies(std::vector<platform::Cookie>{cookie("e", "5"), cookie("OXA_ZKG", "new"), cookie("OXA_ZKG", "newer")});
    EXPECT_EQ(namesOf(manager.cookies()), (std::vector<std::string>{"OXA_ZKG=new", "a=1", "b=2"}));
    manager.updateCookies(std::vector<platform::Cookie>{cookie("e", "5")});
    EXPECT_EQ(namesOf(manager.cookies()), (std::vector<std::string>{"OXA_ZKG=new", "a=1", "b=2"}));
}

TEST_F(XQLoginCookies, HeaderTextAndToken) {
    manager.setCookies(std::vector<platform::Cookie>{cookie("a", "1"), cookie("b", ""), cookie("\"\"", "z"),
                                                     cookie("c", "\"3\""), cookie("OXA_ZKG", "\"tok\"")});
    EXPECT_EQ(manager.cookiesString(), "a=1; c=\"3\"; OXA_ZKG=\"tok\"; ");
    EXPECT_EQ(manager.tokenString(), "tok");
    manager.setCookies(std::vector<platform::Cookie>{});
    EXPECT_EQ(manager.cookiesString(), "");
    EXPECT_FALSE(manager.tokenString());
    EXPECT_TRUE(log->contains("info", "[Login] cookiesString is: []"));
}

TEST_F(XQLoginCookies, ExpiryIsStrictlyBeforeNow) {
    const auto now = std::chrono::system_clock::now();
    EXPECT_TRUE(XQLoginManager::isExpired(cookie("a", "1", now - std::chrono::seconds(1))));
    EXPECT_FALSE(XQLoginManager::isExpired(cookie("a", "1", now + std::chrono::seconds(60))));
    EXPECT_FALSE(XQLoginManager::isExpired(cookie("a", "1")));
}

TEST_F(XQLoginCookies, RecentLoginCookieIsKeptPerTarget) {
    manager.initAppInfo(xqtest::makeConfig(TargetType::zeltaplexo));
    auto idList = cookie("PLEXO_LOGIN_ID_LIST", "ids");
    idList.path = "/login";
    manager.setIdListCookie(idList);
    EXPECT_TRUE(platform::UserDefaults::standard().dictionaryForKey("Login_idListCookie_zeltaplexo"));
    manager.setIdListCookie(std::nullopt);
    auto back = manager.idListCookie();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, "ids");
    EXPECT_EQ(back->path, "/login");
    manager.initAppInfo(xqtest::makeConfig(TargetType::plexo));
    EXPECT_FALSE(manager.idListCookie());
}

TEST_F(XQLoginCookies, RemovingClearsTheSharedCookiesAndWebDataOnTheMainQueue) {
    auto& store = platform::web::WebsiteDataStore::defaultDataStore();
    plexo::test::WebDataRemovalRecorder removals(store);
    store.httpCookieStore()->setCookie(cookie("web", "1"));
    manager.setCookies(std::vector<platform::Cookie>{cookie("OXA_ZKG", "t")});
    bool done = false;
    manager.removeCookies([&] {
        EXPECT_TRUE(platform::Queue::isMainThread());
        done = true;
    });
    ASSERT_TRUE(xqtest::runMainUntil([&] { return done; }));
    EXPECT_TRUE(store.httpCookieStore()->allCookies().empty());
    auto asked = removals.removals();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].size(), 13u);
    EXPECT_EQ(manager.tokenString(), "t");  // the stored set stays
    EXPECT_TRUE(log->contains("info", "[Login] clean last login cookie"));
}
