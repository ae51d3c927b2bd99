#include <ctime>

#include "XQLogin/API/AuthAPI.h"
#include "XQLogin/API/EncryptDeviceIDAPI.h"
#include "XQLogin/Controller/XQLoginManager.h"
#include "XQLogin/Library/Cocoa Extension/TextUtilities.h"
#include "XQLogin/Library/Network/UserAgent.h"
#include "XQLogin/Struct/TokenAnswer.h"
#include "XQLogin/Util/AES128GCMEncryption.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Encoding.h"

namespace XQLogin {

namespace {

using AuthResult = ServerResult<AuthAPI::Error>;

constexpr double kNetworkRetryInterval = 60;      // seconds
constexpr double kMaxCheckInterval = 3600;        // seconds
constexpr double kStatisticPeriod = 86400;        // seconds
constexpr const char* kLegacyKeyDefaultsKey = "XQLoginDeviceIDKey";

const char* text(bool value) { return value ? "true" : "false"; }

double nextCheckDelay(double remain) {
    if (remain > kMaxCheckInterval) return kMaxCheckInterval;
    return remain - 60 > 0 ? remain - 60 : 0;
}

std::string printedDate(std::chrono::system_clock::time_point date) {
    std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

void tellTokenFailure(XQLoginManager& manager, LoginError::Kind kind) {
    if (auto delegate = manager.tokenDelagate()) delegate->loginManagerTokenDidFail(manager, LoginError::make(kind));
}

}  // namespace

std::string XQLoginManager::serviceCode() const {
    auto stored = config();
    if (!stored) return "";
    switch (stored->appType()) {
    case AppType::kqdrive: return "drive_client";
    case AppType::plexo_on:
    case AppType::uno_pc: return "uno_pc";
    case AppType::cpad_pc: return "cpad_pc";
    case AppType::test_gov: return "test_gov";
    }
    return "";
}

// Token check and refresh

void XQLoginManager::checkTokenForAuthLogin(std::function<void(bool)> callback) {
    static const char* function = "checkTokenForAuthLogin(callback:)";
    XQ_LOG_INFO(function, "[Token] check tokenInfo for authLogin");
    Json parameters{{"token", tokenString().value_or("")}};
    request(AuthAPI(AuthAPI::Case::tokenInfo), std::nullopt, parameters, 3, [this, callback](const AuthResult& result) {
        if (result.error) {
            if (result.error->kind() == AuthAPI::Error::Kind::network) {
                scheduleTokenCheck(kNetworkRetryInterval);
            } else {
                XQ_LOG_ERROR(function, "[Token] refresh error is " + result.error->description());
            }
            if (callback) callback(false);
            return;
        }
        XQ_LOG_INFO(function, "[Token] getTokenInfo success json: returnCode " + TokenAnswer::shownText(result.json, "returnCode") +
                                  ", remainTime " + TokenAnswer::shownText(result.json, "remainTime"));
        if (TokenAnswer::remainTime(result.json)) {
            if (callback) callback(true);
            XQ_LOG_INFO(function, "[Login] auto login refresh token: succeed");
        } else {
            XQ_LOG_INFO(function, "[Login] auto login refresh token: cookie expired");
            if (callback) callback(false);
        }
    });
}

void XQLoginManager::refreshToken() {
    static const char* function = "refreshToken()";
    XQ_LOG_INFO(function, std::string("refreshToken start isLoggedIn:") + text(isLoggedIn()) +
                              ", isUserAway:" + text(isUserAway()));
    if (!isLoggedIn()) {
        XQ_LOG_ERROR(function, "[Token] needLoginBeforeCall");
        tellTokenFailure(*this, LoginError::Kind::needLoginBeforeCall);
        return;
    }
    request(AuthAPI(AuthAPI::Case::refreshToken), std::nullopt, std::nullopt, 3, [this](const AuthResult& result) {
        if (result.error) {
            XQ_LOG_ERROR(function, "refreshToken failed json " + result.error->description());
            switch (result.error->kind()) {
            case AuthAPI::Error::Kind::network:
                // The network may come back: check again in a minute.
                scheduleTokenCheck(kNetworkRetryInterval);
                break;
            case AuthAPI::Error::Kind::networkCode: break;
            default: tellTokenFailure(*this, LoginError::Kind::tokenExpired); break;
            }
            return;
        }
        XQ_LOG_INFO(function, "refreshToken success json: returnCode " + TokenAnswer::shownText(result.json, "returnCode") +
                                  ", remainTime " + TokenAnswer::shownText(result.json, "remainTime"));
        if (auto remain = TokenAnswer::remainTime(result.json)) {
            scheduleTokenCheck(nextCheckDelay(*remain));
            XQ_LOG_INFO(function, "[Token] succeed refreshToken");
        } else {
            XQ_LOG_INFO(function, "[Token] expired");
            tellTokenFailure(*this, LoginError::Kind::tokenError);
        }
    });
}

void XQLoginManager::getTokenInfo() {
    static const char* function = "getTokenInfo()";
    cancelTokenCheckItem();
    XQ_LOG_INFO(function, "[Token] getTokenInfo start");
    auto token = tokenString();
    if (!token || token->empty()) {
        tellTokenFailure(*this, LoginError::Kind::tokenError);
        return;
    }
    if (!isLoggedIn()) {
        XQ_LOG_ERROR(function, "[Token] isLoggedIn is false, cancel refresh token");
        tellTokenFailure(*this, LoginError::Kind::needLoginBeforeCall);
        return;
    }
    request(AuthAPI(AuthAPI::Case::tokenInfo), std::nullopt, Json{{"token", *token}}, 3, [this](const AuthResult& result) {
        if (result.error) {
            if (result.error->kind() == AuthAPI::Error::Kind::network) {
                scheduleTokenCheck(kNetworkRetryInterval);
            } else {
                XQ_LOG_ERROR(function, "[Token] refresh error is " + result.error->description());
                tellTokenFailure(*this, LoginError::Kind::tokenExpired);
            }
            return;
        }
        XQ_LOG_INFO(function, "[Token] getTokenInfo success json: returnCode " + TokenAnswer::shownText(result.json, "returnCode") +
                                  ", remainTime " + TokenAnswer::shownText(result.json, "remainTime"));
        if (auto remain = TokenAnswer::remainTime(result.json)) {
            scheduleTokenCheck(nextCheckDelay(*remain));
        } else {
            XQ_LOG_INFO(function, "[Token] json error");
            tellTokenFailure(*this, LoginError::Kind::tokenExpired);
        }
    });
}

void XQLoginManager::scheduleTokenCheck(double interval) {
    static const char* function = "scheduleTokenCheck(for:)";
    if (!isLoggedIn()) {
        XQ_LOG_ERROR(function, "[Token] isLoggedIn is false, cancel refresh token");
        cancelTokenCheckItem();
        tellTokenFailure(*this, LoginError::Kind::needLoginBeforeCall);
        return;
    }
    const auto date = std::chrono::system_clock::now() +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(interval));
    XQ_LOG_INFO(function, "[Token] scheduleTokenCheckTimer: " + printedDate(date));
    if (auto delegate = tokenDelagate()) delegate->loginManagerDidRefreshTokenInfo(*this, TokenInfo(date, tokenString().value_or("")));
    platform::Queue::main()->async([this, interval] {
        if (interval > 0) {
            resetTokenCheckItem();
            std::shared_ptr<platform::WorkItem> item;
            {
                std::lock_guard lock(mutex_);
                item = tokenCheckItem_;
            }
            if (item) item->dispatchAfter(platform::Queue::main(), scaled(interval));
        } else {
            getTokenInfo();
        }
    });
}

void XQLoginManager::resetTokenCheckItem() {
    auto item = platform::WorkItem::create([this] { getTokenInfo(); });
    std::shared_ptr<platform::WorkItem> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(tokenCheckItem_, item);
    }
    if (previous) previous->cancel();
}

