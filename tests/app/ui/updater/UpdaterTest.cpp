// An update offered by the notice service, downloaded from the emulator, checked against the
// pinned key and its own version, and installed into the installation's folder (a temporary
// root-owned one) through a stand-in privileged runner.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>

#include <QApplication>
#include <QLabel>

#include <httplib.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "app/core/KQCommonTool.h"
#include "app/core/KQDevice.h"
#include "app/core/KQPreferences.h"
#include "app/session/KQLoginManager.h"
#include "app/transport/HostTable.h"
#include "app/transport/KQDomainConfig.h"
#include "app/ui/notices/KQAlertManager.h"
#include "app/ui/notices/KQNoticeManager.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "app/ui/noticewindows/KQNoticePopupDocument.h"
#include "app/ui/noticewindows/NoticeWindows.h"
#include "app/ui/items/WindowDocument.h"
#include "app/ui/updater/KQUpdaterDocument.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/URLParts.h"
#include "platform/security/SignatureVerifier.h"
#include "platform/system/PrivilegedRunner.h"
#include "platform/system/Subprocess.h"
#include "platform/web/qt/QtWebView.h"
#include "tests/app/facade/FacadeFixture.h"
#include "tests/app/ui/notices/ScreenshotSupport.h"
#include "tests/app/ui/notices/WindowLoop.h"
#include "tests/support/HostSettingNames.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/FreshNoticeManager.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A signing key of the test's own.
struct TestKey {
    // Owns the key and frees it with OpenSSL's own function. This makes the struct impossible to
    // copy, so test tables refer to a key by pointer.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    // Makes a fresh Ed25519 pair for every instance, so two TestKey objects never vouch for each
    // other's packages. Key generation allocates the key itself because the pointer starts as
    // null, and the member then takes it over.
    TestKey() {
        EVP_PKEY* made = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        EVP_PKEY_CTX_free);
        EVP_PKEY_keygen_init(ctx.get());
        EVP_PKEY_keygen(ctx.get(), &made);
        key.reset(made);
    }
    // The memory belongs to the BIO and has no terminating zero, so the text is copied by length
    // before the BIO is freed.
    std::string publicPem() const {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_PUBKEY(bio.get(), key.get());
        char* data = nullptr;
        long n = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<size_t>(n));
    }
    // Ed25519 signs the whole message in one call and takes no separate digest, which is why the
    // digest argument is null. The first signing call has no output buffer and only reports the
    // length; the second one writes the signature.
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

