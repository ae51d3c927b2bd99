#include "app/logging/ZPLManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "app/log/KQLog.h"
#include "platform/foundation/Localization.h"
#include "platform/system/DeviceInfo.h"
#include "platform/system/PrivilegedRunner.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using platform::IpcValue;
using platform::Message;

namespace {

std::optional<json> objectOf(const IpcValue& value) {
    if (value.type() != IpcValue::Type::Json) return std::nullopt;
    json j = value.parsedJson();
    if (j.is_discarded() || j.is_null()) return std::nullopt;
    return j;
}

void printLine(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// A folder that is really one (no symlink on the way) and belongs to us.
bool isOwnRealFolder(const fs::path& path, std::string* why) {
    if (!path.is_absolute()) return (*why = "not an absolute path"), false;
    fs::path walked;
    for (const auto& part : path) {
        walked /= part;
        struct stat st {};
        if (::lstat(walked.c_str(), &st) != 0) return (*why = "missing: " + walked.string()), false;
        if (S_ISLNK(st.st_mode)) return (*why = "a symbolic link: " + walked.string()), false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return (*why = "not a folder"), false;
    if (st.st_uid != ::geteuid()) return (*why = "not the user's folder"), false;
    return true;
}

}  // namespace

ZPLManager& ZPLManager::shared() {
    static ZPLManager* manager = new ZPLManager(Options{});
    return *manager;
}

ZPLManager::ZPLManager(Options options) : options_(std::move(options)) {
    bundle_ = options_.bundlePath.empty()
                  ? platform::Localization::main().resourcesDirectory().parent_path().parent_path()
                  : options_.bundlePath;
    queue_ = platform::Queue::create("zpl.connection");
    platform::ConnectionOptions c;
    c.location = options_.location;
    // Our own uid, running the bundled companion: the session goes to nobody else.
    c.server.executable = companionExecutable().string();
    connection_ = platform::Connection::toService(kServiceName, c, queue_);
}

ZPLManager::~ZPLManager() {
    if (connection_) connection_->invalidate();
    // Replies already on the connection's queue call back into this object: let them finish first.
    if (queue_) queue_->sync([] {});
}

fs::path ZPLManager::companionPath() const { return bundle_ / kCompanionFolder; }
fs::path ZPLManager::companionExecutable() const { return companionPath() / kCompanionProgram; }

bool ZPLManager::didSetup() const {
    std::lock_guard lock(mutex_);
    return didSetup_;
}

void ZPLManager::startZPLService() {
    {
        std::lock_guard lock(mutex_);
        if (didSetup_) return;
        didSetup_ = true;
    }
    connection_->setMessageHandler(
        [this](const Message& message, const platform::Connection::Responder& reply) { handleRequest(message, reply); });
    connection_->resume();
    send("initializationFrom:", {IpcValue::string(kProduct)});
}

void ZPLManager::send(const std::string& method, std::vector<IpcValue> args,
                      std::function<void(const Message&)> onReply) {
    // Before the set-up the connection stays unused, as a suspended one would.
    if (!didSetup()) return;
    Message call = Message::call(method, std::move(args));
    if (!onReply) {
        connection_->send(std::move(call));
        return;
    }
    connection_->send(std::move(call), kReplyBound,
                      [onReply](std::optional<Message> reply, std::optional<platform::Error> error) {
                          if (error || !reply) return;  // a lost message has no reply
                          onReply(*reply);
                      });
}

void ZPLManager::setupConfigWithApiConfig(const json& apiConfig, const json& appConfig) {
    send("setupConfigWithApiConfig:appConfig:", {IpcValue::json(apiConfig), IpcValue::json(appConfig)});
}

void ZPLManager::getCommandOnFinished(
    std::function<void(const std::optional<json>&, const std::optional<json>&)> onFinished) {
    send("getCommandOnFinished:", {}, [onFinished](const Message& reply) {
        if (onFinished) onFinished(objectOf(reply.arg(0)), objectOf(reply.arg(1)));
    });
}

void ZPLManager::handleMqttMessageWithPayload(const json& payload,
                                              std::function<void(const std::optional<Command>&)> onFinished) {
    send("handleMqttMessageWithPayload:onFinished:", {IpcValue::json(payload)}, [onFinished](const Message& reply) {
        if (onFinished) onFinished(objectOf(reply.arg(0)));
    });
}

void ZPLManager::getTicketIdWithUserNo(const std::string& userNo, std::function<void(const std::string&)> onFinished) {
    send("getTicketIdWithUserNo:onFinished:", {IpcValue::string(userNo)}, [onFinished](const Message& reply) {
        if (onFinished) onFinished(reply.arg(0).text());
    });
}

void ZPLManager::download() {
    send("downloadZPLOnFinished:", {}, [](const Message&) { printLine("success"); });
}

void ZPLManager::launchZPLWithCommand(const std::optional<Command>& command) {
    if (!command || !command->is_object()) return;
    printLine(companionPath().string());
    std::lock_guard lock(mutex_);
    if (zplAppInstanceRunning_ && !zplAppInstanceRunning_->hasTerminated()) return;
    // Always a new instance, told by its environment that the application opened it.
    zplAppInstanceRunning_ = platform::Subprocess::launch({companionExecutable().string()}, {"ZPLApp=running"});
}

std::string ZPLManager::callbackForUploadingLogWithStorageUrl(const std::string& storageUrl) {
    KQLOG_INFO(kKQLogCategoryZpl, "ZPL upload local log success: {}", storageUrl);
    return "Send log to Kivo successfully: " + storageUrl;
}

std::string ZPLManager::refusalOf(const std::string& path, const std::string& source) const {
    // Only the bundled companion is replaced, and only by a folder of the same name.
    if (fs::path(path).lexically_normal() != companionPath().lexically_normal())
        return "the target is not the bundled companion";
    const fs::path from(source);
    if (from.filename() != companionPath().filename()) return "the source is not a companion folder";
    std::string why;
    if (!isOwnRealFolder(from.lexically_normal(), &why)) return "the source is " + why;
    return "";
}

void ZPLManager::callbackForReopenZPLWithPath(const std::string& path, const std::string& source,
                                              std::function<void(const std::string&)> reply) {
    KQLOG_INFO(kKQLogCategoryZpl, "ZPL path:{}", path);
    const std::string refusal = refusalOf(path, source);
    const std::string parent = fs::path(path).parent_path().string();
    if (!refusal.empty()) {
        printLine("grantPermissionfor error refused: " + refusal);
        return;
    }
    // Two whole arguments that no shell reads; the administrator authorises the copy.
    auto result = platform::PrivilegedRunner::run(kCopyTool, {"-a", fs::path(source).lexically_normal().string(), parent});
    if (!result.launched || result.exitStatus != 0) {
        platform::Error error("grantPermissionfor(src:target:)", -1,
                              {{"script", std::string(kCopyTool) + " -a " + source + " " + parent},
                               {"error", result.output}});
        printLine("grantPermissionfor error " + error.description());
        return;
    }
    const std::string program = (fs::path(path) / kCompanionProgram).string();
    platform::Queue::main()->after(kReopenDelay, [program, reply] {
        const bool launched = platform::Subprocess::launch({program}).has_value();
        if (reply) reply(std::string("Reopen ZPL successfully : ") + (launched ? "true" : "false"));
    });
}

void ZPLManager::handleRequest(const Message& message, const platform::Connection::Responder& reply) {
    const std::string method = message.textMethod();
    if (method == "callbackForUploadingLogWithStorageUrl:reply:") {
        reply({IpcValue::string(callbackForUploadingLogWithStorageUrl(message.arg(0).text()))});
    } else if (method == "callbackForReopenZPLWithPath:source:reply:") {
        callbackForReopenZPLWithPath(message.arg(0).text(), message.arg(1).text(),
                                     [reply](const std::string& text) { reply({IpcValue::string(text)}); });
    }
}

std::string ZPLManager::platformUUID() { return platform::DeviceInfo::machineUUID(); }