void XQLoginManager::cancelTokenCheckItem() {
    std::shared_ptr<platform::WorkItem> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::move(tokenCheckItem_);
    }
    if (previous) previous->cancel();
}

void XQLoginManager::updateTokenCheckItem() {
    XQ_LOG_INFO("updateTokenCheckItem()", std::string("UpdateTokenCheckItem isAutoRefreshToken: isUserAway:") +
                                              text(isUserAway()) + ", isLoggedIn:" + text(isLoggedIn()));
    if (!isUserAway() && isLoggedIn()) {
        refreshToken();
    } else {
        cancelTokenCheckItem();
    }
}

// Service check

void XQLoginManager::serviceCheck(std::function<void(const std::optional<std::string>&, bool)> callback) {
    static const char* function = "serviceCheck(callback:)";
    auto info = userInfo();
    if (!info) {
        callback("no user info", false);
        return;
    }
    Json parameters{{"userIdNo", std::to_string(info->userNo())}};
    request(AuthAPI(AuthAPI::Case::serviceCheck2), std::to_string(info->domainId()), parameters, 1,
            [this, callback](const AuthResult& result) {
                if (result.error) {
                    XQ_LOG_ERROR(function, "[Login] service check error: " + result.error->description());
                    callback(result.error->description(), false);
                    return;
                }
                const Json& json = result.json;
                auto services = json.is_object() ? json.find("subServices") : json.end();
                bool readable = json.is_object() && services != json.end() && services->is_array();
                if (readable) {
                    for (const auto& item : *services) readable = readable && item.is_string();
                }
                std::string text;
                if (readable) {
                    try {
                        text = json.dump();
                    } catch (const std::exception&) {
                        readable = false;
                    }
                }
                if (!readable) {
                    XQ_LOG_ERROR(function, "[Login] service check error: " + json.dump(-1, ' ', false, Json::error_handler_t::replace));
                    callback(std::nullopt, false);
                    return;
                }
                const std::string code = serviceCode();
                bool allowed = false;
                for (const auto& item : *services) allowed = allowed || item.get<std::string>() == code;
                callback(text, allowed);
                XQ_LOG_INFO(function, text);
                XQ_LOG_INFO(function, "[Login] service check: succeed");
            });
}

