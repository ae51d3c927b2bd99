/*
 * Fetches an update package with its detached signature, checks both and unpacks the package over
 * the installed program. KQUpdater drives the steps: KQDownloader reports to it as delegate, and a
 * finished download is handed straight to KQInstaller, whose result goes on to the updater's own
 * delegate. The downloader falls back once to a second address before it reports failure.
 * Installing needs a valid signature, a version newer than the running one and an installation
 * folder that only root can write, checked in that order. The key file and bundle paths are
 * process-wide and guarded by one mutex.
 */
#include "app/ui/updater/KQUpdater.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/core/KQDevice.h"
#include "app/core/KQPublicMethod.h"
#include "app/log/KQLog.h"
#include "app/transport/HostTable.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/KQHTTPNetWorkMannager.h"
#include "platform/foundation/KnownFolders.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/PropertyList.h"
#include "platform/net/URLParts.h"
#include "platform/security/SignatureVerifier.h"
#include "platform/system/PrivilegedRunner.h"
#include "platform/system/Subprocess.h"

namespace fs = std::filesystem;

namespace {

// The maker's update signing key.
constexpr const char* kShippedPublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEA49r3s1KJC1GP6OWIl0McfSQOkwenWEC3XsP0yM0JYbM=\n"
    "-----END PUBLIC KEY-----\n";

// Opened as binary so the signature is checked over the exact bytes. An empty file gives an empty
// string; nullopt means it could not be opened.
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
    // A backup equal to the first address is dropped. failed() retries whenever the failing
    // address is pkgUrl_ and a backup exists, so an equal one would be retried without end.
    if (!backUrl.empty() && backUrl != pkgUrl) pkgUrl2_ = backUrl;
}

// Creates the folder on the way, so a caller can write to the path directly. The name is the same
// for every download, which means a new package replaces the one before.
std::string KQDownloader::pkgCachePath() const {
    const fs::path folder = platform::KnownFolders::caches() /
                            KQDevice::bundleInfoValue("CFBundleIdentifier").value_or("PlexoDriveApp") / "Updater";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return (folder / (KQDevice::sharedDevice().appName() + ".pkg")).string();
}

namespace {
// Accepts literal addresses only; the name "localhost" gives false. Brackets around an IPv6 host
// are removed first, because inet_pton does not take them.
bool isLoopback(std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}
}  // namespace

// An address must pass two tests: https, or http to a loopback host, and then the same host and
// port as one of the app's own services. Hosts are compared whole, so a subdomain of a known host
// does not match.
bool KQDownloader::isAllowedAddress(const std::string& url) {
    auto address = platform::URLParts::parse(url);
    if (!address || address->host.empty()) return false;
    if (address->scheme != "https" && !(address->scheme == "http" && isLoopback(address->host))) return false;
    for (auto role : HostTable::allRoles()) {
        if (role >= HostTable::kBrokerProduction) continue;  // the push brokers serve no files
        // The service address goes through replaceDomain first, so the comparison uses the domain
        // currently configured.
        auto service = platform::URLParts::parse(KQDomainConfig::replaceDomain(HostTable::baseURL(role)));
        if (service && service->host == address->host && service->port == address->port) return true;
    }
    return false;
}

void KQDownloader::downloadWithUrl(const std::string& url) {
    KQLOG_INFO(kKQLogCategoryUpgrade, "KQDownloader: {}", "start download package:" + url);
    std::error_code ec;
    // Old files go before anything else, even before the address check, so a failed attempt cannot
    // leave an earlier package or signature to be taken for the new one.
    fs::remove(pkgCachePath(), ec);
    fs::remove(signaturePath(), ec);
    if (!isAllowedAddress(url)) {
        // A refused address takes the same way as a failed transfer, so a refused first address
        // still leads to the backup.
        return failed(url, platform::Error("update address refused", -1));
    }
    // The callbacks hold the delegate weakly: a delegate that has gone is skipped and not kept
    // alive by a running transfer.
    std::weak_ptr<KQDownloaderDelegate> weak = delegate_;
    auto& http = KQHTTPNetWorkMannager::sharedManager();
    const std::string package = pkgCachePath();
    const std::string signature = signaturePath();
    // A redirect would fetch from a host that was not checked: it is not followed.
    constexpr auto kStay = platform::HTTPRequest::Redirects::DoNotFollow;
    http.downloadFileRequestToUrl(
        url, {}, std::nullopt, package, std::string(kTaskDescription),
        [this, weak](const platform::TransferProgress& p) {
            if (auto d = weak.lock())
                d->downloaderDidDownloadWithProgress(*this, {p.bytesReceived, p.totalBytesExpectedToReceive});
        },
        [this, weak, url, package, signature] {
            // The signature beside the package, then the report.
            KQHTTPNetWorkMannager::sharedManager().downloadFileRequestToUrl(
                url + kSignatureSuffix, {}, std::nullopt, signature, std::string(kTaskDescription), nullptr,
                [this, weak, package] {
                    // Reached only when both transfers have succeeded, so the receiver can count
                    // on the signature lying beside the package. If the signature fails, failed()
                    // gets the package's address, which lets the backup start again with both
                    // files.
                    if (auto d = weak.lock()) d->downloaderDidFinishDownload(*this, package);
                    KQLOG_INFO(kKQLogCategoryUpgrade, "KQDownloader: {}", "download package success");
                },
                [this, url](const platform::Error& error) { failed(url, error); },
                platform::HTTPRequest::Redirects::DoNotFollow);
        },
        [this, url](const platform::Error& error) { failed(url, error); }, kStay);
}

