/*
 * Helpers shared by the emulator's hosts: the service clock, strict readers for parameters and
 * JSON bodies, and text encoding and decoding. The parameter and JSON readers throw badParameter
 * on bad input, so handlers can use their results directly, while parseInt and routeLocation
 * answer false and leave the output untouched. The date and device-id readers signal failure by 0
 * or empty text. The clock shift is the only state kept between calls.
 */
#include "emulator/HostSupport.h"

#include <openssl/evp.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>

#include <httplib.h>

#include "emulator/DriveModel.h"

namespace emulator {

using httplib::Request;

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {
// An offset rather than a fixed time, so the service clock keeps running: 3600000 puts it one hour
// ahead. Atomic because threads may read it while another sets it.
std::atomic<int64_t> gClockShiftMs{0};
}

int64_t serviceClockMs() { return nowMs() + gClockShiftMs.load(); }
void setServiceClockShiftMs(int64_t shift) { gClockShiftMs.store(shift); }
int64_t serviceClockShiftMs() { return gClockShiftMs.load(); }

// Takes no lock; callers sharing a queue between threads must hold its mutex. With a cap of 3,
// adding d to a, b, c leaves b, c, d.
void push(std::deque<json>& q, json j, size_t cap) {
    q.push_back(std::move(j));
    while (q.size() > cap) q.pop_front();
}

// Required means present, not filled: "name=" passes and returns empty text.
std::string param(const Request& req, const std::string& name, bool required) {
    if (!req.has_param(name.c_str())) {
        if (required) throw badParameter(name + " is missing");
        return "";
    }
    return req.get_param_value(name.c_str());
}

// Accepts an optional sign and digits only, so "+5" is 5 while "-", " 5" and "5x" fail. The limit
// of 19 characters includes the sign; a 19-digit value above the int64_t maximum passes the checks
// but makes stoll throw, which also answers false.
bool parseInt(const std::string& s, int64_t& out) {
    if (s.empty()) return false;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size() || s.find_first_not_of("0123456789", i) != std::string::npos || s.size() > 19) return false;
    try {
        out = std::stoll(s);
    } catch (...) {
        return false;
    }
    return true;
}

bool routeLocation(const std::ssub_match& segment, std::optional<int64_t>& location) {
    if (!segment.matched) return true;
    int64_t v = 0;
    if (!parseInt(segment.str(), v)) return false;
    location = v;
    return true;
}

int64_t intParam(const Request& req, const std::string& name, std::optional<int64_t> fallback, int64_t min,
                 int64_t max) {
    // Unlike in param, an empty value counts as absent here. The fallback is returned without a
    // range check; min and max are both allowed values.
    if (!req.has_param(name.c_str()) || req.get_param_value(name.c_str()).empty()) {
        if (!fallback) throw badParameter(name + " is missing");
        return *fallback;
    }
    int64_t v = 0;
    if (!parseInt(req.get_param_value(name.c_str()), v) || v < min || v > max)
        throw badParameter(name + " is not a number in range");
    return v;
}

// Absent and empty differ: without the parameter the fallback holds, but "name=" is false even
// when the fallback is true. Matching is case-sensitive, so "TRUE" throws.
bool boolParam(const Request& req, const std::string& name, bool fallback) {
    if (!req.has_param(name.c_str())) return fallback;
    auto v = req.get_param_value(name.c_str());
    if (v == "1" || v == "true" || v == "Y" || v == "overwrite") return true;
    if (v == "0" || v == "false" || v == "N" || v == "none" || v.empty()) return false;
    throw badParameter(name + " is not a Boolean");
}

json parseBody(const std::string& body) {
    // The last argument turns parse exceptions off; broken text comes back as a discarded value
    // and is refused together with arrays and bare values.
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) throw badParameter("body is not a JSON object");
    return j;
}