// Reads the file byte for byte. A file that does not exist gives an empty string, so a missing log
// or program reads as "". The extra parentheses keep the line from being parsed as a function
// declaration.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the updater against an installation under the temporary home, holding "version 1" of the
// program. Tests tell what happened from three traces: the program's text, the log of privileged
// commands, and the count of quits. The installer's paths, PATH, the terminator and the presenter
// are process-wide, so SetUp() replaces them and TearDown() has to put them back.
class UpdaterTest : public plexo::test::FacadeFixture {
protected:
    static void SetUpTestSuite() {
        plexo::test::ensureWebApplication();
        plexo::test::useBundleStrings();
        registerNoticeWindows();
    }
    void SetUp() override {
        FacadeFixture::SetUp();
        // Without this check the setup would go on after a failed assertion in the base class.
        if (HasFatalFailure()) return;
        ASSERT_EQ(::geteuid(), 0u) << "the installation folder and the key file are root's own";
        prefix = home.root() / "opt";
        elsewhere = home.root() / "elsewhere";
        fs::create_directories(elsewhere);
        // What the user can write names another key and another place: neither is used.
        plexo::test::writeEmulatorDeployment(emu, {
            {"UpdatePublicKey", platform::Value(key.publicPem())},
            {"InstallPrefix", platform::Value(elsewhere.string())},
        });
        // The user's defaults name the same key and folder as the deployment file, so both
        // user-writable sources are covered.
        platform::UserDefaults::standard().setString("UpdatePublicKey", key.publicPem());
        platform::UserDefaults::standard().setString("InstallPrefix", elsewhere.string());
        signInWithSettings("4001");
        // The privileged runner on PATH runs the command as it is and notes it.
        bin = home.root() / "bin";
        fs::create_directories(bin);
        // Appends the arguments as one line per call and then becomes the command through exec.
        // The command thus inherits standard input, where the package arrives, and its exit status
        // is the one the caller sees.
        std::ofstream(bin / "pkexec") << "#!/bin/sh\necho \"$@\" >> '" << (home.root() / "pkexec.log").string()
                                      << "'\nexec \"$@\"\n";
        fs::permissions(bin / "pkexec", fs::perms::owner_all);
        // The folder goes to the front of PATH so that this script is found before a real pkexec.
        path.emplace("PATH", bin.string() + ":" + std::getenv("PATH"));
        fs::create_directories(prefix / "PlexoDriveApp.app/Contents/MacOS");
        std::ofstream(prefix / "PlexoDriveApp.app/Contents/MacOS/PlexoDriveApp") << "version 1";
        // Sets 0755 outright, since the umask of the test run could otherwise leave other modes,
        // and the installer looks at who may write these folders.
        for (const fs::path& p : {home.root(), prefix, prefix / "PlexoDriveApp.app"})
            fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        KQInstaller::useInstallationBundle((prefix / "PlexoDriveApp.app").string());
        trustFile = home.root() / "etc/plexodrive/update.conf";
        KQInstaller::useTrustFile(trustFile.string());
        // Counts the requests to quit instead of ending the test process. The callback refers to
        // this fixture, so TearDown() must remove it.
        KQCommonTool::setTerminator([this] { ++quits; });
        KQAlertManager::shared().clear();
        KQAlertManager::shared().setPresenter({});
        plexo::test::freshNoticeManager();
        presenter = std::make_shared<NoticeWindowsPresenter>();
        // Connects the notice windows to the updater: one callback opens it with the main and
        // backup address, the other tells whether one is open already.
        presenter->updaterOpener = [](const std::string& a, const std::string& b) { KQUpdaterDocument::showUpdater(a, b); };
        presenter->updaterOpenCheck = [] { return KQUpdaterDocument::openUpdater() != nullptr; };
        KQNoticeManager::shareNoticeManager().setPresenter(presenter);
        systemApps.emplace("XDG_DATA_DIRS", (home.root() / "system").string());  // no newer application

        package = makePackage("999.0", "1", "version 2");
        ASSERT_FALSE(package.empty());
        store("app.tar.gz", package);
        store("app.tar.gz.sig", key.sign(package));
        // Changes one byte in the middle, and XOR with a non-zero value is sure to alter it. The
        // stored signature is that of the intact package, so the size still fits but the check
        // must fail.
        std::string tampered = package;
        tampered[tampered.size() / 2] ^= 0x5a;
        store("bad.tar.gz", tampered);
        store("bad.tar.gz.sig", key.sign(package));
    }
    // The bundle tree of a version as a gzip tar archive; no Info.plist without a version.
    std::string makePackage(const std::string& version, const std::string& build, const std::string& program) {
        // The counter keeps folders apart when the same version and build are packed twice.
        const fs::path tree = home.root() / ("build-" + version + "-" + build + "-" + std::to_string(++packages));
        fs::create_directories(tree / "PlexoDriveApp.app/Contents/MacOS");
        std::ofstream(tree / "PlexoDriveApp.app/Contents/MacOS/PlexoDriveApp") << program;
        if (!version.empty()) {
            platform::Value::Dictionary info{{"CFBundleShortVersionString", platform::Value(version)},
                                             {"CFBundleVersion", platform::Value(build)}};
            platform::PropertyList::writeFile(tree / "PlexoDriveApp.app/Contents/Info.plist", platform::Value(info));
        }
        const fs::path archive = tree.string() + ".tar.gz";
        platform::Subprocess::Options o;
        // tar runs inside the tree, so the entries start at "PlexoDriveApp.app" and unpack
        // straight over the bundle when extracted in the prefix.
        o.workingDirectory = tree.string();
        // An empty result stands for a failed tar run, so callers assert that the bytes are not
        // empty before using them.
        if (!platform::Subprocess::run({"tar", "-czf", archive.string(), "PlexoDriveApp.app"}, o).succeeded()) return "";
        return readFile(archive);
    }
    // The package and its signature where the downloader leaves them; the installer's answer.
    bool install(const std::string& bytes, const TestKey& signer) {
        const fs::path file = home.root() / "package.tar.gz";
        // Each stream is a temporary that closes at the end of its statement, so both files are
        // complete before the installer reads them.
        std::ofstream(file, std::ios::binary) << bytes;
        std::ofstream(file.string() + ".sig", std::ios::binary) << signer.sign(bytes);
        return KQInstaller::installPakage(file.string());
    }
    // The administrator's key file naming the key, with the given owner and modes.
    void writeTrustFile(const std::string& pem, uid_t owner = 0, fs::perms file = fs::perms::owner_read | fs::perms::owner_write |
                                                                                      fs::perms::group_read | fs::perms::others_read,
                        fs::perms folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec) {
        // Defaults describe a file that counts: root as owner, 0644 for the file and 0755 for its
        // folder and the one above. Callers loosen one of them at a time to see it refused.
        fs::create_directories(trustFile.parent_path());
        for (const fs::path& p : {trustFile.parent_path().parent_path(), trustFile.parent_path()}) fs::permissions(p, folder);
        // The comment line ahead of the key shows that other text in the file does not get in the
        // way of reading it.
        std::ofstream(trustFile) << "# update key\n" << pem;
        fs::permissions(trustFile, file);
        ASSERT_EQ(::chown(trustFile.c_str(), owner, 0), 0);
    }
    void TearDown() override {
        // These two settings belong to the installer, not to the fixture, and would otherwise
        // reach the next test.
        KQInstaller::useInstallationBundle("");
        KQInstaller::useTrustFile(KQInstaller::kTrustFile);
        platform::UserDefaults::standard().removeObject("UpdatePublicKey");
        platform::UserDefaults::standard().removeObject("InstallPrefix");
        // The updater window closes while the counting terminator is still set, so a quit it asks
        // for can't end the process.
        if (auto* w = KQUpdaterDocument::openUpdater()) w->close();
        settle(100);
        KQDocumentController::closeAllDocuments();
        // From here on nothing may call back into this fixture, which is about to be destroyed.
        KQCommonTool::setTerminator(nullptr);
        systemApps.reset();
        KQNoticeManager::shareNoticeManager().setPresenter(nullptr);
        path.reset();
        FacadeFixture::TearDown();
    }
    // The bytes become available under /drive/update/ with the given name, the path that update()
    // builds its links from.
    void store(const std::string& name, const std::string& bytes) {
        auto r = client("control").Post(("/_control/update-file?name=" + name).c_str(), bytes, "application/octet-stream");
        ASSERT_TRUE(r && r->status == 200);
    }
    json update(const std::string& file, const std::string& backup = "") {
        // A notice that is in effect: the server time 1.8e12 lies between the start 1.76e12 and
        // the end 4e12. The uuid comes from the file name, so notices for different files stay
        // distinct.
        json n = {{"noticeUuid", "u-" + file}, {"title", "Version 99"}, {"detailUrl", emu.url("notice") + "/notice/detail"},
                  {"startTime", 1.76e12}, {"endTime", 4e12}, {"updateTime", 1000}, {"popupType", 1},
                  {"activeStatus", 1}, {"processStatus", 1}, {"curServerTime", 1.8e12}, {"noticeType", 2},
                  {"updateVersion", "999.0"}, {"downloadLinkUrl", emu.url("notice") + "/drive/update/" + file}};
        // Without a backup the field is left out altogether rather than sent empty.
        if (!backup.empty()) n["downloadLinkUrlBackup"] = backup;
        return n;
    }
    static void settle(int ms = 50) { plexo::test::settleWindows(ms); }
    static bool until(const std::function<bool()>& cond, int ms = 30000) { return plexo::test::settleUntil(cond, ms); }
    std::string installed() { return readFile(prefix / "PlexoDriveApp.app/Contents/MacOS/PlexoDriveApp"); }

