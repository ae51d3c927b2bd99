// An update offered by the notice service, downloaded from the emulator, checked against the
// pinned key and installed into a temporary prefix through a stand-in privileged runner.
#include <fstream>
#include <memory>

#include <QApplication>
#include <QLabel>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "app/session/KQLoginManager.h"
#include "app/ui/notices/KQAlertManager.h"
#include "app/ui/notices/KQNoticeManager.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "app/ui/noticewindows/KQNoticePopupDocument.h"
#include "app/ui/noticewindows/NoticeWindows.h"
#include "app/ui/items/WindowDocument.h"
#include "app/ui/updater/KQUpdaterDocument.h"
#include "platform/security/SignatureVerifier.h"
#include "platform/system/PrivilegedRunner.h"
#include "platform/system/Subprocess.h"
#include "platform/web/qt/QtWebView.h"
#include "tests/app/facade/FacadeFixture.h"
#include "tests/app/ui/notices/ScreenshotSupport.h"
#include "tests/app/ui/notices/WindowLoop.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/FreshNoticeManager.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A signing key of the test's own.
struct TestKey {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    TestKey() {
        EVP_PKEY* made = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        EVP_PKEY_CTX_free);
        EVP_PKEY_keygen_init(ctx.get());
        EVP_PKEY_keygen(ctx.get(), &made);
        key.reset(made);
    }
    std::string publicPem() const {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_PUBKEY(bio.get(), key.get());
        char* data = nullptr;
        long n = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<size_t>(n));
    }
    std::string sign(const std::string& bytes) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
        size_t length = 0;
        EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        std::string signature(length, '\0');
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        signature.resize(length);
        return signature;
    }
};

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class UpdaterTest : public plexo::test::FacadeFixture {
protected:
    static void SetUpTestSuite() {
        plexo::test::ensureWebApplication();
        plexo::test::useBundleStrings();
        registerNoticeWindows();
    }
    void SetUp() override {
        FacadeFixture::SetUp();
        if (HasFatalFailure()) return;
        prefix = home.root() / "opt";
        plexo::test::writeEmulatorDeployment(emu, {
            {KQInstaller::kPublicKeySetting, platform::Value(key.publicPem())},
            {KQInstaller::kInstallPrefixSetting, platform::Value(prefix.string())},
        });
        signInWithSettings("4001");
        // The privileged runner on PATH runs the command as it is and notes it.
        bin = home.root() / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / "pkexec") << "#!/bin/sh\necho \"$@\" >> '" << (home.root() / "pkexec.log").string()
                                      << "'\nexec \"$@\"\n";
        fs::permissions(bin / "pkexec", fs::perms::owner_all);
        path.emplace("PATH", bin.string() + ":" + std::getenv("PATH"));
        fs::create_directories(prefix / "PlexoDriveApp.app/Contents/MacOS");
        std::ofstream(prefix / "PlexoDriveApp.app/Contents/MacOS/PlexoDriveApp") << "version 1";
        KQCommonTool::setTerminator([this] { ++quits; });
        KQAlertManager::shared().clear();
        KQAlertManager::shared().setPresenter({});
        plexo::test::freshNoticeManager();
        presenter = std::make_shared<NoticeWindowsPresenter>();
        presenter->updaterOpener = [](const std::string& a, const std::string& b) { KQUpdaterDocument::showUpdater(a, b); };
        presenter->updaterOpenCheck = [] { return KQUpdaterDocument::openUpdater() != nullptr; };
        KQNoticeManager::shareNoticeManager().setPresenter(presenter);
        systemApps.emplace("XDG_DATA_DIRS", (home.root() / "system").string());  // no newer application

        // Version 2 of the bundle tree as a gzip tar archive.
        const fs::path tree = home.root() / "build";
        fs::create_directories(tree / "PlexoDriveApp.app/Contents/MacOS");
        std::ofstream(tree / "PlexoDriveApp.app/Contents/MacOS/PlexoDriveApp") << "version 2";
        const fs::path archive = home.root() / "app.tar.gz";
        platform::Subprocess::Options o;
        o.workingDirectory = tree.string();
        ASSERT_TRUE(platform::Subprocess::run({"tar", "-czf", archive.string(), "PlexoDriveApp.app"}, o).succeeded());
        package = readFile(archive);
        ASSERT_FALSE(package.empty());
        store("app.tar.gz", package);
        store("app.tar.gz.sig", key.sign(package));
        std::string tampered = package;
        tampered[tampered.size() / 2] ^= 0x5a;
        store("bad.tar.gz", tampered);
        store("bad.tar.gz.sig", key.sign(package));
    }
    void TearDown() override {
        if (auto* w = KQUpdaterDocument::openUpdater()) w->close();
        settle(100);
        KQDocumentController::closeAllDocuments();
        KQCommonTool::setTerminator(nullptr);
        systemApps.reset();
        KQNoticeManager::shareNoticeManager().setPresenter(nullptr);
        path.reset();
        FacadeFixture::TearDown();
    }
    void store(const std::string& name, const std::string& bytes) {
        auto r = client("control").Post(("/_control/update-file?name=" + name).c_str(), bytes, "application/octet-stream");
        ASSERT_TRUE(r && r->status == 200);
    }
    json update(const std::string& file, const std::string& backup = "") {
        json n = {{"noticeUuid", "u-" + file}, {"title", "Version 99"}, {"detailUrl", emu.url("notice") + "/notice/detail"},
                  {"startTime", 1.76e12}, {"endTime", 4e12}, {"updateTime", 1000}, {"popupType", 1},
                  {"activeStatus", 1}, {"processStatus", 1}, {"curServerTime", 1.8e12}, {"noticeType", 2},
                  {"updateVersion", "999.0"}, {"downloadLinkUrl", emu.url("notice") + "/drive/update/" + file}};
        if (!backup.empty()) n["downloadLinkUrlBackup"] = backup;
        return n;
    }
    static void settle(int ms = 50) { plexo::test::settleWindows(ms); }
    static bool until(const std::function<bool()>& cond, int ms = 30000) { return plexo::test::settleUntil(cond, ms); }
    std::string installed() { return readFile(prefix / "PlexoDriveApp.app/Contents/MacOS/PlexoDriveApp"); }

    TestKey key;
    fs::path bin, prefix;
    std::optional<plexo::test::ScopedEnv> path;
    std::optional<plexo::test::ScopedEnv> systemApps;
    std::string package;
    int quits = 0;
    std::shared_ptr<NoticeWindowsPresenter> presenter;
};

}  // namespace

