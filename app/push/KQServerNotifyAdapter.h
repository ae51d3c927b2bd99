#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/KQJobInfo.h"
#include "app/push/KQDriveMqttMessage.h"
#include "platform/foundation/Value.h"

// Turns drive push messages into sync jobs. Stateless.
class KQServerNotifyAdapter {
public:
    using Completion = std::function<void(const std::shared_ptr<KQJobInfo>& job)>;
    using Dictionary = platform::Value::Dictionary;
    // The file information of a resource key, asynchronously (installed; the drive request layer by default).
    using FileInfoRequest = std::function<void(const std::string& resourceKey, int64_t resourceLocation,
                                               std::function<void(const std::optional<Dictionary>&)> success,
                                               std::function<void(const platform::Error&)> failure)>;
    static void setFileInfoRequest(FileInfoRequest request);

    static void getMqttMessageJob(const std::shared_ptr<KQDriveMqttMessage>& message, Completion completeHander);
    static bool checkNumberOfResourcekeysAndPaths(const KQMqttMessage& message);
    static void handleMqttMessageByPath(const std::shared_ptr<KQDriveMqttMessage>& message, const Completion& completion);
    static void handleMqttMessageByResourcekey(const std::shared_ptr<KQDriveMqttMessage>& message,
                                               const Completion& completion);
    static void getMqttMessageJobByResourcekey(const std::string& resourceKey, const Completion& completion);
    static std::shared_ptr<KQJobInfo> makeJobWithReskey(const std::optional<std::string>& resourceKey,
                                                        const std::optional<std::string>& path, int64_t type,
                                                        bool isfolder, const KQMqttMessage& mqttMsg);
    static std::shared_ptr<KQJobInfo> jobForCanceShared(const KQMqttMessage& message);
    static std::shared_ptr<KQJobInfo> dataToMqttJob(const std::optional<Dictionary>& data);
    static int64_t getSyncTargetByFileProperty(const Dictionary& data);
    static std::string getSpecialHeaderWith(const std::optional<std::string>& path, int64_t notiType);
    static int64_t getSourceAction(const std::optional<std::string>& actionName);
    static int64_t getTooltipsAction(int64_t sourceAction);
};
