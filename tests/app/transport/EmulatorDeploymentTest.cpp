#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/transport/KQDomainConfig.h"
#include "app/transport/HostTable.h"
#include "tests/support/Emulator.h"
#include "tests/support/HostSettingNames.h"
#include "tests/support/TempHome.h"

using namespace plexo::test;

// The deployment file the emulator writes for its own host table, read the way the client
// reads it.
TEST(EmulatorDeployment, TheClientsHostTableNamesTheEmulatorsHosts) {
    TempHome home;
    EmulatorProcess::Options options;
    options.deploymentFile = KQDomainConfig::deploymentFilePath();
    EmulatorProcess emu(options);
    ASSERT_TRUE(emu.started()) << emu.log();
    KQDomainConfig::load();

    using R = HostTable;
    const std::map<R::Role, std::string> served{
        {R::kDriveApi, "api"},      {R::kServiceApi, "api"},          {R::kAuth, "auth"},
        {R::kStatistics, "statistics"}, {R::kClickStatistics, "statistics"}, {R::kStorage, "storage"},
        {R::kDocViewer, "docviewer"}, {R::kAdminApi, "admin"},        {R::kAdminService, "admin"},
        {R::kAdminService2, "admin"}, {R::kDocuments, "web"},          {R::kDriveWeb, "web"},
        {R::kNotice, "notice"},     {R::kClassicFile, "file"},
    };
    for (const auto& [role, kind] : served) {
        EXPECT_EQ(R::baseURL(role), emu.url(kind)) << plexo::test::hostSettingName(role);
        EXPECT_FALSE(R::isSecure(role)) << plexo::test::hostSettingName(role);
    }
    // Production environment: host names are used as written, never rewritten for a test stage.
    EXPECT_FALSE(KQDomainConfig::domainPrefix().has_value());
    EXPECT_EQ(KQDomainConfig::replaceDomain(emu.url("api") + "/v1/x"), emu.url("api") + "/v1/x");
}
