#include "app/logging/KQSendLogChainManager.h"

#include <nlohmann/json.hpp>

#include <filesystem>

#include "app/core/KQCommonDef.h"
#include "app/shared/core/BlockingCall.h"
#include "app/core/KQDevice.h"
#include "app/logging/KQFileCommand.h"
#include "app/log/KQLog.h"
#include "app/core/SessionCookies.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/FileSystem.h"
#include "platform/fs/PathName.h"
#include "platform/net/HTTPSession.h"
#include "platform/text/Normalization.h"
#include "platform/text/Strings.h"

#ifndef PLEXO_LOG_STORAGE_SERVER
#define PLEXO_LOG_STORAGE_SERVER "https://log-storage.plexodrive.invalid"
#endif

namespace fs = std::filesystem;

namespace {
std::string localTimeText(time_t when, const char* format) {
    struct tm local {};
    localtime_r(&when, &local);
    char text[32];
    strftime(text, sizeof text, format, &local);
    return text;
}

std::string parentOf(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    return fs::path(trimmed).parent_path().string();
}

std::optional<std::string> cookiesFor(const std::string& url) {
    platform::CookieJar jar;
    if (auto cookies = SessionCookies::current().cookies())
        for (const auto& cookie : *cookies) jar.setCookie(cookie);
    return jar.cookieHeader(url);
}
}  // namespace

KQSendLogChainManager& KQSendLogChainManager::shareLogChain() {
    static KQSendLogChainManager manager;
    return manager;
}

KQSendLogChainManager::KQSendLogChainManager() {
    uploadQueue_ = platform::Queue::create(kUploadQueueLabel);
    uploadThreadGroup_ = platform::Group::create();
    initAFN();
}

void KQSendLogChainManager::initAFN() {
    platform::HTTPSession::Configuration configuration;
    configuration.completionQueue = platform::Queue::create(kCompletionQueueLabel, platform::Queue::Kind::Concurrent);
    sessionManager_ = std::make_unique<platform::HTTPSession>(configuration);
    UUID_ = KQDevice::getUUID();
}

void KQSendLogChainManager::setSendSuucessBlock(Block block) {
    std::lock_guard<std::mutex> lock(blockMutex_);
    sendSuucessBlock_ = std::move(block);
}

void KQSendLogChainManager::setSendFailBlock(Block block) {
    std::lock_guard<std::mutex> lock(blockMutex_);
    sendFailBlock_ = std::move(block);
}

std::string KQSendLogChainManager::getTempUploadPath(const std::string& path) {
    return (fs::path(parentOf(path)) / kArchiveName).string();
}

