/*
 * Checks the machine, version and identifier queries of KQDevice, mostly by the shape of the
 * answer, since the real values differ from one machine to the next. Exact values are compared
 * where a test supplies the input itself: a locale string, a fixed second, a thrown exception or a
 * bundle laid out in the temporary home. The tests share the one sharedDevice() object, so what it
 * keeps carries over from test to test within a process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

#include "app/core/KQDevice.h"
#include "app/core/DMPublicOCClass.h"
#include "platform/foundation/PropertyList.h"
#include "tests/app/core/KQCoreTestSupport.h"
#include "tests/support/ScopedEnv.h"

namespace {
class KQDeviceTest : public InTempHome {};
}  // namespace

TEST_F(KQDeviceTest, InterfaceLanguage) {
    // Two steps are checked together: zh-Hans-CN is cut to zh-Hans and then mapped to zh_CN. A
    // locale without a mapping falls back to en_US, as fr-FR does, and so does zh-HK, which names
    // no script.
    struct Case {
        const char* locale;
        const char* language;
    } cases[] = {{"ko-KR", "ko_KR"},      {"ja-JP", "ja_JP"},       {"jp", "ja_JP"},     {"zh-Hans-CN", "zh_CN"},
                 {"zh-Hant-TW", "zh_TW"}, {"fr-FR", "en_US"},       {"zh-HK", "en_US"},  {"en-GB", "en_US"},
                 {"ko_KR.UTF-8", "ko_KR"}, {"", "en_US"}};
    for (const auto& c : cases) {
        EXPECT_EQ(KQDevice::mapLanguageCode(KQDevice::languageCodeOfLocale(c.locale)), c.language) << c.locale;
    }
    EXPECT_EQ(KQDevice::languageCodeOfLocale("zh-Hans-CN"), "zh-Hans");
    EXPECT_EQ(KQDevice::languageCodeOfLocale("en-GB"), "en");
    // Fixed at the first call.
    auto first = KQDevice::sharedDevice().systemLanguage();
    EXPECT_EQ(KQDevice::sharedDevice().systemLanguage(), first);
}

TEST_F(KQDeviceTest, MachineFactsAreThere) {
    auto& device = KQDevice::sharedDevice();
    EXPECT_TRUE(std::regex_match(device.systemVersion(), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
    // rfind from position 0 is a prefix test. The added dot keeps a major version of 1 from
    // matching 12.0.1.
    EXPECT_EQ(device.systemVersion().rfind(device.systemMajorVersion() + ".", 0), 0u);
    EXPECT_FALSE(device.deviceModelName().empty());
    EXPECT_TRUE(std::regex_match(device.primaryMacAddress(), std::regex("([0-9a-f]{2}:){5}[0-9a-f]{2}")))
        << device.primaryMacAddress();
    EXPECT_EQ(device.primaryMacAddress(), device.primaryMacAddress());
    EXPECT_TRUE(std::regex_match(device.currentIPAddress(), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+")))
        << device.currentIPAddress();
    EXPECT_TRUE(std::regex_match(KQDevice::getUUID(), std::regex("[0-9A-F]{32}"))) << KQDevice::getUUID();
    EXPECT_TRUE(device.macAddressList().has_value());
    EXPECT_FALSE(device.appName().empty());
    EXPECT_FALSE(device.productName().empty());
    EXPECT_EQ(device.systemIdleTime(), 0);
}

TEST_F(KQDeviceTest, ApplicationVersionsAndIdentifiers) {
    auto& device = KQDevice::sharedDevice();
    EXPECT_EQ(device.appVersion(), device.appShortVersion() + "." + device.appBuildVersion());
    EXPECT_FALSE(device.appShortVersion().empty());

    // The pattern is that of a random (version 4) UUID: the third group starts with 4 and the
    // fourth with 8, 9, A or B.
    std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(KQDevice::guid(), uuid)) << KQDevice::guid();
    EXPECT_EQ(KQDevice::guid(), KQDevice::guid());
    EXPECT_EQ(KQDevice::guid(), DMPublicOCClass::getGuid());
    // A set drops duplicates, so a size of 20 means that no two new identifiers were equal.
    std::set<std::string> fresh;
    for (int i = 0; i < 20; ++i) fresh.insert(KQDevice::generateNewGuid());
    EXPECT_EQ(fresh.size(), 20u);
    EXPECT_EQ(fresh.count(KQDevice::guid()), 0u);
}

TEST_F(KQDeviceTest, ServiceTypeFollowsTheSecond) {
    std::string a = KQDevice::serviceTypeAt(1700000000, "120");
    EXPECT_EQ(a, KQDevice::serviceTypeAt(1700000000, "120"));
    // Prefix and build number are the same in both strings, so a different second has to show in
    // the hexadecimal digits after the bar.
    EXPECT_NE(a, KQDevice::serviceTypeAt(1700000001, "120"));
    EXPECT_TRUE(std::regex_match(a, std::regex("QRV/KQ-ZODUVEDODU Ver 120\\|[0-9a-f]{11}"))) << a;
    // This call takes no time argument, so the comparison stops at the bar.
    EXPECT_EQ(KQDevice::serviceType().rfind("QRV/KQ-ZODUVEDODU Ver " + KQDevice::sharedDevice().appBuildVersion() + "|", 0), 0u);
}

TEST_F(KQDeviceTest, ProbesAndTheExceptionGuard) {
    KQDevice::cpuUsage();
    double machine = KQDevice::cpuUsage();
    EXPECT_GE(machine, 0);
    EXPECT_LE(machine, 100);
    EXPECT_GE(KQDevice::appCpuUsage(), 0);

    platform::Error error;
    EXPECT_TRUE(KQDevice::sharedDevice().catchException([] {}, &error));
    EXPECT_FALSE(KQDevice::sharedDevice().catchException([] { throw std::runtime_error("boom"); }, &error));
    // The code stays 0 for a caught exception. Callers have to go by the returned false, and find
    // the text of what() under the description key.
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(error.info(platform::Error::kDescriptionKey), "boom");
}

TEST_F(KQDeviceTest, VersionsComeFromTheBundleInfo) {
    auto contents = home().root() / "App/Contents";
    std::filesystem::create_directories(contents / "Resources/en.lproj");
    platform::PropertyList::writeFile(contents / "Info.plist",
                                      platform::Value(platform::Value::Dictionary{
                                          {"CFBundleShortVersionString", platform::Value("3.5.0")},
                                          {"CFBundleVersion", platform::Value("120")}}));
    std::ofstream(contents / "Resources/en.lproj/Localizable.strings") << "\"IDS_DRIVE_NAME\" = \"Plexo Drive\";\n";
    plexo::test::ScopedEnv resources("PLEXO_RESOURCES_DIR", (contents / "Resources").string());
    // The device object may date from an earlier test, so the versions have to be read at the call
    // and not kept from its construction.
    auto& device = KQDevice::sharedDevice();
    EXPECT_EQ(device.appVersion(), "3.5.0.120");
    EXPECT_EQ(KQDevice::serviceType().rfind("QRV/KQ-ZODUVEDODU Ver 120|", 0), 0u);
    plexo::test::ScopedEnv language("LANGUAGE", "en");
    EXPECT_EQ(device.productName(), "Plexo Drive");
}
