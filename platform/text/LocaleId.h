#pragma once

#include <string>

namespace platform {

// The parts of a locale identifier such as "zh_Hans_CN" or "ja-JP".
struct LocaleId {
    std::string language;  // "zh"
    std::string script;    // "Hans", or empty

    static LocaleId parse(const std::string& identifier);
};

}  // namespace platform
