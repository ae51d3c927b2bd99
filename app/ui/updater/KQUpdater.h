#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

// Download progress in bytes.
struct KQProgress {
    int64_t completed = 0;
    int64_t total = 0;
};

class KQDownloader;
class KQUpdater;

class KQDownloaderDelegate {
public:
    virtual ~KQDownloaderDelegate() = default;
    virtual void downloaderDidDownloadWithProgress(KQDownloader&, const KQProgress&) {}
    virtual void downloaderDidFinishDownload(KQDownloader&, const std::string& /*path*/) {}
    virtual void downloaderDidDownloadFailed(KQDownloader&, const platform::Error&) {}
};

class KQUpdaterDelegate {
public:
    virtual ~KQUpdaterDelegate() = default;
    virtual void updaterDidDownloadWithProgress(KQUpdater&, const KQProgress&) {}
    virtual void updaterDidFinishDownload(KQUpdater&, const std::string& /*path*/) {}
    virtual void updaterDidStartInstall(KQUpdater&, const std::string& /*path*/) {}
    virtual void updaterDidFinishInstall(KQUpdater&, const std::string& /*path*/) {}
    virtual void updaterDidFailed(KQUpdater&, const platform::Error&) {}
};

// The package download: the main address, then the backup address once. The package is the
// application's bundle tree as a gzip tar archive; its detached signature lies beside it (the
// address with ".sig" appended). Addresses name one of the configured service hosts (host and
// port) over https, or over http when that host is a loopback address.
class KQDownloader {
public:
    static constexpr const char* kTaskDescription = "KQNoticePkgDownloadTaskDescription";
    static constexpr const char* kSignatureSuffix = ".sig";
    KQDownloader(const std::string& pkgUrl, const std::string& backUrl);
    void setDelegate(std::weak_ptr<KQDownloaderDelegate> delegate) { delegate_ = std::move(delegate); }
    void startDownload() { downloadWithUrl(pkgUrl_); }
    void downloadWithUrl(const std::string& url);
    // <caches>/<bundle id>/Updater/<process name>.pkg, its folder made when missing.
    std::string pkgCachePath() const;
    std::string signaturePath() const { return pkgCachePath() + kSignatureSuffix; }
    const std::string& pkgUrl() const { return pkgUrl_; }
    const std::optional<std::string>& pkgUrl2() const { return pkgUrl2_; }
    static bool isAllowedAddress(const std::string& url);

private:
    void failed(const std::string& url, const platform::Error& error);
    std::string pkgUrl_;
    std::optional<std::string> pkgUrl2_;
    std::weak_ptr<KQDownloaderDelegate> delegate_;
};

// Installs a checked package for the whole machine. Nothing the user can write steers it: the
// key is built in or comes from the administrator's file, the place is the installation's own.
class KQInstaller {
public:
    // The administrator's override of the key: a PEM public key block, used only when the file
    // and every folder above it belong to root and nobody else may write them.
    static constexpr const char* kTrustFile = "/etc/plexodrive/update.conf";
    static constexpr const char* kBundleName = "PlexoDriveApp.app";
    static constexpr const char* kPackageInfoMember = "PlexoDriveApp.app/Contents/Info.plist";

    // The package's bytes are read once, checked against the pinned key, its own version
    // (the bundle's Info.plist inside it) against the running one, and, only when it verifies and
    // is newer, handed to the privileged extraction into the installation's folder.
    static bool installPakage(const std::string& path);
    // The pinned key: the trust file's when it is root's own, else the key this program ships with.
    static std::string publicKey();
    static std::string defaultPublicKey();
    // The folder holding the bundle this program runs from; none unless it and the bundle
    // belong to root and nobody else may write them.
    static std::optional<std::string> installPrefix();
    // "<short version>.<build>" of a package's bundle; none when it carries no readable one.
    static std::optional<std::string> packageVersion(const std::string& package);
    // The path and every folder above it belong to root, and nobody else may write them (a
    // root-owned folder with the sticky bit may be writable by all); why not otherwise.
    static bool isRootOwned(const std::string& path, std::string* why = nullptr);

    // Where the trust file and the running bundle are looked for; tests point them elsewhere.
    static void useTrustFile(const std::string& path);
    static void useInstallationBundle(const std::string& bundle);
};

// One update: download, then install, then report.
class KQUpdater : public KQDownloaderDelegate, public std::enable_shared_from_this<KQUpdater> {
public:
    static constexpr int64_t kDownloadFailed = -1000;
    static constexpr int64_t kInstallFailed = -999;
    static std::shared_ptr<KQUpdater> create(const std::string& pkgUrl, const std::string& backUrl);
    void setDelegate(std::weak_ptr<KQUpdaterDelegate> delegate) { delegate_ = std::move(delegate); }
    void start();
    void installPackge(const std::string& path);
    KQDownloader& downloader() { return *downloader_; }

    void downloaderDidDownloadWithProgress(KQDownloader&, const KQProgress& progress) override;
    void downloaderDidFinishDownload(KQDownloader&, const std::string& path) override;
    void downloaderDidDownloadFailed(KQDownloader&, const platform::Error& error) override;

private:
    KQUpdater(const std::string& pkgUrl, const std::string& backUrl);
    std::shared_ptr<KQDownloader> downloader_;
    std::weak_ptr<KQUpdaterDelegate> delegate_;
};
