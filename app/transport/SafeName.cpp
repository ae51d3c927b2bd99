#include "app/transport/SafeName.h"

namespace {

// Cuts at most maxBytes bytes without splitting a UTF-8 sequence.
std::string cut(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

std::string SafeName::component(const std::string& text, size_t maxBytes) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        out.push_back(c == '/' || u < 0x20 || u == 0x7F ? '_' : c);
    }
    if (out == ".") out = "_";
    else if (out == "..") out = "__";
    return cut(out, maxBytes);
}

std::string SafeName::compose(const std::string& name, const std::string& id, const std::string& suffix) {
    std::string safeId = component(id);
    std::string safeSuffix = component(suffix);
    size_t reserved = safeId.size() + safeSuffix.size();
    size_t room = reserved >= kMaxComponentBytes ? 0 : kMaxComponentBytes - reserved;
    std::string out = component(name, room) + safeId + safeSuffix;
    return cut(out, kMaxComponentBytes);
}
