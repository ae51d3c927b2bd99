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
// address with ".sig" appended). Addresses use the service's own scheme only.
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
    // The scheme of the service host is the one download addresses may use.
    static bool isAllowedAddress(const std::string& url);

private:
    void failed(const std::string& url, const platform::Error& error);
    std::string pkgUrl_;
    std::optional<std::string> pkgUrl2_;
    std::weak_ptr<KQDownloaderDelegate> delegate_;
};

// Installs a checked package for the whole machine.
class KQInstaller {
public:
    static constexpr const char* kPublicKeySetting = "UpdatePublicKey";
    static constexpr const char* kInstallPrefixSetting = "InstallPrefix";
    // The package's bytes are read once, checked against the pinned key and, only when they
    // verify, handed to the privileged extraction on its standard input.
    static bool installPakage(const std::string& path);
    // The pinned key: the deployment setting, else the key this program ships with.
    static std::string publicKey();
    static std::string defaultPublicKey();
    // Where the bundle is installed: the folder holding PlexoDriveApp.app; the deployment
    // setting, else the folder this program runs from.
    static std::string installPrefix();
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
