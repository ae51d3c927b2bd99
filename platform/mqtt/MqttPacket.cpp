/*
 * Builds the MQTT 3.1.1 packets a client sends and cuts the received byte stream back into checked
 * packets. The encoders keep no state and do not check their arguments, so topics and strings have
 * to pass the validators beforehand. Decoding is stateful: feed() appends whatever bytes arrived,
 * and next() is then called until it stops answering Packet, since one read may hold several
 * packets or only part of one. Incoming topics go through the same name check that is offered for
 * outgoing ones.
 */
#include "platform/mqtt/MqttPacket.h"

namespace platform::mqtt {

namespace {

// Writes seven bits per byte, lowest group first, with the top bit saying that another byte
// follows: 321 becomes 0xc1 0x02. The do-while makes zero still produce its one byte.
void putLength(std::vector<uint8_t>& out, size_t n) {
    do {
        uint8_t b = n % 128;
        n /= 128;
        if (n > 0) b |= 0x80;
        out.push_back(b);
    } while (n > 0);
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v & 0xff));
}

// Expects at most 65535 bytes, because the size is narrowed to the 16-bit prefix while the whole
// string is appended.
void putString(std::vector<uint8_t>& out, const std::string& s) {
    put16(out, static_cast<uint16_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// Fixed header followed by the body.
std::vector<uint8_t> packet(uint8_t first, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out;
    // Five is the type byte plus up to four length bytes.
    out.reserve(body.size() + 5);
    out.push_back(first);
    putLength(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

// Decodes each code point to verify the UTF-8 and refuses embedded NUL characters. An empty string
// passes; the topic checks reject it themselves.
bool isValidString(const std::string& s) {
    if (s.size() > kMaxStringLength) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned c = p[i];
        if (c == 0) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if ((c & 0xe0) == 0xc0) {
            len = 2;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Tested before the continuation bytes are read, so a sequence cut off at the end of the
        // string is not read past it.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        // Smallest code point allowed per sequence length, which rejects overlong forms: 0xc0 0xaf
        // decodes to 0x2f, below the 0x80 that two bytes require. Surrogates are refused too.
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += len;
    }
    return true;
}

bool isValidTopicName(const std::string& s) {
    return !s.empty() && isValidString(s) && s.find_first_of("+#") == std::string::npos;
}

bool isValidTopicFilter(const std::string& s) {
    if (s.empty() || !isValidString(s)) return false;
    size_t levelStart = 0;
    // Runs one step past the last character so that the final level, which no slash ends, is
    // checked as well.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] != '/') continue;
        std::string_view level(s.data() + levelStart, i - levelStart);
        if (level.find_first_of("+#") != std::string_view::npos) {
            // A wildcard must fill its level: "a/+/b" passes and "a/b+" fails. The next test
            // allows "#" in the last level only, so "a/#" passes and "a/#/b" fails.
            if (level.size() != 1) return false;
            if (level == "#" && i != s.size()) return false;
        }
        levelStart = i + 1;
    }
    return true;
}

std::vector<uint8_t> encodeConnect(const ConnectFields& f) {
    std::vector<uint8_t> body;
    putString(body, "MQTT");
    body.push_back(4);  // protocol level 3.1.1
    // The flags tell the broker which payload strings follow, so they must match the conditions
    // and order of the putString calls below. Clean session with user name and password gives
    // 0xc2; a password without a user name is left out.
    uint8_t flags = f.cleanSession ? 0x02 : 0;
    bool user = !f.userName.empty();
    if (user) flags |= 0x80;
    if (user && f.password) flags |= 0x40;
    body.push_back(flags);
    put16(body, f.keepAliveSeconds);
    putString(body, f.clientId);
    if (user) putString(body, f.userName);
    if (user && f.password) putString(body, *f.password);
    return packet(static_cast<uint8_t>(PacketType::Connect) << 4, body);
}

// Must agree with what encodePublish writes after the header. Topic "a/b" with a 10-byte payload
// at QoS 1 gives 2 + 3 + 2 + 10 = 17; QoS 0 carries no packet identifier.
size_t publishRemainingLength(const std::string& topic, size_t payloadSize, int qos) {
    return 2 + topic.size() + (qos > 0 ? 2 : 0) + payloadSize;
}

// Fills a single buffer instead of going through packet(), which saves a second copy of the
// payload. The packetId is ignored at QoS 0, and the duplicate flag is not set.
std::vector<uint8_t> encodePublish(const std::string& topic, const std::vector<uint8_t>& payload, int qos,
                                   bool retain, uint16_t packetId) {
    uint8_t first = static_cast<uint8_t>(static_cast<uint8_t>(PacketType::Publish) << 4 | (qos & 3) << 1 |
                                         (retain ? 1 : 0));
    std::vector<uint8_t> out;
    size_t remaining = publishRemainingLength(topic, payload.size(), qos);
    out.reserve(remaining + 5);
    out.push_back(first);
    putLength(out, remaining);
    putString(out, topic);
    if (qos > 0) put16(out, packetId);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> encodeSubscribe(uint16_t packetId, const std::vector<std::pair<std::string, int>>& filters) {
    std::vector<uint8_t> body;
    put16(body, packetId);
    for (const auto& [topic, qos] : filters) {
        putString(body, topic);
        body.push_back(static_cast<uint8_t>(qos));
    }
    // MQTT fixes the low header bits of SUBSCRIBE and UNSUBSCRIBE at 0x02; a broker must close the
    // connection on other values.
    return packet(static_cast<uint8_t>(PacketType::Subscribe) << 4 | 0x02, body);
}

std::vector<uint8_t> encodeUnsubscribe(uint16_t packetId, const std::vector<std::string>& filters) {
    std::vector<uint8_t> body;
    put16(body, packetId);
    for (const auto& topic : filters) putString(body, topic);
    return packet(static_cast<uint8_t>(PacketType::Unsubscribe) << 4 | 0x02, body);
}

std::vector<uint8_t> encodeAck(PacketType type, uint16_t packetId) {
    uint8_t flags = type == PacketType::Pubrel ? 0x02 : 0;
    return {static_cast<uint8_t>(static_cast<uint8_t>(type) << 4 | flags), 2, static_cast<uint8_t>(packetId >> 8),
            static_cast<uint8_t>(packetId & 0xff)};
}

std::vector<uint8_t> encodePingreq() { return {static_cast<uint8_t>(PacketType::Pingreq) << 4, 0}; }
std::vector<uint8_t> encodeDisconnect() { return {static_cast<uint8_t>(PacketType::Disconnect) << 4, 0}; }

// Drops consumed bytes lazily. A partly read buffer is shifted only when the consumed part exceeds
// both 64 KiB and the unread rest, so each shift moves fewer bytes than it frees.
void Decoder::feed(const uint8_t* data, size_t size) {
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > 64 * 1024 && start_ * 2 > buffer_.size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

// NeedMore leaves `out` and the read position alone, so parsing restarts at the same header after
// the next feed(). Malformed does not advance either, and may leave `out` partly filled.
Decoder::Result Decoder::next(Incoming& out, std::string* why) {
    auto malformed = [&](const char* text) {
        if (why) *why = text;
        return Result::Malformed;
    };
    const uint8_t* p = buffer_.data() + start_;
    size_t avail = buffer_.size() - start_;
    if (avail < 2) return Result::NeedMore;

    size_t length = 0;
    size_t header = 1;
    for (int shift = 0;; shift += 7) {
        // Tested before availability, so a fourth length byte with its continuation bit set fails
        // without waiting for a fifth.
        if (header > 4) return malformed("the remaining length takes more than four bytes");
        if (header >= avail) return Result::NeedMore;
        uint8_t b = p[header++];
        length |= static_cast<size_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) break;
    }
    if (length > max_) return malformed("the packet is larger than the client accepts");

    uint8_t type = p[0] >> 4;
    uint8_t flags = p[0] & 0x0f;
    // Checked before the body is complete, so a bad header ends the link at once.
    switch (static_cast<PacketType>(type)) {
    case PacketType::Connack:
    case PacketType::Puback:
    case PacketType::Pubrec:
    case PacketType::Pubcomp:
    case PacketType::Unsuback:
        if (flags != 0) return malformed("reserved header flags are set");
        // The length checks in this switch are what allow the second switch to read the fixed body
        // bytes without further bounds tests.
        if (length != 2) return malformed("an acknowledgement with a wrong length");
        break;
    case PacketType::Pubrel:
        if (flags != 0x02) return malformed("reserved header flags are set");
        if (length != 2) return malformed("an acknowledgement with a wrong length");
        break;
    case PacketType::Pingresp:
        if (flags != 0) return malformed("reserved header flags are set");
        if (length != 0) return malformed("a ping answer with a body");
        break;
    case PacketType::Suback:
        if (flags != 0) return malformed("reserved header flags are set");
        if (length < 3) return malformed("a subscribe acknowledgement without a result");
        break;
    case PacketType::Publish:
        if (((flags >> 1) & 3) == 3) return malformed("a message with QoS 3");
        if (length < 2) return malformed("a message without a topic");
        break;
    default:
        return malformed("a packet type a broker does not send");
    }
    if (avail - header < length) return Result::NeedMore;

    const uint8_t* body = p + header;
    // Clears what an earlier packet left in a reused `out`, such as granted codes that would
    // otherwise accumulate.
    out = Incoming{};
    out.type = static_cast<PacketType>(type);
    switch (out.type) {
    case PacketType::Connack:
        if (body[0] & 0xfe) return malformed("reserved acknowledgement flags are set");
        out.sessionPresent = body[0] & 1;
        out.returnCode = body[1];
        break;
    case PacketType::Puback:
    case PacketType::Pubrec:
    case PacketType::Pubrel:
    case PacketType::Pubcomp:
    case PacketType::Unsuback:
        out.packetId = get16(body);
        if (out.packetId == 0) return malformed("packet identifier 0");
        break;
    case PacketType::Suback:
        out.packetId = get16(body);
        if (out.packetId == 0) return malformed("packet identifier 0");
        for (size_t i = 2; i < length; ++i) {
            int code = body[i];
            if (code > 2 && code != 0x80) return malformed("a subscribe result outside 0-2 and 0x80");
            out.granted.push_back(code);
        }
        break;
    case PacketType::Publish: {
        out.qos = (flags >> 1) & 3;
        out.retained = flags & 1;
        out.duplicate = flags & 8;
        if (out.qos == 0 && out.duplicate) return malformed("a QoS 0 message flagged as duplicate");
        size_t topicLength = get16(body);
        // Offset of the payload within the body: a 3-byte topic at QoS 1 gives 7. When it equals
        // the length, the payload is empty.
        size_t fixed = 2 + topicLength + (out.qos > 0 ? 2 : 0);
        if (fixed > length) return malformed("a message shorter than its topic");
        out.topic.assign(reinterpret_cast<const char*>(body + 2), topicLength);
        if (!isValidTopicName(out.topic)) return malformed("a message with an invalid topic");
        if (out.qos > 0) {
            out.packetId = get16(body + 2 + topicLength);
            if (out.packetId == 0) return malformed("packet identifier 0");
        }
        out.payload.assign(body + fixed, body + length);
        break;
    }
    default:
        break;
    }
    // The packet is consumed only here, after every check has passed.
    start_ += header + length;
    return Result::Packet;
}

}  // namespace platform::mqtt
