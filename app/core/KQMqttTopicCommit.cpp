#include "app/core/KQMqttTopicCommit.h"

#include <mutex>

#include "app/logging/KQLog.h"

namespace {
std::mutex gLock;
std::shared_ptr<KQMqttTopicCommit> gCommit;  // under gLock

std::vector<KQDriveTopic> validOnly(const std::vector<KQDriveTopic>& topics) {
    std::vector<KQDriveTopic> out;
    out.reserve(topics.size());
    for (const auto& t : topics) {
        if (KQMqttTopicCommit::isValidTopic(t.topic)) out.push_back(t);
        else KQLOG_WARN(kKQLogCategoryMqttMessage, "push topic refused: {}", t.topic);
    }
    return out;
}
}  // namespace

void KQMqttTopicCommit::install(std::shared_ptr<KQMqttTopicCommit> commit) {
    std::lock_guard lock(gLock);
    gCommit = std::move(commit);
}

std::shared_ptr<KQMqttTopicCommit> KQMqttTopicCommit::installed() {
    std::lock_guard lock(gLock);
    return gCommit;
}

bool KQMqttTopicCommit::isValidTopic(const std::string& topic) {
    if (topic.empty()) return false;
    if (topic.find_first_of(std::string("#+\0", 3)) != std::string::npos) return false;
    if (topic.front() == '/' || topic.back() == '/' || topic.find("//") != std::string::npos) return false;
    return true;
}

void KQMqttTopicCommit::subscribeBySyncList(const std::vector<KQDriveTopic>& topics) {
    auto commit = installed();
    auto valid = validOnly(topics);
    if (!commit || valid.empty()) return;
    for (size_t i = 0; i < valid.size(); i += kSubscribeGroup) {
        size_t end = std::min(valid.size(), i + kSubscribeGroup);
        commit->subscribe(std::vector<KQDriveTopic>(valid.begin() + i, valid.begin() + end));
    }
}

void KQMqttTopicCommit::unSubscribeUnusedTopics(const std::vector<KQDriveTopic>& topics) {
    if (auto commit = installed()) commit->unSubscribeUnused(topics);
}

void KQMqttTopicCommit::updateTopicPath(const std::string& path, const std::optional<std::string>& key) {
    if (!key || !isValidTopic(*key)) return;
    if (auto commit = installed()) commit->setTopicPath(path, *key);
}

void KQMqttTopicCommit::updateTopicInfo(const std::optional<KQDriveTopic>& topic) {
    if (!topic || !isValidTopic(topic->topic)) return;
    if (auto commit = installed()) commit->setTopicInfo(*topic);
}
