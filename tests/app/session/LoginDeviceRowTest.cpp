// The two-line row text of another signed-in device, as the preferences' device list shows it.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "app/session/KQLoginListDocument.h"
#include "tests/support/BundleResources.h"

TEST(LoginDeviceRow, AddressThenTheLocalSignInTime) {
    plexo::test::useBundleResources();
    // 2026-12-27 07:05:09.250 UTC, in milliseconds since 1970; shown in the local zone.
    const LoginEntry device{"client-1", "203.0.113.7", 1798355109250};
    const std::time_t seconds = 1798355109;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char when[32];
    std::strftime(when, sizeof when, "%Y.%m.%d %H:%M:%S", &local);
    EXPECT_EQ(KQLoginListDocument::clientLoginInfo(device), std::string("IP: 203.0.113.7\nSigned in: ") + when);
}
