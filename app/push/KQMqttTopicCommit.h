#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/push/KQDriveTopic.h"

// Commits the synced folders' topics to the push session in batches.
class KQMqttTopicCommit {
public:
    static constexpr size_t kMaxTopicsPerRequest = 999;

    static void subscribeBySyncList(const std::optional<std::vector<KQDriveTopic>>& list);
    static void unSubscribeUnusedTopics(const std::optional<std::vector<KQDriveTopic>>& list);
    static void updateTopicInfo(const std::optional<KQDriveTopic>& topic);
    static void updateTopicPath(const std::string& path, const std::string& key);
    static void unSubscribeAll();

    template <typename T>
    static std::vector<std::vector<T>> speratorGroup(const std::optional<std::vector<T>>& list, size_t limit) {
        std::vector<std::vector<T>> groups;
        if (!list || list->empty() || limit == 0) return groups;
        for (size_t i = 0; i < list->size(); i += limit)
            groups.emplace_back(list->begin() + i, list->begin() + std::min(list->size(), i + limit));
        return groups;
    }
};
