#include "app/ui/notices/LocalizedFormat.h"

#include <cctype>

#include "platform/foundation/Localization.h"

std::string fillLocalizedFormat(const std::string& format, const std::vector<std::string>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        size_t index = next;
        bool positional = false;
        size_t digits = j;
        while (digits < format.size() && std::isdigit(static_cast<unsigned char>(format[digits]))) ++digits;
        if (digits > j && digits < format.size() && format[digits] == '$') {
            index = std::stoul(format.substr(j, digits - j)) - 1;
            positional = true;
            j = digits + 1;
        }
        while (j < format.size() && (format[j] == 'l' || format[j] == 'h' || format[j] == 'q')) ++j;
        if (j >= format.size() || (format[j] != '@' && format[j] != 'd' && format[j] != 'i' && format[j] != 'u')) {
            out += format[i];  // not a conversion we fill: keep the text
            continue;
        }
        if (index < args.size()) out += args[index];
        if (!positional) ++next;
        i = j;
    }
    return out;
}

std::string localizedText(const std::string& key) { return platform::Localization::main().localizedString(key); }
