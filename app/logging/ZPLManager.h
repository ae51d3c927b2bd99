#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ipc/Connection.h"
#include "platform/ipc/ServiceLocation.h"
#include "platform/system/Subprocess.h"

// The application's side of the link to the bundled log-collection companion: one connection
// to its service, which stays unused until startZPLService; configuration, ticket-id requests
// and push commands go out over it, and the companion's two requests (its log upload finished;
// copy a new companion into place and reopen it) are answered here. The companion must be our
// own user's process running the bundled executable, or nothing is sent to it.
class ZPLManager {
public:
    using Command = nlohmann::json;
    static constexpr const char* kServiceName = "com.zeltacloud.zplService";
    static constexpr const char* kProduct = "Drive";
    static constexpr const char* kAppTitle = "Drive_Log Collection Tool";
    static constexpr const char* kCompanionFolder = "Contents/Library/LoginItems/ZPLApp.app";
    // The program inside the companion's folder.
    static constexpr const char* kCompanionProgram = "Contents/MacOS/ZPLApp";
    static constexpr const char* kCopyTool = "/usr/bin/rsync";
    static constexpr std::chrono::milliseconds kReopenDelay{1000};
    // Replies that do not come within this bound are dropped with their block.
    static constexpr std::chrono::seconds kReplyBound{120};

    struct Options {
        platform::ServiceLocation location;
        // The application bundle (empty: the running one, found from its resources).
        std::filesystem::path bundlePath;
    };

    static ZPLManager& shared();
    explicit ZPLManager(Options options);
    ~ZPLManager();

    // Once only: answers the companion's requests from now on and sends initializationFrom:.
    void startZPLService();
    bool didSetup() const;

    void setupConfigWithApiConfig(const nlohmann::json& apiConfig, const nlohmann::json& appConfig);
    void getCommandOnFinished(std::function<void(const std::optional<nlohmann::json>&,
                                                 const std::optional<nlohmann::json>&)> onFinished);
    void handleMqttMessageWithPayload(const nlohmann::json& payload,
                                      std::function<void(const std::optional<Command>&)> onFinished);
    void getTicketIdWithUserNo(const std::string& userNo, std::function<void(const std::string&)> onFinished);
    void download();
    // Opens the companion for a dictionary command unless the one this process opened still runs.
    void launchZPLWithCommand(const std::optional<Command>& command);

    // The companion's requests (normally reached through the connection).
    std::string callbackForUploadingLogWithStorageUrl(const std::string& storageUrl);
    // The reply comes after the reopen; never when the request is refused or the copy fails.
    void callbackForReopenZPLWithPath(const std::string& path, const std::string& source,
                                      std::function<void(const std::string&)> reply);

    // The platform UUID with its dashes; "" when unreadable.
    static std::string platformUUID();
    const std::filesystem::path& bundlePath() const { return bundle_; }
    std::filesystem::path companionPath() const;
    std::filesystem::path companionExecutable() const;

private:
    void send(const std::string& method, std::vector<platform::IpcValue> args,
              std::function<void(const platform::Message&)> onReply = {});
    void handleRequest(const platform::Message& message, const platform::Connection::Responder& reply);
    // Why a copy request is refused ("" when it may go ahead).
    std::string refusalOf(const std::string& path, const std::string& source) const;

    const Options options_;
    std::filesystem::path bundle_;
    std::shared_ptr<platform::Queue> queue_;
    std::shared_ptr<platform::Connection> connection_;
    mutable std::mutex mutex_;
    bool didSetup_ = false;
    std::optional<platform::Subprocess::Launched> zplAppInstanceRunning_;
};
