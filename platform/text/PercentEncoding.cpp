/*
 * Encodes text byte by byte against a table of allowed ASCII characters, and decodes it back. The
 * ready-made tables are built once on first use and shared; with and without return changed copies
 * and leave them as they are. None of the ready-made tables allows '%', so it comes out as "%25"
 * and survives a round trip.
 */
#include "platform/text/PercentEncoding.h"

#include "platform/text/Utf8.h"

namespace platform {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

PercentEncoding::Allowed PercentEncoding::Allowed::alphanumericsAnd(const std::string& extra) {
    Allowed a;
    for (unsigned c = 0; c < 128; ++c)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) a.bits_.set(c);
    return a.with(extra);
}

PercentEncoding::Allowed PercentEncoding::Allowed::with(const std::string& chars) const {
    Allowed a = *this;
    // Bytes of 128 and up are skipped because the bitset has no place for them, so a non-ASCII
    // character cannot be allowed.
    for (unsigned char c : chars)
        if (c < 128) a.bits_.set(c);
    return a;
}

PercentEncoding::Allowed PercentEncoding::Allowed::without(const std::string& chars) const {
    Allowed a = *this;
    for (unsigned char c : chars)
        if (c < 128) a.bits_.reset(c);
    return a;
}

const PercentEncoding::Allowed& PercentEncoding::urlQueryAllowed() {
    static const Allowed a = Allowed::alphanumericsAnd("!$&'()*+,-./:;=?@_~");
    return a;
}
const PercentEncoding::Allowed& PercentEncoding::urlFragmentAllowed() {
    static const Allowed a = Allowed::alphanumericsAnd("!$&'()*+,-./:;=?@_~");
    return a;
}
const PercentEncoding::Allowed& PercentEncoding::urlHostAllowed() {
    // Brackets are needed for IPv6 literals; '/', '?' and '@' are left out because they delimit
    // the host in a URL.
    static const Allowed a = Allowed::alphanumericsAnd("!$&'()*+,-.:;=[]_~");
    return a;
}
const PercentEncoding::Allowed& PercentEncoding::unreserved() {
    static const Allowed a = Allowed::alphanumericsAnd("-._~");
    return a;
}

std::string PercentEncoding::encode(const std::string& text, const Allowed& allowed) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (allowed.contains(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high half goes first: byte 0xC3 gives 12 and 3, hence "%C3".
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

std::optional<std::string> PercentEncoding::decode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // The text "%4" stops here: i + 2 is 2, which is not below the size of 2.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Checked on the whole result, since one character may span several escapes: "%C3%A9" is é,
    // while "%C3" alone is refused.
    if (!Utf8::isValid(out)) return std::nullopt;
    return out;
}

}  // namespace platform
