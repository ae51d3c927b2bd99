#include "XQLogin/API/EncryptDeviceIDAPI.h"
#include "XQLogin/Controller/LogHandoff.h"
#include "platform/dispatch/Queue.h"
#include "platform/net/HTTPSession.h"
#include "platform/security/Encoding.h"

namespace XQLogin {

std::optional<std::string> EncryptKeyAPI::readKeyAnswer(const Json& answer) {
    if (!answer.is_object() || answer.empty()) return std::nullopt;
    auto usage = answer.find("usage");
    auto type = answer.find("encryption_type");
    auto key = answer.find("key");
    if (usage == answer.end() || !usage->is_string() || usage->get<std::string>() != "device-id") return std::nullopt;
    if (type == answer.end() || !type->is_string() || type->get<std::string>() != "two-way") return std::nullopt;
    if (key == answer.end() || !key->is_string()) return std::nullopt;
    auto bytes = platform::Encoding::base64Decode(key->get<std::string>());
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    Json probe;
    try {
        probe = text;  // rejects bytes that are not UTF-8 when dumped
        (void)probe.dump();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return text;
}

void EncryptKeyAPI::findEncryptKey(std::function<void(const std::optional<std::string>&)> completion) {
    static const char* function = "findEncryptKey(completion:)";
    EncryptKeyAPI api;
    auto built = URLEncoding().encode(api, std::nullopt);
    auto* request = std::get_if<platform::HTTPRequest>(&built);
    if (!request) {
        XQ_LOG_ERROR(function, "[Login] EncryptKeyAPI make request error:request make incorrect: " +
                                   std::get<platform::Error>(built).description());
        completion(std::nullopt);
        return;
    }
    XQ_LOG_INFO(function, "[Login] EncryptKeyAPI request is:Optional(" + request->url + ")");
    const platform::HTTPRequest sent = *request;
    RequestLayer::session().send(sent, [api, sent, completion](const platform::HTTPResponse& response) {
        auto result = api.makeResult(sent, Answer::from(response));
        if (!result.isSuccess()) {
            const auto status = HTTPStatusCode::make(response.status);
            const std::string statusText = status ? "Optional(" + status->debugDescription() + ")" : "nil";
            const std::string description = result.error->description();
            platform::Queue::main()->async([completion, description, statusText] {
                completion(std::nullopt);
                XQ_LOG_ERROR(function, "[Login] EncryptKeyAPI Failed to get key error:" + description + ", response:" + statusText);
            });
            return;
        }
        Json shown = result.json;
        if (shown.is_object()) shown.erase("key");
        XQ_LOG_INFO(function, "[Login] EncryptKeyAPI Success response:" + shown.dump());
        const Json answer = result.json;
        platform::Queue::main()->async([completion, answer] {
            auto key = readKeyAnswer(answer);
            if (!key) XQ_LOG_ERROR(function, "[Login] EncryptKeyAPI Failed to get key");
            completion(key);
        });
    });
}

}  // namespace XQLogin
