#include "XQLogin/Struct/TokenAnswer.h"

#include <charconv>

namespace XQLogin {

std::string TokenAnswer::shownText(const nlohmann::json& answer, const char* key) {
    if (!answer.is_object()) return "";
    auto it = answer.find(key);
    return it != answer.end() && it->is_string() ? it->get<std::string>() : "";
}

std::optional<double> TokenAnswer::remainTime(const nlohmann::json& answer) {
    std::string remain = "0";
    if (answer.is_object()) {
        if (auto it = answer.find("remainTime"); it != answer.end() && it->is_string()) remain = it->get<std::string>();
    }
    if (remain.empty() || static_cast<unsigned char>(remain[0]) <= ' ') return std::nullopt;
    const char* begin = remain.c_str();
    if (*begin == '+') ++begin;
    double value = 0;
    auto [end, ec] = std::from_chars(begin, remain.c_str() + remain.size(), value);
    if (ec != std::errc() || end != remain.c_str() + remain.size() || !(value > 0)) return std::nullopt;
    return value;
}

}  // namespace XQLogin
