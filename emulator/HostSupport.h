#pragma once

// Shared by the emulator's host files: request limits, parameter and body readers, answer text.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
struct Request;
}

namespace emulator {

using nlohmann::json;

constexpr size_t kMaxRequest = 8u << 20;          // every request but content uploads
constexpr size_t kMaxUpload = 128u << 20;         // one single upload or one part, streamed to disk
constexpr size_t kMaxLogBundle = 256u << 20;      // one log bundle, counted, not kept
constexpr size_t kLogCap = 5000;

int64_t nowMs();
// The service's own clock, which a test can set ahead of (or behind) this machine's: the dates
// the service stamps on items and hands out as its time.
int64_t serviceClockMs();
void setServiceClockShiftMs(int64_t shift);
int64_t serviceClockShiftMs();
// Appends to a log queue, dropping the oldest entries past `cap`.
void push(std::deque<json>& q, json j, size_t cap = kLogCap);
std::string param(const httplib::Request& req, const std::string& name, bool required = true);
bool parseInt(const std::string& s, int64_t& out);
// The location of a "/rl/<n>/" route segment: none when the segment is absent; false when it
// is not a number.
bool routeLocation(const std::ssub_match& segment, std::optional<int64_t>& location);
int64_t intParam(const httplib::Request& req, const std::string& name, std::optional<int64_t> fallback, int64_t min,
                 int64_t max);
bool boolParam(const httplib::Request& req, const std::string& name, bool fallback);
json parseBody(const std::string& body);
std::string jstr(const json& j, const char* key, bool required = true);
// Form text "a=1&b=2" into pairs, percent-decoded.
std::vector<std::pair<std::string, std::string>> formPairs(const std::string& body);
int64_t parseIsoMs(const std::string& text);
std::vector<std::string> split(const std::string& s, char sep);
// Request text is not always valid UTF-8; answers and logs replace what is not.
std::string dumpJson(const json& j);
json ok(json result);
std::string base64Encode(const std::string& bytes);
// Text for XML or HTML content and attribute values.
std::string markupEscaped(const std::string& text);
// Opens a device id: base64 of a 12-byte nonce, the AES-128-GCM ciphertext and its 16-byte tag,
// under the first 16 bytes of the key text. "" when it does not open.
std::string openGcmDeviceId(const std::string& deviceId, const std::string& key);

}  // namespace emulator