std::string KQSendLogChainManager::logStorageServer() {
    auto server = platform::UserDefaults::standard().stringForKey(kLogStorageServerKey);
    std::string text = server && !server->empty() ? *server : PLEXO_LOG_STORAGE_SERVER;
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

std::string KQSendLogChainManager::percentEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string KQSendLogChainManager::uploadPath(const std::string& region, const std::string& fileName, time_t now,
                                              const std::string& uuid, bool withQuery) {
    std::string name = percentEncode(platform::Normalization::nfc(fileName));
    // The name is encoded already; the other pieces are encoded as segments.
    std::string path = "/k/pkivo/r/" + percentEncode("xq-" + region) + "_" + localTimeText(now, "%Y%m%d") +
                       "/MacDrive-PC/" + percentEncode("Mac_" + localTimeText(now, "%Y%m%d%H%M%S") + "_" + uuid + "_") +
                       name;
    if (withQuery) path += "?resourceName=" + name + "&writeMode=overWrite";
    return path;
}

void KQSendLogChainManager::beginUploadLogs(const std::optional<std::string>& path) {
    if (!path) return;
    bool expected = false;
    if (!isUploading_.compare_exchange_strong(expected, true)) return;
    isUploadFailed_ = false;
    sentCount_ = 0;
    std::string folder = parentOf(*path);
    std::string archive = getTempUploadPath(folder);
    if (zipLogFolder(folder, archive)) startUpload(archive, false);
    else startUpload(folder, true);
}

bool KQSendLogChainManager::zipLogFolder(const std::string& folder, const std::string& archive) {
    if (folder.empty() || !platform::FileManager::facts(folder, nullptr, platform::LinkMode::Follow)) return false;
    // A leftover archive of a failed run would be updated in place, keeping entries of files
    // that are gone; start afresh.
    platform::FileSystem::current().unlink(archive);
    // Log files only: the folder also holds the database and the settings file.
    auto result = KQFileCommand::runAsCommand(
        "zip", {"-r", "-q", platform::lastComponent(archive), platform::lastComponent(folder), "-i", "*.log", "*.slog"},
        parentOf(folder));
    auto made = platform::FileManager::facts(archive, nullptr, platform::LinkMode::Follow);
    return result.succeeded() && made && made->type == platform::ItemType::File;
}

void KQSendLogChainManager::startUpload(const std::string& path, bool isFolder) {
    if (!isFolder) {
        uploadThreadGroup_->async(uploadQueue_, [this, path] { uploadFile(path); });
    } else {
        std::error_code error;
        fs::recursive_directory_iterator it(path, fs::directory_options::none, error), end;
        for (; !error && it != end; it.increment(error)) {
            std::string entry = it->path().string();
            if (platform::hasSuffix(entry, ".log"))
                uploadThreadGroup_->async(uploadQueue_, [this, entry] { uploadFile(entry); });
        }
    }
    uploadThreadGroup_->notify(uploadQueue_, [this, path, isFolder] { finishRun(path, isFolder); });
}

// A run that sent nothing (no region cookie, nothing to send) ends as a failure too.
void KQSendLogChainManager::finishRun(const std::string& path, bool isFolder) {
    Block success, failure;
    {
        std::lock_guard<std::mutex> lock(blockMutex_);
        success = sendSuucessBlock_;
        failure = sendFailBlock_;
    }
    bool failed = isUploadFailed_.load() || sentCount_.load() == 0;
    // The archive goes after every run, before the caller hears of the outcome, so it never
    // lingers in the log folder.
    if (!isFolder) {
        platform::Error error;
        if (platform::FileManager::exists(path) && !platform::FileManager::removeItem(path, &error))
            KQLOG_ERROR(kKQLogCategoryUploadLog, "remove file failed!\npath: {}\nerror: {}", path, error.description());
    }
    isUploading_ = false;
    if (failed) {
        if (failure) failure();
        return;
    }
    if (success) success();
}

void KQSendLogChainManager::uploadFile(const std::string& path) {
    if (!platform::hasSuffix(path, ".log") && !platform::hasSuffix(path, ".zip")) return;
    std::optional<std::string> region;
    if (auto cookies = SessionCookies::current().cookies()) {
        for (const auto& cookie : *cookies) {
            if (cookie.name == kRegionCookieName) {
                region = cookie.value;
                break;
            }
        }
    }
    if (!region) return;

    time_t now = time(nullptr);
    std::string fileName = platform::lastComponent(path);
    std::string server = logStorageServer();
    platform::HTTPRequest request(server + uploadPath(*region, fileName, now, UUID_, true), "PUT");
    request.headers.set("Content-Type", "application/json");
    // The held cookies go only where their domain, path and secure flag allow.
    if (auto cookie = cookiesFor(request.url)) request.headers.set("Cookie", *cookie);
    request.timeout = kRequestTimeout;
    request.useCookies = false;
    request.setBodyFile(path);
    // The address as logged: the region is a cookie value and stays out of the log.
    std::string downloadUrl = server + uploadPath("*", fileName, now, UUID_, false);

    auto call = BlockingCall<bool>::make(false);
    auto task = sessionManager_->uploadTask(std::move(request), [this, call, downloadUrl](const platform::HTTPResponse& response) {
        nlohmann::json answer;
        bool isObject = false;
        if (response.ok()) {
            answer = nlohmann::json::parse(response.body, nullptr, false);
            isObject = answer.is_object();
        }
        if (isObject) {
            auto code = answer.find("code");
            bool success = code == answer.end() || (code->is_number() && code->get<double>() == 0);
            if (success) {
                KQLOG_INFO(kKQLogCategoryUploadLog, "downLoadUrl: {}", downloadUrl);
            } else {
                isUploadFailed_ = true;
                KQLOG_ERROR(kKQLogCategoryUploadLog, "upload log failed, result:{}", response.body);
            }
        } else {
            isUploadFailed_ = true;
        }
        call->finish(true);
    });
    sentCount_++;
    task->start();
    if (!call->poll(kAnswerWait)) {
        task->cancel();
        isUploadFailed_ = true;
        call->poll(kCancelWait);
    }
}