std::string jstr(const json& j, const char* key, bool required) {
    // The presence test must come first, since indexing a const object with a missing key is
    // undefined. Null is treated as absent.
    if (!j.contains(key) || j[key].is_null()) {
        if (required) throw badParameter(std::string(key) + " is missing");
        return "";
    }
    if (!j[key].is_string()) throw badParameter(std::string(key) + " is not text");
    return j[key].get<std::string>();
}

std::vector<std::pair<std::string, std::string>> formPairs(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> out;
    // Params is a multimap, so pairs come out sorted by name, not in body order: "b=2&a=1" yields
    // a first.
    httplib::Params params;
    httplib::detail::parse_query_text(body, params);
    for (auto& [k, v] : params) out.emplace_back(k, v);
    return out;
}

int64_t parseIsoMs(const std::string& text) {
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (!end) return 0;
    // timegm reads the fields as UTC, whatever the machine's time zone; text without an offset
    // therefore counts as UTC.
    int64_t secs = ::timegm(&tm);
    // Offset: Z, +hh:mm or +hhmm after optional fractions.
    while (*end == '.' || (*end >= '0' && *end <= '9')) ++end;
    if (*end == '+' || *end == '-') {
        // Local time east of UTC is ahead, so its offset is subtracted: 09:00:00+09:00 becomes
        // 00:00:00 UTC.
        int sign = *end == '+' ? 1 : -1;
        int hh = 0, mm = 0;
        if (std::sscanf(end + 1, "%2d:%2d", &hh, &mm) >= 1 || std::sscanf(end + 1, "%2d%2d", &hh, &mm) >= 1)
            secs -= sign * (hh * 3600 + mm * 60);
    }
    // Fractions were skipped above, so the result is in whole seconds.
    return secs * 1000;
}

// Empty pieces are dropped, so "/a//b/" split at "/" gives just a and b.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep))
        if (!cur.empty()) out.push_back(cur);
    return out;
}

std::string dumpJson(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

json ok(json result) { return json{{"code", "0"}, {"message", "success"}, {"result", std::move(result)}}; }

// Reads the input once, character by character, so ampersands added by an escape are not escaped
// again.
std::string markupEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::string base64Encode(const std::string& bytes) {
    // Four characters per started group of three bytes, plus one for the terminating zero
    // EVP_EncodeBlock writes: 10 bytes need 17, cut to 16 below.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

std::string openGcmDeviceId(const std::string& deviceId, const std::string& key) {
    // The cipher reads 16 key bytes through a bare pointer, so a shorter key must stop here.
    if (key.size() < 16 || deviceId.empty() || deviceId.size() % 4 != 0) return "";
    std::string raw(deviceId.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()), reinterpret_cast<const unsigned char*>(deviceId.data()),
                            static_cast<int>(deviceId.size()));
    if (n < 0) return "";
    // EVP_DecodeBlock counts padding as decoded zero bytes: 40 characters ending in "==" report
    // 30, of which 28 are real.
    size_t padding = 0;
    if (deviceId.back() == '=') ++padding;
    if (deviceId.size() > 1 && deviceId[deviceId.size() - 2] == '=') ++padding;
    raw.resize(static_cast<size_t>(n) - padding);
    // 28 is the 12-byte nonce plus the 16-byte tag; exactly 28 means an empty ciphertext.
    if (raw.size() < 28) return "";
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    const int cipherLength = static_cast<int>(raw.size() - 28);
    std::string plain(static_cast<size_t>(cipherLength) + 16, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0, total = 0;
    // The order matters: cipher first, then nonce length, then key and nonce. The chain stops at
    // the first failure, including a null context.
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), bytes) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &length, bytes + 12, cipherLength) == 1;
    total = length;
    // The tag must be set before the final call, which verifies it; until that succeeds the
    // decrypted text is unauthenticated and must not be returned.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(bytes + 12 + cipherLength)) == 1 &&
         EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + total, &length) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return "";
    plain.resize(static_cast<size_t>(total + length));
    return plain;
}

}  // namespace emulator