    std::string pkexecLog() { return readFile(home.root() / "pkexec.log"); }

    TestKey key;
    fs::path bin, prefix, elsewhere, trustFile;
    int packages = 0;
    // Optional, so that the changed environment begins partway through SetUp() and is restored at
    // a chosen point in TearDown().
    std::optional<plexo::test::ScopedEnv> path;
    std::optional<plexo::test::ScopedEnv> systemApps;
    std::string package;
    int quits = 0;
    std::shared_ptr<NoticeWindowsPresenter> presenter;
};

}  // namespace

// The full path: a notice from the server opens the popup, its button starts the updater, and the
// run ends with the new program in place and one quit.
TEST_F(UpdaterTest, AnOfferedUpdateIsDownloadedCheckedAndInstalled) {
    // Without this file the installer would use its built-in key, which does not match the test's
    // signature.
    writeTrustFile(key.publicPem());
    KQLoginManager::defaultManager().setLoginState(2);
    control("/_control/settings", {{"notices", json::array({update("app.tar.gz")})}});
    KQNoticeManager::shareNoticeManager().requestNoticeList();
    KQNoticePopupDocument* popup = nullptr;
    // The popup is searched for again in every round, because its document appears only after the
    // notice list has arrived. It is ready once it also carries its notice.
    ASSERT_TRUE(until([&] {
        for (const auto& d : KQDocumentController::sharedDocumentController().documents())
            if (auto owner = std::dynamic_pointer_cast<WindowDocument<KQNoticePopupDocument>>(d)) popup = owner->window();
        return popup && popup->updateNotice();
    }));
    popup->clickUpdateButton();
    ASSERT_TRUE(until([&] { return quits == 1; }));
    EXPECT_EQ(installed(), "version 2");
    // The whole log is compared, so exactly one privileged command ran. The archive comes over
    // standard input ("-"), and --no-same-owner gives the files to the user running tar instead of
    // the owner recorded in the archive.
    EXPECT_EQ(pkexecLog(), "/usr/bin/tar -xzf - --no-same-owner -C " + prefix.string() + "\n");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // The package is gone after the attempt.
    EXPECT_FALSE(fs::exists(KQDownloader("", "").pkgCachePath()));
    KQLoginManager::defaultManager().setLoginState(0);
}

