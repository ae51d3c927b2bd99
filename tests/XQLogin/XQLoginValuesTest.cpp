/*
 * Checks the login library's value layer from the outside: raw text and JSON go in, and enums,
 * user records, host addresses, user agents, a country catalogue and ciphertext come out. Several
 * tests configure the shared XQLoginManager, so each of those sets what it needs before it reads.
 * The auth address is fixed by its first read, so reading it earlier in the same process would
 * change the outcome of the host test. Where a rejected value leaves a trace, a recording log
 * delegate is installed before the call that rejects it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "XQLogin/Library/Cocoa Extension/TextUtilities.h"
#include "XQLogin/Library/Network/HTTPVocabulary.h"
#include "XQLogin/Library/Network/UserAgent.h"
#include "XQLogin/Struct/CountryCodes.h"
#include "XQLogin/Struct/Hosts.h"
#include "XQLogin/Struct/LoginUserInfo.h"
#include "XQLogin/Util/AES128GCMEncryption.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Encoding.h"
#include "tests/XQLogin/XQLoginTestSupport.h"
#include "tests/support/CryptoReference.h"
#include "tests/support/TempHome.h"

using namespace XQLogin;

TEST(XQLoginValues, TargetTypeAndLanguageReadTheirTables) {
    EXPECT_EQ(targetTypeFromRawValue("zmb"), TargetType::plexo);
    EXPECT_EQ(targetTypeFromRawValue("plexo"), TargetType::zorpPlexo);  // not the inverse of rawValue
    // The raw text has an underscore. The enumerator's own spelling on the next line is not in the
    // table and falls back to zorpPlexo, as the empty text does.
    EXPECT_EQ(targetTypeFromRawValue("zeltaplexo_gov"), TargetType::zeltaplexoGov);
    EXPECT_EQ(targetTypeFromRawValue("zeltaplexoGov"), TargetType::zorpPlexo);
    EXPECT_EQ(targetTypeFromRawValue(""), TargetType::zorpPlexo);
    EXPECT_STREQ(rawValue(TargetType::zeltaplexo), "zeltaplexo");
    EXPECT_EQ(languageFromRawValue("japanese"), Language::japanese);
    // Matching is case-sensitive, and a text that is not found gives english.
    EXPECT_EQ(languageFromRawValue("Japanese"), Language::english);
    EXPECT_STREQ(localeText(Language::chineseTradition), "zh_TW");
}

TEST(XQLoginValues, StatusCodesAreExactlyTheTable) {
    // Codes are accepted from a table and not by range: 498 is in it, while 420 lies in the same
    // hundred and gives no value.
    EXPECT_TRUE(HTTPStatusCode::make(498).has_value());
    EXPECT_FALSE(HTTPStatusCode::make(420).has_value());
    EXPECT_EQ(HTTPStatusCode::make(404)->debugDescription(), "HTTPStatusCode:404 - not found");
    EXPECT_STREQ(HTTPHeaderField::value(HTTPHeaderField::Format::formURLEncoded),
                 "application/x-www-form-urlencoded; charset=utf-8");
}

TEST(XQLoginValues, UserInfoReadsTextsNumbersAndTheAccessList) {
    Json dictionary{{"userIdNo", "123"},
                    {"domainId", "7"},
                    {"tenantId", 9},
                    {"useDomainAclYn", "y"},
                    {"domainAclList", "%5B%2210.0.0.0%2F8%22%2C%22192.168.0.7%22%5D"}};
    LoginUserInfo info(dictionary);
    EXPECT_EQ(info.userNo(), 123);
    EXPECT_EQ(info.domainId(), 7);
    EXPECT_EQ(info.tenantId(), 9);
    EXPECT_EQ(info.email(), "");
    EXPECT_TRUE(info.isUseDomainAcl());
    ASSERT_EQ(info.domainAclList().size(), 2u);
    // The first octet fills the top byte, so 10 becomes 0x0A000000, and a prefix of 8 sets the
    // eight highest mask bits, 0xFF000000. The description prints the address without a leading
    // zero.
    EXPECT_EQ(info.domainAclList()[0].IPAddress(), 0x0A000000u);
    EXPECT_EQ(info.domainAclList()[0].netmask(), 0xFF000000u);
    EXPECT_EQ(info.domainAclList()[0].description(), "networkSegment: 10.0.0.0/8; IPAddress = 0xA000000; netmask = 0xFF000000");
    EXPECT_TRUE(info.domainAclList()[1].isSingleIP());
    // An entry without a prefix keeps its address field at 0. The entry's text is what identifies
    // it, so code that compares addresses has to ask isSingleIP first.
    EXPECT_EQ(info.domainAclList()[1].IPAddress(), 0u);

    Json raw = info.rawValue();
    // The lower-case "y" comes back as "Y", and the list comes back as a plain JSON array instead
    // of encoded text. The round trip below therefore needs the constructor to read both list
    // forms.
    EXPECT_EQ(raw["useDomainAclYn"], "Y");
    EXPECT_EQ(raw["domainAclList"], Json::array({"10.0.0.0/8", "192.168.0.7"}));
    EXPECT_EQ(LoginUserInfo(raw), info);

    // Absent keys give the same record as zeros, no email, a false flag and an empty list.
    EXPECT_EQ(LoginUserInfo(Json::object()), LoginUserInfo(0, 0, 0, std::nullopt, false, {}));
    // The two constructors treat negative numbers differently: -5 read from a dictionary stays -5,
    // while -5 passed as an argument becomes 0. Text that is not a number reads as 0.
    EXPECT_EQ(LoginUserInfo(Json{{"userIdNo", "-5"}}).userNo(), -5);
    EXPECT_EQ(LoginUserInfo(Json{{"userIdNo", "abc"}}).userNo(), 0);
    EXPECT_EQ(LoginUserInfo(-5, 0, 0, "a@b.c", false, {}).userNo(), 0);
}

TEST(XQLoginValues, DomainAclFlagForms) {
    // The accepted texts are a short list, so "yes" is false although "Y" is true. A JSON Boolean
    // counts as itself, and the number 3 is not taken as true.
    struct Case {
        Json value;
        bool expected;
    } cases[] = {{"true", true}, {"1", true}, {"Y", true}, {"yes", false}, {"N", false}, {true, true}, {3, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(LoginUserInfo(Json{{"useDomainAclYn", c.value}}).isUseDomainAcl(), c.expected) << c.value.dump();
    }
}

TEST(XQLoginValues, AccessListEntriesAreFourOctetsAndNumericPrefixes) {
    auto log = std::make_shared<xqtest::RecordingLog>();
    // The log has to be in place before the loop, because the dropped entry checked afterwards is
    // reported while it is being parsed.
    XQLoginManager::shared().setLogDelegate(log);
    // A prefix above 32 is held to a full mask, so /40 gives 0xFFFFFFFF, and /0 gives an empty
    // mask that still counts as valid. Rejected are a wrong number of octets, an octet above 255,
    // a prefix that is not a number and a second slash.
    struct Case {
        const char* entry;
        bool valid;
        uint32_t address;
        uint32_t mask;
    } cases[] = {{"1.2.3.4/0", true, 0x01020304, 0},
                 {"1.2.3.4/40", true, 0x01020304, 0xFFFFFFFF},
                 {"10.0.0.0/24", true, 0x0A000000, 0xFFFFFF00},
                 {"192.168.0.7", true, 0, 0},
                 {"1.2.3/24", false, 0, 0},
                 {"1.2.3.4/x", false, 0, 0},
                 {"1.2.3.4/24/1", false, 0, 0},
                 {"10.0.x.1.2/16", false, 0, 0},
                 {"1.2.3.256/8", false, 0, 0},
                 {"abc", false, 0, 0},
                 {"", false, 0, 0}};
    for (const auto& c : cases) {
        auto acl = DomainACL::make(c.entry);
        ASSERT_EQ(acl.has_value(), c.valid) << c.entry;
        // A rejected entry has no address or mask to compare.
        if (!acl) continue;
        EXPECT_EQ(acl->IPAddress(), c.address) << c.entry;
        EXPECT_EQ(acl->netmask(), c.mask) << c.entry;
    }
    EXPECT_TRUE(log->contains("error", "[Login] access list entry dropped: 1.2.3.256/8"));
    // A list that cannot be parsed, or whose elements are not texts, gives an empty list and no
    // failure. The last case shows that JSON text without percent-encoding is read too.
    EXPECT_EQ(LoginUserInfo(Json{{"domainAclList", "not json"}}).domainAclList().size(), 0u);
    EXPECT_EQ(LoginUserInfo(Json{{"domainAclList", "[1,2]"}}).domainAclList().size(), 0u);
    EXPECT_EQ(LoginUserInfo(Json{{"domainAclList", "[\"10.0.0.0/8\"]"}}).domainAclList().size(), 1u);
}

TEST(XQLoginValues, AccountLogValueAndErrorText) {
    // The log value of a phone account carries the country code but not the number, and the two
    // email forms carry only their kind.
    EXPECT_EQ(Account::makePhone("010-1234", "+81").logValue(), "phone_+81");
    EXPECT_EQ(Account::makeEmail("a@b.c").logValue(), "email");
    EXPECT_EQ(Account::makeZelta("a@b.c").logValue(), "zeltaEmail");
    EXPECT_EQ(LoginError::custom("Request is empty").description(), "custom(error: \"Request is empty\")");
    EXPECT_EQ(LoginError::make(LoginError::Kind::tokenExpired).description(), "tokenExpired");
}

TEST(XQLoginValues, HostKindsFollowEditionAndEnvironment) {
    using S = Hosts::Server;
    // The name is made of edition, server and environment, but cb does not map evenly: auth
    // becomes stage for zeltaplexo and admin becomes real for plexo, while common stays cb. For
    // the government edition auth under cb has no name at all, so callers can get an empty text.
    EXPECT_EQ(Hosts::kindName(S::auth, TargetType::zeltaplexoGov, ServiceMode::cb), "");
    EXPECT_EQ(Hosts::kindName(S::auth, TargetType::zeltaplexo, ServiceMode::cb), "global.auth.stage");
    EXPECT_EQ(Hosts::kindName(S::admin, TargetType::plexo, ServiceMode::cb), "plexo.admin.real");
    EXPECT_EQ(Hosts::kindName(S::common, TargetType::plexo, ServiceMode::cb), "plexo.common.cb");
    EXPECT_EQ(Hosts::kindName(S::statistics, TargetType::zeltaplexoGov, ServiceMode::cb), "government.statistics.real");
    EXPECT_EQ(Hosts::kindName(S::admin, TargetType::zorpPlexo, ServiceMode::alpha), "global.admin.alpha");
}

TEST(XQLoginValues, HostsAreSettingsFixedAtFirstUse) {
    // Constructed before the settings are written and kept until the test ends.
    plexo::test::TempHome home;
    platform::UserDefaults::standard().setDictionary(
        Hosts::kHostsSettingKey, {{"global.auth.stage", platform::Value("127.0.0.1:8443")},
                                  {"global.admin.stage", platform::Value("http://127.0.0.1:8080/")}});
    // A setting without a scheme gets https, while one that has a scheme keeps it and loses its
    // trailing slash. A name with no setting falls back to the built-in address.
    EXPECT_EQ(Hosts::baseURL("global.auth.stage"), "https://127.0.0.1:8443");
    EXPECT_EQ(Hosts::baseURL("global.admin.stage"), "http://127.0.0.1:8080");
    EXPECT_EQ(Hosts::baseURL("plexo.auth.cb"), "https://auth-cb.plexo.plexodrive.invalid");
    EXPECT_EQ(Hosts::authUrl(), "");  // read before any configuration: empty for good
    XQLoginManager::shared().initAppInfo(xqtest::makeConfig(TargetType::zeltaplexo, ServiceMode::cb));
    EXPECT_EQ(Hosts::authUrl(), "");
    // This address is first read after the configuration, so it resolves. Under cb the admin
    // server is the real one, which is why the stage setting above does not apply.
    EXPECT_EQ(Hosts::brisaUrl(), "https://admin-real.global.plexodrive.invalid");
}

TEST(XQLoginValues, UserAgentFormsByEdition) {
    // The text from the first hyphen on is cut off, and missing parts are filled with zeros, so
    // "13" becomes "13.0.0".
    EXPECT_EQ(UserAgent::formatVersion("6.1.0-18-amd64"), "6.1.0");
    EXPECT_EQ(UserAgent::formatVersion("13"), "13.0.0");
    XQLoginManager::shared().initAppInfo(xqtest::makeConfig(TargetType::plexo));
    // The build, system and model parts come from the same accessors the code uses, so this checks
    // the arrangement and the fixed text, not those values.
    const std::string expected = "PlexoMobile-ZMB/3.1." + UserAgent::buildVersion() + " (OSX " + UserAgent::systemVersion() +
                                 "; " + UserAgent::deviceModelName() + ")";
    EXPECT_EQ(UserAgent::userAgent(), expected);
}

TEST(XQLoginValues, UserAgentGivenByTheApplicationIsSentAsIs) {
    XQLoginManager::shared().initAppInfo(xqtest::makeConfig(TargetType::zeltaplexo, ServiceMode::real, Language::english,
                                                            {}, std::string("Custom/1.0 (x)")));
    EXPECT_EQ(UserAgent::userAgent(), "Custom/1.0 (x)");
}

TEST(XQLoginValues, CountryCatalogueOrdersForTheLanguage) {
    auto country = [](const char* view, const char* eng, const char* kor) {
        return Json{{"countryCodeView", view}, {"countryCode", "X"}, {"countryNameEng", eng},
                    {"countryNameKor", kor},   {"countryNameJpn", eng}, {"countryIconUrl", ""}};
    };
    // The +1 code appears twice among the defaults and two of the other countries share the name
    // Alpha, so duplicates and ties are both exercised.
    Json file{{"version", "1"},
              {"defaultCountryList", Json::array({country("+81", "Japan", "일본"), country("+82", "Korea", "대한민국"),
                                                  country("+44", "UK", "영국"), country("+1", "US", "미국"),
                                                  country("+1", "Canada", "캐나다")})},
              {"otherCountryList", Json::array({country("+2", "Zed", "가"), country("+3", "Alpha", "나"),
                                                country("+4", "Alpha", "다")})}};
    auto english = CountryCodes::decode(file.dump(), Language::english);
    ASSERT_TRUE(english);
    std::vector<std::string> order;
    for (const auto& c : english->countryCodeList()) order.push_back(c.countryCodeView);
    // In the combined list +44 is absent and +1 appears once. The other countries follow in order
    // of English name: the two Alphas keep their file order (+3, +4), and Zed (+2) comes last.
    EXPECT_EQ(order, (std::vector<std::string>{"+82", "+81", "+1", "+3", "+4", "+2"}));
    EXPECT_EQ(english->fetchCountryCode(Language::english)->countryCodeView, "+81");
    // A language may have no country, so the result has to be checked before use.
    EXPECT_FALSE(english->fetchCountryCode(Language::chineseSimple));
    auto korean = CountryCodes::decode(file.dump(), Language::korean);
    // Sorting uses the name in the chosen language: the Korean name of +2 sorts first, although
    // its English name sorts last.
    EXPECT_EQ(korean->otherCountryList().front().countryCodeView, "+2");
    Json broken = file;
    // An empty icon address is accepted, as in the entries above, but a missing key fails the
    // whole catalogue.
    broken["otherCountryList"][0].erase("countryIconUrl");
    EXPECT_FALSE(CountryCodes::decode(broken.dump(), Language::english));
}

TEST(XQLoginValues, BundledCatalogueLoads) {
    // The directory and the configuration are set before the shared catalogue is touched, so it is
    // read from the source tree's resources.
    BundleToken::setResourceDirectory(std::filesystem::path(PLEXO_SOURCE_DIR) / "XQLogin/Resources");
    XQLoginManager::shared().initAppInfo(xqtest::makeConfig());
    EXPECT_FALSE(CountryCodes::shared().countryCodeList().empty());
    EXPECT_EQ(CountryCodes::defaultCountryCodeStr(), "+81");
}

TEST(XQLoginValues, TextUtilities) {
    auto q = TextUtilities::queryDictonary("https://h/p?a=1&b=&a=3&c&x=%2541&p=100%25");
    // The last duplicate wins (a is 3), an empty value is kept, and a name without "=" is dropped.
    // Values are decoded twice: %2541 becomes %41 and then A, while 100%25 becomes 100%, which
    // cannot be decoded again, so p is left out.
    EXPECT_EQ(q, (std::map<std::string, std::string>{{"a", "3"}, {"b", ""}, {"x", "A"}}));
    EXPECT_TRUE(TextUtilities::queryDictonary("https://h/p").empty());
    EXPECT_EQ(TextUtilities::sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    auto forward = TextUtilities::HMACSHA256Hash("key", "message");
    ASSERT_TRUE(forward);
    // An HMAC-SHA256 value is 32 bytes, and Base64 turns that into 44 characters with padding.
    EXPECT_EQ(forward->size(), 44u);
    EXPECT_NE(forward, TextUtilities::HMACSHA256Hash("message", "key"));
    EXPECT_FALSE(TextUtilities::jsonValue(""));
    EXPECT_TRUE(TextUtilities::jsonValue("{\"a\":1}")->is_object());
    auto delegate = std::make_shared<xqtest::RecordingLog>();
    XQLoginManager::shared().setLogDelegate(delegate);
    EXPECT_FALSE(TextUtilities::jsonValue("{"));
    EXPECT_TRUE(delegate->contains("error", "NSJSONSerialization error: "));
}

namespace {

// Stands in for the host application. No value means it has no answer for the key, which differs
// from answering with an empty text.
class Localizer : public XQLoginManagerDelegate {
public:
    std::map<std::string, std::string> answers;
    std::optional<std::string> localizedString(const std::string& key) override {
        auto it = answers.find(key);
        if (it == answers.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace

TEST(XQLoginValues, LocalizedStringAsksTheHostFirstThenPutsTheBrandIn) {
    plexo::test::TempDir bundle("xqlogin-bundle");
    std::filesystem::create_directories(bundle.path() / "en.lproj");
    // The stream is a temporary, so the file is closed and complete at the end of this statement,
    // before the bundle is read.
    std::ofstream(bundle.path() / "en.lproj/Localizable.strings")
        << "\"brand\" = \"Use %$@ now\";\n\"same\" = \"from table\";\n";
    BundleToken::setResourceDirectory(bundle.path());
    XQLoginManager::shared().initAppInfo(xqtest::makeConfig(TargetType::zeltaplexoGov));
    auto host = std::make_shared<Localizer>();
    host->answers = {{"same", "same"}, {"hosted", "Host %$@"}, {"empty", ""}};
    XQLoginManager::shared().setLoginDelegate(host);
    // The host has no answer here, so the text comes from the table, and its placeholder is
    // replaced by the brand of the government edition.
    EXPECT_EQ(TextUtilities::localizedString("brand"), "Use ZELTA PLEXO now");
    // A host answer equal to the key counts as no answer, so the table is still consulted.
    EXPECT_EQ(TextUtilities::localizedString("same"), "from table");
    // Text supplied by the host is returned unchanged, and its placeholder stays in. A key found
    // in neither place comes back as itself.
    EXPECT_EQ(TextUtilities::localizedString("hosted"), "Host %$@");
    EXPECT_EQ(TextUtilities::localizedString("missing"), "missing");
}

TEST(XQLoginValues, DeviceCipherIsAes128Gcm) {
    auto short15 = AES128GCMEncryption::encrypt("a4:83:e7:11:22:33", "123456789012345");
    ASSERT_TRUE(std::holds_alternative<CryptoError>(short15));
    EXPECT_EQ(std::get<CryptoError>(short15).errorDescription(),
              "Invalid key size: Key length must be at least 16 bytes, current: 15 bytes");

    const std::string plain = "a4:83:e7:11:22:33";  // 17 bytes
    auto a = AES128GCMEncryption::encrypt(plain, "0123456789abcdef");
    // Only the first 16 bytes of the key are used, so this longer key opens with the same 16 bytes
    // as the exact one.
    auto b = AES128GCMEncryption::encrypt(plain, "0123456789abcdefEXTRA-TAIL-IGNORED-BYTES");
    ASSERT_TRUE(std::holds_alternative<AES128GCMEncryption::EncryptionResult>(a));
    ASSERT_TRUE(std::holds_alternative<AES128GCMEncryption::EncryptionResult>(b));
    const auto& ra = std::get<AES128GCMEncryption::EncryptionResult>(a);
    const auto& rb = std::get<AES128GCMEncryption::EncryptionResult>(b);
    // GCM does not pad, so the ciphertext is as long as the plain text, and the tag is held
    // separately.
    EXPECT_EQ(ra.ciphertext.size(), 17u);
    EXPECT_TRUE(AES128GCMEncryption::validateEncryptionResult(ra));
    // Both calls use the same effective key, and GCM loses its protection if a nonce repeats under
    // one key, so each call needs a new one.
    EXPECT_NE(ra.nonce, rb.nonce);
    const std::vector<uint8_t> key{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    for (const auto* r : {&ra, &rb}) {
        auto opened = plexo::test::openGcm(key, r->nonce, r->ciphertext, r->tag);
        ASSERT_TRUE(opened);
        EXPECT_EQ(std::string(opened->begin(), opened->end()), plain);
    }
    // Eight two-byte characters are sixteen bytes.
    EXPECT_TRUE(std::holds_alternative<AES128GCMEncryption::EncryptionResult>(
        AES128GCMEncryption::encrypt("", "éééééééé")));
    auto bad = ra;
    // Removing one byte from the copy's tag is enough to make the result invalid.
    bad.tag.pop_back();
    EXPECT_FALSE(AES128GCMEncryption::validateEncryptionResult(bad));
}
