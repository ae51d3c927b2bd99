#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Where the tree hands the push topics of the folders it lists: the push channel's topic map,
// installed by the composition root. Without one the topics are dropped.
class FolderTopicSink {
public:
    struct Calls {
        // The folder with the topic key moved to a new server path.
        std::function<void(const std::string& path, const std::string& key)> updateTopicPath;
        // The folder topic with its server path and sync type.
        std::function<void(const std::string& key, const std::string& path, int64_t syncType)> updateTopicInfo;
    };
    static void install(Calls calls);
    static void updateTopicPath(const std::string& path, const std::string& key);
    static void updateTopicInfo(const std::string& key, const std::string& path, int64_t syncType);
};