// The trusted key is in place and the download works, so the altered byte is the only reason to
// refuse. The updater quits after a refusal too, which is why the wait is for the quit and not for
// a message.
TEST_F(UpdaterTest, ATamperedPackageIsNotInstalled) {
    writeTrustFile(key.publicPem());
    KQUpdaterDocument::showUpdater(emu.url("notice") + "/drive/update/bad.tar.gz", "");
    ASSERT_TRUE(until([&] { return quits == 1; }));
    EXPECT_EQ(installed(), "version 1");
    EXPECT_FALSE(fs::exists(home.root() / "pkexec.log")) << "nothing ran with administrator rights";
    EXPECT_TRUE(KQAlertManager::shared().queued().empty()) << "a refused installation quits without a message";
    EXPECT_FALSE(fs::exists(KQDownloader("", "").pkgCachePath()));
}

TEST_F(UpdaterTest, FailedDownloadsTryTheBackupOnceThenAlert) {
    // Earlier requests are forgotten, so the counts below belong to this window alone.
    clearRequests();
    auto* window = KQUpdaterDocument::showUpdater(emu.url("notice") + "/drive/update/missing.tar.gz",
                                                  emu.url("notice") + "/drive/update/missing2.tar.gz");
    settle(100);
    EXPECT_TRUE(plexo::test::saveScreenshot(window, "updater"));
    ASSERT_TRUE(until([&] { return KQAlertManager::shared().queued().size() == 1; }));
    EXPECT_EQ(KQAlertManager::shared().queued()[0].message, localizedText("no internet, cannot run"));
    // One request for each address: the main one is not repeated before the backup is tried, nor
    // the backup before the alert.
    EXPECT_EQ(requests("notice", "/drive/update/missing.tar.gz").size(), 1u);
    EXPECT_EQ(requests("notice", "/drive/update/missing2.tar.gz").size(), 1u);
    EXPECT_EQ(quits, 0) << "the alert's button quits";
    window->close();
    settle(100);

    // Addresses on other hosts than the configured ones, or over http to a host that is not a
    // loopback address, are never asked for.
    const auto notice = platform::URLParts::parse(emu.url("notice"));
    // The port is read from the running service, so the refused addresses below could really reach
    // it if they were tried.
    ASSERT_TRUE(notice);
    const std::string port = std::to_string(notice->port);
    // The first uses https on another port. The other three keep the service's port and vary the
    // host name, the loopback address and the scheme, so a match on the port alone is not enough.
    for (const std::string& url : {std::string("https://127.0.0.1:1/drive/update/app.tar.gz"),
                                   "http://localhost:" + port + "/drive/update/app.tar.gz",
                                   "http://127.0.0.2:" + port + "/drive/update/app.tar.gz",
                                   "ftp://127.0.0.1:" + port + "/drive/update/app.tar.gz"}) {
        SCOPED_TRACE(url);
        // With the queue emptied, a size of one can only mean the alert for this address.
        KQAlertManager::shared().clear();
        clearRequests();
        KQUpdaterDocument::showUpdater(url, "");
        ASSERT_TRUE(until([&] { return KQAlertManager::shared().queued().size() == 1; }));
        EXPECT_TRUE(requests("notice", "/drive/update/*").empty());
        // No updater window is left over when the next address is tried.
        if (auto* w = KQUpdaterDocument::openUpdater()) w->close();
        settle(100);
    }
    // The same rule asked directly: https does not help a host that is not configured, and an
    // empty address is refused.
    const std::pair<std::string, bool> addresses[] = {
        {emu.url("notice") + "/drive/update/app.tar.gz", true},
        {"https://drive.example.com/x.tar.gz", false},
        {"http://10.0.0.1:" + port + "/x", false},
        {"", false},
    };
    for (const auto& [url, allowed] : addresses) EXPECT_EQ(KQDownloader::isAllowedAddress(url), allowed) << url;
}

