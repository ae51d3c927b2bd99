// Push payloads from the broker: decoded as drive or notice messages, and a drive message made
// into jobs for each kind of root (the path road, which asks the server nothing).
#include <memory>

#include "app/core/KQJobInfo.h"
#include "app/push/KQDriveMqttMessage.h"
#include "app/push/KQMqttMessage.h"
#include "app/push/KQMqttNoticeMessage.h"
#include "app/push/KQServerNotifyAdapter.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string payload = plexo::fuzz::text(data, size);
    KQMqttNoticeMessage::decode(payload);
    auto message = KQMqttMessage::decode(payload);
    if (!message || !KQServerNotifyAdapter::checkNumberOfResourcekeysAndPaths(*message)) return 0;
    for (int64_t kind = 0; kind <= 3; ++kind) {
        auto drive = std::make_shared<KQDriveMqttMessage>();
        drive->mqttNotifyMessage = std::make_shared<KQMqttMessage>(*message);
        drive->type = kind;
        if (kind != 0) drive->childRootName = "Root";
        KQServerNotifyAdapter::getMqttMessageJob(drive, [](const std::shared_ptr<KQJobInfo>& job) {
            if (!job) return;
            // Every path a job carries stays absolute and free of "..".
            for (const auto& path : {job->serverPath(), job->destPath()}) {
                if (!path || path->empty()) continue;
                if ((*path)[0] != '/' || path->find("/../") != std::string::npos) __builtin_trap();
            }
        });
    }
    return 0;
}
