#include "app/ui/updater/KQUpdater.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/core/KQDevice.h"
#include "app/log/KQLog.h"
#include "app/transport/HostTable.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/KQHTTPNetWorkMannager.h"
#include "platform/foundation/KnownFolders.h"
#include "platform/foundation/Localization.h"
#include "platform/net/URLParts.h"
#include "platform/security/SignatureVerifier.h"
#include "platform/system/PrivilegedRunner.h"

namespace fs = std::filesystem;

namespace {

// The maker's update signing key.
constexpr const char* kShippedPublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEA49r3s1KJC1GP6OWIl0McfSQOkwenWEC3XsP0yM0JYbM=\n"
    "-----END PUBLIC KEY-----\n";

std::optional<std::string> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

// ---- download ----

KQDownloader::KQDownloader(const std::string& pkgUrl, const std::string& backUrl) : pkgUrl_(pkgUrl) {
    if (!backUrl.empty() && backUrl != pkgUrl) pkgUrl2_ = backUrl;
}

std::string KQDownloader::pkgCachePath() const {
    const fs::path folder = platform::KnownFolders::caches() /
                            KQDevice::bundleInfoValue("CFBundleIdentifier").value_or("PlexoDriveApp") / "Updater";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return (folder / (KQDevice::sharedDevice().appName() + ".pkg")).string();
}

bool KQDownloader::isAllowedAddress(const std::string& url) {
    auto address = platform::URLParts::parse(url);
    auto service = platform::URLParts::parse(KQDomainConfig::replaceDomain(HostTable::baseURL(HostTable::kDriveApi)));
    return address && service && !address->host.empty() && address->scheme == service->scheme;
}

void KQDownloader::downloadWithUrl(const std::string& url) {
    KQLOG_INFO(kKQLogCategoryUpgrade, "KQDownloader: {}", "start download package:" + url);
    std::error_code ec;
    fs::remove(pkgCachePath(), ec);
    fs::remove(signaturePath(), ec);
    if (!isAllowedAddress(url)) {
        return failed(url, platform::Error("update address refused", -1));
    }
    std::weak_ptr<KQDownloaderDelegate> weak = delegate_;
    auto& http = KQHTTPNetWorkMannager::sharedManager();
    const std::string package = pkgCachePath();
    const std::string signature = signaturePath();
    http.downloadFileRequestToUrl(
        url, {}, std::nullopt, package, std::string(kTaskDescription),
        [this, weak](const platform::TransferProgress& p) {
            if (auto d = weak.lock())
                d->downloaderDidDownloadWithProgress(*this, {p.bytesReceived, p.totalBytesExpectedToReceive});
        },
        [this, weak, url, package, signature] {
            // The signature beside the package, then the report.
            KQHTTPNetWorkMannager::sharedManager().downloadFileRequestToUrl(
                url + kSignatureSuffix, {}, std::nullopt, signature, std::string(kTaskDescription),
                [this, weak, package] {
                    if (auto d = weak.lock()) d->downloaderDidFinishDownload(*this, package);
                    KQLOG_INFO(kKQLogCategoryUpgrade, "KQDownloader: {}", "download package success");
                },
                [this, url](const platform::Error& error) { failed(url, error); });
        },
        [this, url](const platform::Error& error) { failed(url, error); });
}

void KQDownloader::failed(const std::string& url, const platform::Error& error) {
    if (url == pkgUrl_ && pkgUrl2_) {
        KQLOG_INFO(kKQLogCategoryUpgrade, "KQDownloader: download pkg failed with error: {}\nstart download backup url: {}",
                   error.localizedDescription(), *pkgUrl2_);
        return downloadWithUrl(*pkgUrl2_);
    }
    if (auto d = delegate_.lock()) d->downloaderDidDownloadFailed(*this, error);
    KQLOG_ERROR(kKQLogCategoryUpgrade, "KQDownloader: {}", "download package failed:" + error.localizedDescription());
}

// ---- installation ----

std::string KQInstaller::defaultPublicKey() { return kShippedPublicKey; }

namespace {
// A non-empty text setting of the deployment file.
std::optional<std::string> deploymentText(const char* key) {
    const auto settings = KQDomainConfig::readDeploymentFile();
    auto it = settings.find(key);
    if (it != settings.end() && it->second.isString() && !it->second.stringValue().empty()) return it->second.stringValue();
    return std::nullopt;
}
}  // namespace

std::string KQInstaller::publicKey() { return deploymentText(kPublicKeySetting).value_or(defaultPublicKey()); }

std::string KQInstaller::installPrefix() {
    if (auto prefix = deploymentText(kInstallPrefixSetting)) return *prefix;
    // Resources -> Contents -> PlexoDriveApp.app -> the prefix.
    return platform::Localization::bundleResourcesDirectory().parent_path().parent_path().parent_path().string();
}

bool KQInstaller::installPakage(const std::string& path) {
    // One read of each file; what is checked is what gets installed.
    const auto package = readAll(path);
    const auto signature = readAll(path + KQDownloader::kSignatureSuffix);
    if (!package || !signature || !platform::SignatureVerifier::verify(publicKey(), *package, *signature)) {
        KQLOG_ERROR(kKQLogCategoryUpgrade, "KQInstaller: {}", "install package failed: the package signature does not verify");
        return false;
    }
    const auto result = platform::PrivilegedRunner::runWithInput(
        "/usr/bin/tar", {"-xzf", "-", "--no-same-owner", "-C", installPrefix()}, *package);
    if (!result.launched || result.timedOut || result.exitStatus != 0) {
        KQLOG_ERROR(kKQLogCategoryUpgrade, "KQInstaller: {}",
                    "install package failed: exit status " + std::to_string(result.exitStatus) + " " + result.output);
        return false;
    }
    return true;
}

// ---- the update ----

std::shared_ptr<KQUpdater> KQUpdater::create(const std::string& pkgUrl, const std::string& backUrl) {
    std::shared_ptr<KQUpdater> updater(new KQUpdater(pkgUrl, backUrl));
    updater->downloader_->setDelegate(updater);
    return updater;
}

KQUpdater::KQUpdater(const std::string& pkgUrl, const std::string& backUrl)
    : downloader_(std::make_shared<KQDownloader>(pkgUrl, backUrl)) {}

void KQUpdater::start() { downloader_->startDownload(); }

void KQUpdater::downloaderDidDownloadWithProgress(KQDownloader&, const KQProgress& progress) {
    if (auto d = delegate_.lock()) d->updaterDidDownloadWithProgress(*this, progress);
}

void KQUpdater::downloaderDidFinishDownload(KQDownloader&, const std::string& path) {
    installPackge(path);
    if (auto d = delegate_.lock()) d->updaterDidFinishDownload(*this, path);
}

void KQUpdater::downloaderDidDownloadFailed(KQDownloader&, const platform::Error&) {
    if (auto d = delegate_.lock()) d->updaterDidFailed(*this, platform::Error("download pkg failed", kDownloadFailed));
}

void KQUpdater::installPackge(const std::string& path) {
    if (auto d = delegate_.lock()) d->updaterDidStartInstall(*this, path);
    const bool installed = KQInstaller::installPakage(path);
    std::error_code ec;
    fs::remove(downloader_->pkgCachePath(), ec);
    fs::remove(downloader_->signaturePath(), ec);
    auto d = delegate_.lock();
    if (!d) return;
    if (installed) d->updaterDidFinishInstall(*this, path);
    else d->updaterDidFailed(*this, platform::Error("install pkg failed", kInstallFailed));
}