// A configured host that answers with a redirect to another host: the redirect is not followed.
TEST_F(UpdaterTest, ARedirectToAnotherHostIsNotFollowed) {
    writeTrustFile(key.publicPem());
    const auto notice = platform::URLParts::parse(emu.url("notice"));
    ASSERT_TRUE(notice);
    httplib::Server redirector;
    // Keeps the path and the service's port but changes the host to "localhost". A client that
    // followed it would reach the notice service, and the request would show up in its log.
    redirector.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect("http://localhost:" + std::to_string(notice->port) + req.path);
    });
    // Binding comes first because it tells the port. Listening blocks until stop(), so it gets a
    // thread of its own.
    const int port = redirector.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { redirector.listen_after_bind(); });
    // The file is read, changed in one entry and written back, so the other hosts stay configured.
    // The new host counts only after load() has read the file again.
    auto file = platform::PropertyList::readFile(KQDomainConfig::deploymentFilePath());
    ASSERT_TRUE(file && file->dictionaryPtr());
    (*file->dictionaryPtr())[HostTable::kHostsKey].dictionaryPtr()->insert_or_assign(
        plexo::test::hostSettingName(HostTable::kClickStatistics), platform::Value("http://127.0.0.1:" + std::to_string(port)));
    platform::PropertyList::writeFile(KQDomainConfig::deploymentFilePath(), *file);
    KQDomainConfig::load();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/drive/update/app.tar.gz";
    // Shows that the first address is accepted. The failure that follows therefore comes from the
    // redirect, not from the address check.
    EXPECT_TRUE(KQDownloader::isAllowedAddress(url));
    clearRequests();
    KQUpdaterDocument::showUpdater(url, "");
    EXPECT_TRUE(until([&] { return KQAlertManager::shared().queued().size() == 1; }));
    EXPECT_TRUE(requests("notice", "/drive/update/*").empty());
    EXPECT_EQ(installed(), "version 1");
    // The server must stop before the join, which would otherwise wait for a listener that never
    // returns.
    redirector.stop();
    serving.join();
}