// Usage report and access log

void XQLoginManager::startStatisticTimer() {
    std::shared_ptr<platform::Timer> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::move(statisticTimer_);
    }
    if (previous) previous->invalidate();
    executePeriodicTask();
    // The daily timer belongs to the main loop, whichever thread the login answer came on.
    auto timer = platform::Timer::create(scaled(kStatisticPeriod), true,
                                         [this](platform::Timer&) { executePeriodicTask(); });
    {
        std::lock_guard lock(mutex_);
        statisticTimer_ = timer;
    }
    timer->schedule(platform::RunLoop::main());
}

void XQLoginManager::executePeriodicTask() {
    statisticAppHistory([](bool) {});
    auto info = userInfo();
    accessLog(info ? std::to_string(info->userNo()) : "0", [](bool) {});
}

void XQLoginManager::statisticAppHistory(std::function<void(bool)> callback) {
    static const char* function = "statisticAppHistory(callback:)";
    auto stored = config();
    const std::string code = serviceCode();
    Json parameters{{"appType", code},
                    {"appVersion", (stored ? stored->appVersion() : "") + "." + UserAgent::buildVersion()},
                    {"machineId", stored && !stored->macAddress().empty() ? stored->macAddress().front() : ""},
                    {"modelName", UserAgent::deviceModelName()},
                    {"os", "Mac"},
                    {"osVersion", UserAgent::systemVersion()},
                    {"installedAppTypes", Json::array({code})}};
    request(AuthAPI(AuthAPI::Case::statistics), std::nullopt, parameters, 1, [callback](const AuthResult& result) {
        if (result.error) {
            XQ_LOG_ERROR(function, "[Login] statistic app history error: " + result.error->description());
            callback(false);
            return;
        }
        XQ_LOG_INFO(function, result.json.dump());
        callback(true);
        XQ_LOG_INFO(function, "[Login] statistic app history: succeed");
    });
}