TEST_F(UpdaterTest, AnOfferedUpdateIsDownloadedCheckedAndInstalled) {
    KQLoginManager::defaultManager().setLoginState(2);
    control("/_control/settings", {{"notices", json::array({update("app.tar.gz")})}});
    KQNoticeManager::shareNoticeManager().requestNoticeList();
    KQNoticePopupDocument* popup = nullptr;
    ASSERT_TRUE(until([&] {
        for (const auto& d : KQDocumentController::sharedDocumentController().documents())
            if (auto owner = std::dynamic_pointer_cast<WindowDocument<KQNoticePopupDocument>>(d)) popup = owner->window();
        return popup && popup->updateNotice();
    }));
    popup->clickUpdateButton();
    ASSERT_TRUE(until([&] { return quits == 1; }));
    EXPECT_EQ(installed(), "version 2");
    EXPECT_NE(readFile(home.root() / "pkexec.log").find("/usr/bin/tar -xzf - --no-same-owner -C " + prefix.string()),
              std::string::npos);
    // The package is gone after the attempt.
    EXPECT_FALSE(fs::exists(KQDownloader("", "").pkgCachePath()));
    KQLoginManager::defaultManager().setLoginState(0);
}

TEST_F(UpdaterTest, ATamperedPackageIsNotInstalled) {
    KQUpdaterDocument::showUpdater(emu.url("notice") + "/drive/update/bad.tar.gz", "");
    ASSERT_TRUE(until([&] { return quits == 1; }));
    EXPECT_EQ(installed(), "version 1");
    EXPECT_FALSE(fs::exists(home.root() / "pkexec.log")) << "nothing ran with administrator rights";
    EXPECT_TRUE(KQAlertManager::shared().queued().empty()) << "a refused installation quits without a message";
    EXPECT_FALSE(fs::exists(KQDownloader("", "").pkgCachePath()));
}

TEST_F(UpdaterTest, FailedDownloadsTryTheBackupOnceThenAlert) {
    clearRequests();
    auto* window = KQUpdaterDocument::showUpdater(emu.url("notice") + "/drive/update/missing.tar.gz",
                                                  emu.url("notice") + "/drive/update/missing2.tar.gz");
    settle(100);
    EXPECT_TRUE(plexo::test::saveScreenshot(window, "updater"));
    ASSERT_TRUE(until([&] { return KQAlertManager::shared().queued().size() == 1; }));
    EXPECT_EQ(KQAlertManager::shared().queued()[0].message, localizedText("no internet, cannot run"));
    EXPECT_EQ(requests("notice", "/drive/update/missing.tar.gz").size(), 1u);
    EXPECT_EQ(requests("notice", "/drive/update/missing2.tar.gz").size(), 1u);
    EXPECT_EQ(quits, 0) << "the alert's button quits";
    window->close();
    settle(100);

    // An address of another scheme than the service's is never asked for.
    KQAlertManager::shared().clear();
    clearRequests();
    KQUpdaterDocument::showUpdater("https://127.0.0.1:1/drive/update/app.tar.gz", "");
    ASSERT_TRUE(until([&] { return KQAlertManager::shared().queued().size() == 1; }));
    EXPECT_TRUE(requests("notice", "/drive/update/*").empty());
}

TEST_F(UpdaterTest, ProgressOnlyGrowsAndShowsWholePercents) {
    KQUpdaterDocument window("", "");
    window.didDownloadWithProgress({459, 1000});
    EXPECT_EQ(window.progressLabel()->text().toStdString(), "45%");
    window.didDownloadWithProgress({300, 1000});
    EXPECT_EQ(window.progressLabel()->text().toStdString(), "45%");
    window.didDownloadWithProgress({10, 0});
    EXPECT_EQ(window.progressLabel()->text().toStdString(), "45%");
    window.didStartInstall("/p");
    EXPECT_EQ(window.statusTextField()->text().toStdString(), localizedText("Installing update..."));
    EXPECT_FALSE(platform::SignatureVerifier::verify(KQInstaller::defaultPublicKey(), package, key.sign(package)))
        << "the shipped key is not the test's";
}