// The key comes only from the built-in one or root's own key file: the user's deployment file and
// settings name the test's key, and the key file counts only when nobody but root may write it.
TEST_F(UpdaterTest, TheKeyComesOnlyFromPlacesOnlyRootWrites) {
    using P = fs::perms;
    // 0644 for the file and 0755 for the folders: readable by everyone, writable by the owner
    // alone. The cases add one write bit or change the owner.
    const P rw = P::owner_read | P::owner_write | P::group_read | P::others_read;
    const P folder = P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec;
    // The last field is the expected answer to everything checked in the loop: whether the file's
    // key is used, the package installs, the program changes and a privileged command runs.
    struct Case {
        const char* what;
        bool file;
        uid_t owner;
        P fileModes, folderModes;
        bool installs;
    };
    // Each refused file case departs from the accepted one in a single point, and 65534 serves as
    // an owner other than root. The accepted case proves that the same key and package do install.
    const Case cases[] = {
        {"no key file: the built-in key", false, 0, rw, folder, false},
        {"a key file of another owner", true, 65534, rw, folder, false},
        {"a key file others may write", true, 0, rw | P::others_write, folder, false},
        {"a key file the group may write", true, 0, rw | P::group_write, folder, false},
        {"a key folder others may write", true, 0, rw, folder | P::others_write, false},
        {"root's own key file", true, 0, rw, folder, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing a file that is not there is no error, so the first round passes here as well.
        // Starting anew also drops the owner and modes left by the previous case.
        fs::remove(trustFile);
        fs::remove(home.root() / "pkexec.log");
        if (c.file) writeTrustFile(key.publicPem(), c.owner, c.fileModes, c.folderModes);
        // In the refused cases the built-in key stays in force, and the package signed by the
        // test's key then fails against it.
        EXPECT_EQ(KQInstaller::publicKey() == key.publicPem(), c.installs);
        EXPECT_EQ(install(package, key), c.installs);
        EXPECT_EQ(installed(), c.installs ? "version 2" : "version 1");
        EXPECT_EQ(fs::exists(home.root() / "pkexec.log"), c.installs) << "nothing else ran with administrator rights";
        EXPECT_TRUE(fs::is_empty(elsewhere));
        // Puts the old program back, so that every round starts from the same text.
        std::ofstream(prefix / "PlexoDriveApp.app/Contents/MacOS/PlexoDriveApp") << "version 1";
    }
    // A root-owned key file holding no key leaves the built-in one.
    writeTrustFile("not a key\n");
    EXPECT_EQ(KQInstaller::publicKey(), KQInstaller::defaultPublicKey());
}

// Only a package whose own version is newer than the running one installs, and only into the
// installation's own folder when nobody but root may write it.
TEST_F(UpdaterTest, OnlyNewerPackagesInstallAndOnlyIntoRootsOwnInstallation) {
    // The key is trusted throughout this test, which leaves the version, the signer and the
    // folder's owner as the things that decide.
    writeTrustFile(key.publicPem());
    const std::string running = KQDevice::sharedDevice().appVersion();
    const auto dot = running.rfind('.');
    ASSERT_NE(dot, std::string::npos) << running;
    const std::string shortVersion = running.substr(0, dot), build = running.substr(dot + 1);
    // The package's version is put together the same way, "999.0" and "1" giving "999.0.1".
    ASSERT_EQ(KQInstaller::packageVersion(package), "999.0.1");
    TestKey other;
    struct Case {
        const char* what;
        std::string bytes;
        const TestKey* signer;
        bool installs;
    };
    // The newer build has a digit appended, so 45 would become 451 with the short version
    // unchanged. It comes last, because once it is installed the program's text is no longer
    // "version 1".
    const Case cases[] = {
        {"an older version", makePackage("0.0.9", "99", "version 0"), &key, false},
        {"the running version", makePackage(shortVersion, build, "version same"), &key, false},
        {"no version", makePackage("", "", "version none"), &key, false},
        {"signed with another key", makePackage("999.0", "2", "version other"), &other, false},
        {"a newer build of the running version", makePackage(shortVersion, build + "1", "version next"), &key, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty());
        fs::remove(home.root() / "pkexec.log");
        EXPECT_EQ(install(c.bytes, *c.signer), c.installs);
        // A refused package must be turned away before tar is started with administrator rights,
        // so there is no log at all.
        EXPECT_EQ(fs::exists(home.root() / "pkexec.log"), c.installs);
    }
    EXPECT_EQ(installed(), "version next");

    // An installation folder, or something inside the bundle, that another user may write.
    const std::pair<fs::path, const char*> owned[] = {{prefix, "the prefix"},
                                                      {prefix / "PlexoDriveApp.app/Contents/MacOS", "a folder inside"}};
    // The package used here is new enough and rightly signed, so the owner of the folder is the
    // only reason left for refusing it.
    for (const auto& [folder, what] : owned) {
        SCOPED_TRACE(what);
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        fs::remove(home.root() / "pkexec.log");
        EXPECT_FALSE(KQInstaller::installPrefix());
        EXPECT_FALSE(install(package, key));
        EXPECT_FALSE(fs::exists(home.root() / "pkexec.log")) << "tar never runs";
        // Ownership goes back to root in every round, so the second one tests the inner folder
        // alone.
        ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    }
    // With both folders root's again the prefix is accepted, which ties the refusals above to the
    // ownership.
    EXPECT_EQ(KQInstaller::installPrefix(), prefix.string());
    // A bundle of another name is no installation.
    KQInstaller::useInstallationBundle(elsewhere.string());
    // The folder is root's own here, so its name is what rules it out.
    EXPECT_FALSE(KQInstaller::installPrefix());
}

// Progress is fed to the window directly and no download is started.
TEST_F(UpdaterTest, ProgressOnlyGrowsAndShowsWholePercents) {
    KQUpdaterDocument window("", "");
    // 459 of 1000 is 45.9%, shown as 45%: the fraction is cut off, not rounded up to 46.
    window.didDownloadWithProgress({459, 1000});
    EXPECT_EQ(window.progressLabel()->text().toStdString(), "45%");
    // 300 of 1000 would be 30%, but the label never goes back.
    window.didDownloadWithProgress({300, 1000});
    EXPECT_EQ(window.progressLabel()->text().toStdString(), "45%");
    // A total of zero, as when the size is not known, must neither divide by zero nor change the
    // label.
    window.didDownloadWithProgress({10, 0});
    EXPECT_EQ(window.progressLabel()->text().toStdString(), "45%");
    window.didStartInstall("/p");
    EXPECT_EQ(window.statusTextField()->text().toStdString(), localizedText("Installing update..."));
    // The signature is a valid one for this package, so the check can fail only because the keys
    // differ.
    EXPECT_FALSE(platform::SignatureVerifier::verify(KQInstaller::defaultPublicKey(), package, key.sign(package)))
        << "the shipped key is not the test's";
    // No key file is written in this test, so the built-in key is what remains.
    EXPECT_EQ(KQInstaller::publicKey(), KQInstaller::defaultPublicKey()) << "the settings name the test's key";
}