void XQLoginManager::accessLog(const std::string& userIdNo, std::function<void(bool)> callback) {
    static const char* function = "accessLog(userIdNo:callback:)";
    const std::string code = serviceCode();
    const auto stored = config();
    getDeviceID([userIdNo, callback, code, stored](const std::optional<std::string>& deviceId) {
        if (!deviceId) return;
        Json parameters{{"appType", code},
                        {"appVersion", (stored ? stored->appVersion() : "") + "." + UserAgent::buildVersion()},
                        {"deviceId", *deviceId},
                        {"modelName", UserAgent::deviceModelName()},
                        {"os", "Mac"},
                        {"osVersion", UserAgent::systemVersion()}};
        request(AuthAPI(AuthAPI::Case::accessLog), userIdNo, parameters, 1, [callback](const AuthResult& result) {
            if (result.error) {
                XQ_LOG_ERROR(function, "[Login] access log error: " + result.error->description());
                callback(false);
                return;
            }
            callback(true);
            XQ_LOG_INFO(function, "[Login] access log: succeed");
        });
    });
}

// Device identity

void XQLoginManager::getDeviceID(std::function<void(const std::optional<std::string>&)> callback) {
    if (!config()) {
        callback(std::nullopt);
        return;
    }
    getEncryptKey(true, [this, callback](const std::optional<std::string>& key, bool fromStore) {
        formDeviceID(key, fromStore, callback);
    });
}

void XQLoginManager::getEncryptKey(bool allowStored, std::function<void(const std::optional<std::string>&, bool)> callback) {
    static const char* function = "getEncryptKey(callback:)";
    if (allowStored) {
        auto stored = UserDefaultsManager::loadEncryptKey();
        if (!stored) {
            // A copy an earlier version kept in the user defaults moves into the keychain.
            auto& defaults = platform::UserDefaults::standard();
            if (auto legacy = defaults.stringForKey(kLegacyKeyDefaultsKey); legacy && !legacy->empty()) {
                UserDefaultsManager::saveEncryptKey(*legacy);
                defaults.removeObject(kLegacyKeyDefaultsKey);
                defaults.synchronize();
                stored = legacy;
            }
        }
        if (stored) {
            XQ_LOG_ERROR(function, "[Login] Get encrypt key from local");
            callback(stored, true);
            return;
        }
    }
    XQ_LOG_INFO(function, "[Login] Begin get encrypt key from EncryptKeyAPI");
    EncryptKeyAPI::findEncryptKey([callback](const std::optional<std::string>& key) {
        if (key) {
            UserDefaultsManager::saveEncryptKey(*key);
            callback(key, false);
            XQ_LOG_INFO(function, "[Login] Get encrypt key from EncryptKeyAPI");
        } else {
            callback(std::nullopt, false);
        }
    });
}

void XQLoginManager::formDeviceID(const std::optional<std::string>& key, bool keyWasStored,
                                  std::function<void(const std::optional<std::string>&)> callback) {
    static const char* function = "getDeviceID(callback:)";
    if (!key) {
        XQ_LOG_ERROR(function, "[Login] Failed to get encrypt key");
        callback(std::nullopt);
        return;
    }
    auto stored = config();
    if (!stored || stored->macAddress().empty()) {
        callback(std::nullopt);
        XQ_LOG_ERROR(function, "[Login] Failed to get macAddress:[]");
        return;
    }
    auto sealed = AES128GCMEncryption::encrypt(stored->macAddress().front(), *key);
    if (auto* error = std::get_if<CryptoError>(&sealed)) {
        if (keyWasStored) {
            // A stored key the cipher refuses is dropped and fetched anew, once.
            XQ_LOG_ERROR(function, "[Login] Stored encrypt key refused, fetching a new one: " + error->errorDescription());
            UserDefaultsManager::removeEncryptKey();
            getEncryptKey(false, [this, callback](const std::optional<std::string>& fresh, bool) {
                formDeviceID(fresh, false, callback);
            });
            return;
        }
        callback(std::nullopt);
        XQ_LOG_ERROR(function, "[Login] Encry key error: " + error->errorDescription());
        return;
    }
    const auto& result = std::get<AES128GCMEncryption::EncryptionResult>(sealed);
    XQ_LOG_INFO(function, std::string("[Login] Validate encryption result format: ") +
                              text(AES128GCMEncryption::validateEncryptionResult(result)));
    std::vector<uint8_t> joined = result.nonce;
    joined.insert(joined.end(), result.ciphertext.begin(), result.ciphertext.end());
    joined.insert(joined.end(), result.tag.begin(), result.tag.end());
    callback(platform::Encoding::base64Encode(joined));
}

}  // namespace XQLogin