// Ends after at most one retry: the first address leads to the backup, and the backup differs from
// pkgUrl_, so its failure goes on to the delegate.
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

namespace {

// Guards the two paths below; readers copy them under the lock and do their disk work after
// releasing it.
std::mutex gPlacesMutex;
std::string gTrustFile = KQInstaller::kTrustFile;
std::string gInstallationBundle;  // empty: the bundle this program runs from

// Returns false in every case, so a check can store its reason and fail in one statement; why may
// be null.
bool refuse(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

// Only root may write it: owned by root, and no write right for group or others (a folder with
// the sticky bit keeps others from replacing what root put in it).
bool onlyRootWrites(const struct stat& st, bool stickyAllowed) {
    // For root's own items, mode 0644 passes and 0664 fails. A folder with mode 1777, such as /tmp
    // usually has, passes only when stickyAllowed is set.
    if (st.st_uid != 0) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return stickyAllowed && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

// The first item inside the folder that someone else than root owns or may write; "" when none.
std::string writableByOthersInside(const fs::path& folder) {
    // An error while walking returns its message instead of an empty string, so a folder that
    // could not be read completely counts as refused.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Links are judged by owner alone, because their own mode bits normally read as 0777 on
        // Linux and say nothing about who may change them.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != 0 || (!S_ISLNK(st.st_mode) && !onlyRootWrites(st, false)))
            return it->path().string() + " may be written by others than root";
    }
    return ec ? folder.string() + ": " + ec.message() : "";
}

void fail(const std::string& why) {
    KQLOG_ERROR(kKQLogCategoryUpgrade, "KQInstaller: {}", "install package failed: " + why);
}

}  // namespace

void KQInstaller::useTrustFile(const std::string& path) {
    std::lock_guard lock(gPlacesMutex);
    gTrustFile = path;
}

void KQInstaller::useInstallationBundle(const std::string& bundle) {
    std::lock_guard lock(gPlacesMutex);
    gInstallationBundle = bundle;
}

// Checks the item and each folder above it, since whoever can write a parent folder can replace
// what lies in it. For "/etc/app/key" that means the file, "/etc/app", "/etc" and "/". Links are
// resolved first, so the walk follows the real location.
bool KQInstaller::isRootOwned(const std::string& path, std::string* why) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return refuse(why, path + ": " + ec.message());
    bool top = true;
    for (fs::path at = real;; at = at.parent_path()) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) return refuse(why, at.string() + ": " + std::strerror(errno));
        // The sticky bit is accepted for the folders above but not for the item itself, which is
        // what top marks.
        if (!onlyRootWrites(st, !top)) return refuse(why, at.string() + " may be written by others than root");
        top = false;
        // Only "/" is its own parent, so the loop ends there with every level passed.
        if (at == at.parent_path()) return true;
    }
}

std::string KQInstaller::defaultPublicKey() { return kShippedPublicKey; }

// Uses the key file only if it is a regular file that root alone can write and it holds a PEM
// public key block. In every other case the built-in key is returned, so the result is never
// empty.
std::string KQInstaller::publicKey() {
    std::string file;
    {
        std::lock_guard lock(gPlacesMutex);
        file = gTrustFile;
    }
    std::error_code ec;
    if (!fs::exists(file, ec)) return defaultPublicKey();
    std::string why;
    struct stat st {};
    if (!isRootOwned(file, &why) || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        KQLOG_ERROR(kKQLogCategoryUpgrade, "KQInstaller: the update key file is not used: {}", why);
        return defaultPublicKey();
    }
    const auto text = readAll(fs::canonical(file, ec).string());
    static const std::string begin = "-----BEGIN PUBLIC KEY-----", end = "-----END PUBLIC KEY-----";
    const auto from = text ? text->find(begin) : std::string::npos;
    // The end marker is searched from the begin marker onwards, so one standing earlier in the
    // file is not paired with it.
    const auto to = from == std::string::npos ? from : text->find(end, from);
    if (to == std::string::npos) {
        KQLOG_ERROR(kKQLogCategoryUpgrade, "KQInstaller: the update key file holds no public key: {}", file);
        return defaultPublicKey();
    }
    // Cuts out just the block, whatever text surrounds it. With from 10, to 100 and an end marker
    // of 24 characters, 114 characters are taken.
    return text->substr(from, to + end.size() - from) + "\n";
}

