#pragma once

#include <string>
#include <string_view>
#include <type_traits>

// Common definitions shared by every subsystem.
class KQCommonDef {
public:
    // Joins the string arguments with one blank each, skipping anything that is not a string,
    // up to the first nullptr; answers "" when there is nothing to join.
    template <typename... Args>
    static std::string getLogFormatString(const Args&... args) {
        std::string out;
        bool stopped = false;
        (append(out, stopped, args), ...);
        if (!out.empty()) out.pop_back();
        return out;
    }

private:
    template <typename T>
    static void append(std::string& out, bool& stopped, const T& arg) {
        if (stopped) return;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
            stopped = true;
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            out.append(std::string_view(arg));
            out.push_back(' ');
        }
    }
};
