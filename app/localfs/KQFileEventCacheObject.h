#pragma once

#include <cstdint>
#include <string>

// A (path, flag) pair kept for pairing a clone source of an earlier batch with its copy.
class KQFileEventCacheObject {
public:
    const std::string& path() const { return path_; }
    void setPath(const std::string& p) { path_ = p; }
    uint32_t flag() const { return flag_; }
    void setFlag(uint32_t f) { flag_ = f; }

private:
    std::string path_;
    uint32_t flag_ = 0;
};
