/*
 * Parses one HTTP message incrementally. appendBytes gathers bytes in pending_ until the blank
 * line ending the head appears, hands the head to parseHead once, and from then on appends
 * straight to the body. Neither Content-Length nor chunked framing is interpreted, so the body is
 * the raw bytes and the caller decides when it is complete.
 */
#include "platform/net/HTTPMessage.h"

#include <cctype>

namespace platform {

namespace {

bool equalsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool isVersion(const std::string& s) { return s.rfind("HTTP/", 0) == 0 && s.size() > 5; }

}  // namespace

bool HTTPMessage::appendBytes(const char* data, size_t size) {
    if (headComplete_) {
        body_.append(data, size);
        return true;
    }
    // Searching old and new bytes together finds a blank line split between calls, such as "\r\n"
    // at the end of one and "\r\n" at the start of the next.
    std::string all = pending_ + std::string(data, size);
    auto end = all.find("\r\n\r\n");
    if (end == std::string::npos) {
        pending_ = std::move(all);
        return true;
    }
    if (!parseHead(all.substr(0, end))) return false;
    headComplete_ = true;
    pending_.clear();
    // Skips the four bytes of the blank line; whatever followed it in the same chunk is already
    // body.
    body_ = all.substr(end + 4);
    return true;
}

bool HTTPMessage::parseHead(const std::string& head) {
    std::vector<std::string> lines;
    for (size_t start = 0;;) {
        auto eol = head.find("\r\n", start);
        lines.push_back(head.substr(start, eol == std::string::npos ? std::string::npos : eol - start));
        if (eol == std::string::npos) break;
        start = eol + 2;
    }
    const std::string& first = lines.front();
    auto a = first.find(' ');
    if (a == std::string::npos) return false;
    auto b = first.find(' ', a + 1);
    std::string one = first.substr(0, a);
    // For "HTTP/1.1 200 OK", a is 8 and b is 12, so this takes three characters from 9, "200".
    // Without a second space the third part is empty, which a response allows and a request does
    // not, as its version belongs there.
    std::string two = first.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    std::string three = b == std::string::npos ? "" : first.substr(b + 1);
    if (kind_ == Kind::Request) {
        if (one.empty() || two.empty() || !isVersion(three)) return false;
        method_ = one;
        url_ = two;
        version_ = three;
    } else {
        if (!isVersion(one) || two.size() != 3 || !std::isdigit(static_cast<unsigned char>(two[0]))) return false;
        version_ = one;
        status_ = std::stoi(two);
    }
    std::vector<std::pair<std::string, std::string>> fields;
    for (size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string::npos || colon == 0) return false;
        fields.emplace_back(lines[i].substr(0, colon), trim(lines[i].substr(colon + 1)));
    }
    startLine_ = first;
    fields_ = std::move(fields);
    return true;
}

std::optional<std::string> HTTPMessage::valueForHeaderField(const std::string& name) const {
    for (const auto& [n, v] : fields_)
        if (equalsNoCase(n, name)) return v;
    return std::nullopt;
}

std::string HTTPMessage::serialized() const {
    // Before the head is complete this gives the raw bytes so far. Afterwards the head is rebuilt,
    // so "Name:value" comes out as "Name: value".
    if (!headComplete_) return pending_;
    std::string out = startLine_ + "\r\n";
    for (const auto& [n, v] : fields_) out += n + ": " + v + "\r\n";
    return out + "\r\n" + body_;
}

}  // namespace platform
