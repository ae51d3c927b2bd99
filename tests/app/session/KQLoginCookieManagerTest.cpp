#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "app/core/KQPreferences.h"
#include "app/session/KQLoginCookieManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Keychain.h"
#include "tests/app/core/KQCoreTestSupport.h"

using Cookies = std::vector<platform::Cookie>;
using M = KQLoginCookieManager;

namespace {

platform::Cookie cookie(const std::string& name, const std::string& value, const std::string& domain = "plexo.test") {
    platform::Cookie c;
    c.name = name;
    c.value = value;
    c.domain = domain;
    return c;
}

// A user name no other run of this test uses (the keyring outlives a test).
std::string uniqueUser(const std::string& name) {
    static std::atomic<int> counter{0};
    return name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

platform::KeychainQuery itemOf(const std::string& user) {
    platform::KeychainQuery q;
    q.account = M::generateIdentifer(user);
    q.accessGroup = M::kKeyChainAccessGroup;
    q.generic = bytes(*q.account);
    return q;
}

class KQLoginCookieManagerTest : public InTempHome {
protected:
    void TearDown() override {
        M::clearCookies();
        for (const auto& u : users_) M::deleteCookieDataFromKeyChain(u);
        InTempHome::TearDown();
    }
    std::string user(const std::string& name) {
        users_.push_back(uniqueUser(name));
        return users_.back();
    }
    std::vector<std::string> users_;
};

}  // namespace

TEST_F(KQLoginCookieManagerTest, HeaderTextAndLookupByType) {
    EXPECT_EQ(M::getCookieString(), std::nullopt);
    M::setCookies(Cookies{cookie("\"QEV_SES\"", "s1"), cookie("empty", ""), cookie("PLEXO_LOC", "loc")});
    EXPECT_EQ(M::getCookieString(), "QEV_SES=s1; PLEXO_LOC=loc; ");

    // Two session cookies of two domains: the first with a value, never both joined.
    M::setCookies(Cookies{cookie("QEV_SES", ""), cookie("QEV_SES", "a", "one.test"), cookie("QEV_SES", "b", "two.test"),
                          cookie("PLEXO_LOC", "loc")});
    EXPECT_EQ(M::cookieForType(M::kQevSes), "a");
    EXPECT_EQ(M::cookieForType(M::kLocation), "loc");  // no region cookie
    EXPECT_EQ(M::cookieForType(6), std::nullopt);
    EXPECT_EQ(M::cookieForType(-1), std::nullopt);
    M::setCookies(Cookies{cookie("PLEXO_LOC", "loc"), cookie("PLEXO_RE_LOC", "kr1")});
    EXPECT_EQ(M::cookieForType(M::kLocation), "kr1");
    EXPECT_EQ(M::cookieForType(M::kPlexoSes), std::nullopt);
}

TEST_F(KQLoginCookieManagerTest, SessionCookieRenewal) {
    M::setCookies(Cookies{cookie("QEV_SES", "s"), cookie("PLEXO_SES", "old")});
    auto renewed = cookie("PLEXO_SES", "new");
    renewed.expires = std::chrono::system_clock::now() + std::chrono::hours(1);
    EXPECT_FALSE(M::updateCookiePlexoSES(std::nullopt));
    EXPECT_FALSE(M::updateCookiePlexoSES(Cookies{cookie("PLEXO_SES", "old")}));
    // Only the first session cookie of an answer counts.
    EXPECT_TRUE(M::updateCookiePlexoSES(Cookies{cookie("X", "y"), renewed, cookie("PLEXO_SES", "later")}));
    auto held = *M::getCookies();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[1].value, "new");
    EXPECT_EQ(held[1].expires, renewed.expires);
    EXPECT_FALSE(M::replaceCookieSpecialValue(cookie("absent", "v"), "absent"));
    EXPECT_FALSE(M::replaceCookieSpecialValue(renewed, ""));
}

TEST_F(KQLoginCookieManagerTest, KeychainCopyRoundTripIsStrictJson) {
    const std::string amy = user("amy");
    auto held = cookie("QEV_SES", "s1");
    held.expires = std::chrono::system_clock::time_point(std::chrono::milliseconds(1893456000123));
    held.secure = true;
    held.httpOnly = true;
    held.hostOnly = false;
    held.sameSite = "Lax";
    held.path = "/drive";
    M::setCookies(Cookies{held, cookie("PLEXO_SES", "p")});
    ASSERT_TRUE(M::saveCookieDataToKeyChain(amy));

    // The item holds a JSON dictionary with the two keys.
    std::vector<uint8_t> data;
    ASSERT_EQ(platform::Keychain::copyMatching(itemOf(amy), &data), platform::KeychainStatus::Success);
    auto stored = nlohmann::json::parse(std::string(data.begin(), data.end()));
    EXPECT_EQ(stored[M::kKeyChainUserNameKey], amy);
    ASSERT_EQ(stored[M::kKeyChainCookiesKey].size(), 2u);

    M::clearCookies();
    ASSERT_TRUE(M::setCookiesFromKeyChain(amy));
    auto back = *M::getCookies();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].name, "QEV_SES");
    EXPECT_EQ(back[0].expires, held.expires);
    EXPECT_EQ(back[0].path, "/drive");
    EXPECT_TRUE(back[0].secure && back[0].httpOnly && !back[0].hostOnly);
    EXPECT_EQ(back[0].sameSite, "Lax");
    EXPECT_EQ(back[1].value, "p");

    // Saved again: the item is rewritten, never doubled.
    M::setCookies(Cookies{cookie("QEV_SES", "s2")});
    ASSERT_TRUE(M::saveCookieDataToKeyChain(amy));
    M::clearCookies();
    ASSERT_TRUE(M::setCookiesFromKeyChain(amy));
    EXPECT_EQ(M::cookieForType(M::kQevSes), "s2");
}

