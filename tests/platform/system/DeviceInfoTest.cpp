#include <gtest/gtest.h>

#include "tests/support/ScopedEnv.h"
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>

#include "platform/system/DeviceInfo.h"

using platform::DeviceInfo;

namespace {
using plexo::test::ScopedEnv;
}  // namespace

TEST(DeviceInfo, FactsOfThisMachine) {
    const std::string iface = DeviceInfo::primaryInterface();
    ASSERT_FALSE(iface.empty()) << "this machine has a default route";
    EXPECT_TRUE(std::regex_match(DeviceInfo::macAddress(iface), std::regex("([0-9a-f]{2}:){5}[0-9a-f]{2}")))
        << DeviceInfo::macAddress(iface);
    EXPECT_EQ(DeviceInfo::primaryMacAddress(), DeviceInfo::macAddress(iface));
    EXPECT_TRUE(std::regex_match(DeviceInfo::machineUUID(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << DeviceInfo::machineUUID();
    EXPECT_FALSE(DeviceInfo::osVersion().empty());
    EXPECT_FALSE(DeviceInfo::kernelVersion().empty());
    EXPECT_FALSE(DeviceInfo::userName().empty());
    EXPECT_EQ(DeviceInfo::userId(), ::getuid());

    bool primaryHasAddress = false, loopback = false;
    for (const auto& a : DeviceInfo::interfaceAddresses()) {
        EXPECT_TRUE(a.family == AF_INET || a.family == AF_INET6);
        EXPECT_FALSE(a.address.empty());
        if (a.interface == iface) primaryHasAddress = true;
        if (a.isLoopback && a.address == "127.0.0.1") loopback = true;
    }
    EXPECT_TRUE(primaryHasAddress);
    EXPECT_TRUE(loopback);
    // Names that could walk out of /sys/class/net give nothing.
    for (const char* bad : {"", "..", "../../etc", "a/b"}) EXPECT_EQ(DeviceInfo::macAddress(bad), "") << bad;
}

TEST(DeviceInfo, DefaultRouteFromTheRouteTables) {
    const std::string header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const std::string v4 = header +
                           "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                           "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                           "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    const std::string v6 =
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 "
        "ffffffff 00000001 00000000 00200200       lo\n"
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe800000000000000000000000000001 "
        "00000400 00000001 00000000 00000003    wg0\n";
    EXPECT_EQ(DeviceInfo::defaultRouteInterface(v4, v6), "eth0");  // lowest metric
    EXPECT_EQ(DeviceInfo::defaultRouteInterface(header, v6), "wg0");  // IPv6 only; "lo" reject route skipped
    EXPECT_EQ(DeviceInfo::defaultRouteInterface(header + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""),
              "");
    EXPECT_EQ(DeviceInfo::defaultRouteInterface("", ""), "");
}

TEST(DeviceInfo, MachineIdBecomesAnUpperCaseUuid) {
    EXPECT_EQ(DeviceInfo::formatMachineId("3d1219c7c4c5404aaa1f6d2a48adfda4\n"), "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4");
    for (const char* bad : {"", "3d1219c7", "3d1219c7c4c5404aaa1f6d2a48adfda4ff", "zd1219c7c4c5404aaa1f6d2a48adfda4"}) {
        EXPECT_EQ(DeviceInfo::formatMachineId(bad), "") << bad;
    }
    std::ifstream in("/etc/machine-id");
    std::string id;
    if (in >> id) {
        EXPECT_EQ(DeviceInfo::machineUUID(), DeviceInfo::formatMachineId(id));
    }
}

TEST(DeviceInfo, OsReleaseQuoting) {
    auto v = DeviceInfo::parseOsRelease(
        "# comment\nNAME=\"Debian GNU/Linux\"\nVERSION_ID='12'\nID=debian\nPRETTY_NAME=\"A \\\"quoted\\\" name\"\n\nbroken\n");
    EXPECT_EQ(v["NAME"], "Debian GNU/Linux");
    EXPECT_EQ(v["VERSION_ID"], "12");
    EXPECT_EQ(v["ID"], "debian");
    EXPECT_EQ(v["PRETTY_NAME"], "A \"quoted\" name");
    EXPECT_EQ(v.count("broken"), 0u);
}

TEST(DeviceInfo, LanguageTagFromLocale) {
    const std::pair<const char*, const char*> cases[] = {
        {"en_US.UTF-8", "en-US"}, {"de_DE", "de-DE"},        {"ko_KR.UTF-8", "ko-KR"}, {"ja_JP.eucJP", "ja-JP"},
        {"zh_CN.UTF-8", "zh-Hans-CN"}, {"zh_TW.UTF-8", "zh-Hant-TW"}, {"fr", "fr"}, {"sr_RS@latin", "sr-Latn-RS"},
        {"C", "en-US"},           {"POSIX", "en-US"},        {"C.UTF-8", "en-US"},     {"", "en-US"},
    };
    for (const auto& [locale, tag] : cases) EXPECT_EQ(DeviceInfo::languageTag(locale), tag) << locale;

    ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", "ja_JP.UTF-8"), lang("LANG", "de_DE.UTF-8");
    EXPECT_EQ(DeviceInfo::preferredLanguage(), "ja-JP");
    {
        ScopedEnv override("LC_ALL", "ko_KR.UTF-8");
        EXPECT_EQ(DeviceInfo::preferredLanguage(), "ko-KR");
    }
    ScopedEnv noMessages("LC_MESSAGES", nullptr);
    EXPECT_EQ(DeviceInfo::preferredLanguage(), "de-DE");
}