// Returns the folder that holds the bundle, because the package is unpacked there: a bundle
// directly in "/opt/apps" gives "/opt/apps". Without a bundle set, it starts from the running
// program's resources folder.
std::optional<std::string> KQInstaller::installPrefix() {
    std::string bundle;
    {
        std::lock_guard lock(gPlacesMutex);
        bundle = gInstallationBundle;
    }
    // Resources -> Contents -> PlexoDriveApp.app.
    if (bundle.empty()) bundle = platform::Localization::bundleResourcesDirectory().parent_path().parent_path().string();
    std::error_code ec;
    const fs::path real = fs::canonical(bundle, ec);
    std::string why;
    // An empty why means passed. The contents are walked only after the name and the path above
    // have been accepted.
    if (ec || real.filename() != kBundleName) why = bundle + " is not an installed " + kBundleName;
    else if (isRootOwned(real.string(), &why)) why = writableByOthersInside(real);
    if (!why.empty()) {
        fail("the installation folder is not root's own: " + why);
        return std::nullopt;
    }
    return real.parent_path().string();
}

// Reads the version from the package in memory: tar gets the bytes on its input and writes the one
// member to its output, so nothing is unpacked to disk. Short version "1.4" and build "52" give
// "1.4.52"; if either is missing or empty there is no version.
std::optional<std::string> KQInstaller::packageVersion(const std::string& package) {
    platform::Subprocess::Options options;
    options.input = package;
    options.discardErrors = true;
    const auto read = platform::Subprocess::run({"/usr/bin/tar", "-xzOf", "-", kPackageInfoMember}, options);
    if (!read.succeeded()) return std::nullopt;
    auto info = platform::PropertyList::parse(read.output);
    if (!info || !info->isDictionary()) return std::nullopt;
    auto shortVersion = (*info)["CFBundleShortVersionString"].asString();
    auto build = (*info)["CFBundleVersion"].asString();
    if (!shortVersion || !build || shortVersion->empty() || build->empty()) return std::nullopt;
    return *shortVersion + "." + *build;
}

bool KQInstaller::installPakage(const std::string& path) {
    // One read of each file; what is checked is what gets installed.
    const auto package = readAll(path);
    const auto signature = readAll(path + KQDownloader::kSignatureSuffix);
    // The signature comes first, so tar and the property list parser only see bytes that have been
    // verified.
    if (!package || !signature || !platform::SignatureVerifier::verify(publicKey(), *package, *signature)) {
        fail("the package signature does not verify");
        return false;
    }
    const auto version = packageVersion(*package);
    const std::string running = KQDevice::sharedDevice().appVersion();
    // Equal versions are refused as well as older ones, so a validly signed but earlier package
    // cannot replace the running program.
    if (!version || KQPublicMethod::compareVersion(*version, running) <= 0) {
        fail("the package's version " + version.value_or("(none)") + " is not newer than " + running);
        return false;
    }
    const auto prefix = installPrefix();
    if (!prefix) return false;
    // tar reads the verified bytes from memory and not from the cache file, which could have
    // changed since. When run as root, tar would by default restore the owners stored in the
    // archive; --no-same-owner gives the files to root, as installPrefix will demand at the next
    // update.
    const auto result = platform::PrivilegedRunner::runWithInput(
        "/usr/bin/tar", {"-xzf", "-", "--no-same-owner", "-C", *prefix}, *package);
    if (!result.launched || result.timedOut || result.exitStatus != 0) {
        fail("exit status " + std::to_string(result.exitStatus) + " " + result.output);
        return false;
    }
    return true;
}

// ---- the update ----

std::shared_ptr<KQUpdater> KQUpdater::create(const std::string& pkgUrl, const std::string& backUrl) {
    // The delegate is set after construction, because no shared pointer to the updater exists
    // while its constructor runs. The downloader holds it weakly, so the two do not keep each
    // other alive.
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

// Installation runs to its end inside this call. The delegate therefore hears of the start and the
// result of the install before updaterDidFinishDownload, and the file at path has been removed by
// then.
void KQUpdater::downloaderDidFinishDownload(KQDownloader&, const std::string& path) {
    installPackge(path);
    if (auto d = delegate_.lock()) d->updaterDidFinishDownload(*this, path);
}

// The delegate gets one fixed error code for every download failure; the detailed reason is only
// in the downloader's log.
void KQUpdater::downloaderDidDownloadFailed(KQDownloader&, const platform::Error&) {
    if (auto d = delegate_.lock()) d->updaterDidFailed(*this, platform::Error("download pkg failed", kDownloadFailed));
}

// Both cached files are removed whether or not the install succeeded, so a retry downloads again.
// The delegate is locked anew afterwards, as it may have gone during the install.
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