TEST_F(KQLoginCookieManagerTest, RestoreRefusesAnotherUserAnEmptyCopyAndForeignShapes) {
    const std::string amy = user("amy"), bob = user("bob");
    M::setCookies(Cookies{cookie("QEV_SES", "s1")});
    ASSERT_TRUE(M::saveCookieDataToKeyChain(bob));
    // A copy written for bob does not sign amy in (amy's item holds bob's dictionary).
    ASSERT_EQ(platform::Keychain::add(itemOf(amy), bytes(M::dictionaryFromKeychainData(bob).dump())),
              platform::KeychainStatus::Success);
    M::setCookies(Cookies{cookie("QEV_SES", "kept")});
    EXPECT_FALSE(M::setCookiesFromKeyChain(amy));
    EXPECT_EQ(M::cookieForType(M::kQevSes), "kept");

    // No cookie held: only the user name is stored, and nothing is restored from it.
    M::clearCookies();
    ASSERT_TRUE(M::saveCookieDataToKeyChain(bob));
    EXPECT_EQ(*M::getCookieDataFromKeyChain(bob), (nlohmann::json{{M::kKeyChainUserNameKey, bob}}));
    EXPECT_FALSE(M::setCookiesFromKeyChain(bob));

    // Anything but the expected keys and types is refused, whole or per cookie.
    const std::pair<const char*, size_t> cases[] = {
        {"not json", 0},
        {"[1,2]", 0},
        {R"({"KQLoginUserName":"B","extra":1})", 0},
        {R"({"KQLoginUserName":7})", 0},
        {R"({"KQLoginUserName":"B","KQLoginKeyChainCookies":{"a":1}})", 0},
        {R"({"KQLoginUserName":"B","KQLoginKeyChainCookies":[{"name":"QEV_SES","value":"v","domain":"d","path":"/","$class":"x"}]})", 0},
        {R"({"KQLoginUserName":"B","KQLoginKeyChainCookies":[{"name":"QEV_SES","value":1,"domain":"d","path":"/"}]})", 0},
        {R"({"KQLoginUserName":"B","KQLoginKeyChainCookies":[{"name":"QEV_SES","value":"v","domain":"d","path":"/","expires":"soon"}]})", 0},
        {R"({"KQLoginUserName":"B","KQLoginKeyChainCookies":[{"name":"QEV_SES","value":"v","domain":"d"},
              {"name":"PLEXO_SES","value":"v","domain":"d","path":"/","secure":true}]})", 1},
    };
    for (const auto& [text, restored] : cases) {
        const std::string who = user("shape");
        std::string body = text;
        for (size_t at; (at = body.find("\"B\"")) != std::string::npos;) body.replace(at, 3, "\"" + who + "\"");
        ASSERT_EQ(platform::Keychain::add(itemOf(who), bytes(body)), platform::KeychainStatus::Success);
        M::clearCookies();
        EXPECT_EQ(M::setCookiesFromKeyChain(who), restored > 0) << text;
        EXPECT_EQ(M::getCookies() ? M::getCookies()->size() : 0u, restored) << text;
    }
}

TEST_F(KQLoginCookieManagerTest, RenewalRewritesTheCopyOfTheLastUserWithAutomaticLogin) {
    const std::string amy = user("amy");
    platform::UserDefaults::standard().setString(KQPreferences::kLastUsername, amy);
    M::setCookies(Cookies{cookie("QEV_SES", "s"), cookie("PLEXO_SES", "old")});
    ASSERT_TRUE(M::saveCookieDataToKeyChain(amy));

    KQPreferences::setAutoLoginEnabled(false);
    EXPECT_TRUE(M::updateCookiePlexoSES(Cookies{cookie("PLEXO_SES", "mid")}));
    M::clearCookies();
    ASSERT_TRUE(M::setCookiesFromKeyChain(amy));
    EXPECT_EQ(M::cookieForType(M::kPlexoSes), "old");  // automatic login off: copy unchanged

    KQPreferences::setAutoLoginEnabled(true);
    EXPECT_TRUE(M::updateCookiePlexoSES(Cookies{cookie("PLEXO_SES", "new")}));
    M::clearCookies();
    ASSERT_TRUE(M::setCookiesFromKeyChain(amy));
    EXPECT_EQ(M::cookieForType(M::kPlexoSes), "new");
}

TEST_F(KQLoginCookieManagerTest, CleanUpForgetsHeldStoredAndAnsweredCookies) {
    const std::string amy = user("amy");
    M::setCookies(Cookies{cookie("QEV_SES", "s")});
    ASSERT_TRUE(M::saveCookieDataToKeyChain(amy));
    auto answered = cookie("PLEXO_SES", "a", "127.0.0.1");
    M::sharedCookieStorage().setCookie(answered);

    M::cleanUpCookie(std::nullopt);  // no user: nothing removed
    EXPECT_TRUE(M::getCookies());
    EXPECT_FALSE(M::sharedCookieStorage().allCookies().empty());

    M::cleanUpCookie(amy);
    EXPECT_FALSE(M::getCookies());
    EXPECT_TRUE(M::sharedCookieStorage().allCookies().empty());
    EXPECT_FALSE(M::getCookieDataFromKeyChain(amy));
    EXPECT_FALSE(M::deleteCookieDataFromKeyChain(amy));
}
