#pragma once

#include <cstdint>
#include <string>

struct KQToolTipsDetail {
    static KQToolTipsDetail tooltipsWithUser(const std::string& user, const std::string& sourceName, int64_t action) {
        return KQToolTipsDetail{user, sourceName, action};
    }
    std::string user;
    std::string sourceName;
    int64_t action = 0;
};
