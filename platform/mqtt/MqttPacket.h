#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// MQTT 3.1.1 control packets: what the client writes and a decoder for what a broker sends.
namespace platform::mqtt {

enum class PacketType : uint8_t {
    Connect = 1,
    Connack = 2,
    Publish = 3,
    Puback = 4,
    Pubrec = 5,
    Pubrel = 6,
    Pubcomp = 7,
    Subscribe = 8,
    Suback = 9,
    Unsubscribe = 10,
    Unsuback = 11,
    Pingreq = 12,
    Pingresp = 13,
    Disconnect = 14,
};

// The largest remaining length the variable-length field can carry.
constexpr size_t kMaxRemainingLength = 268'435'455;
constexpr size_t kMaxStringLength = 65'535;

// Well-formed UTF-8 without U+0000 and without surrogates, as MQTT strings must be.
bool isValidString(const std::string& s);
// A topic to publish to: a valid string, not empty, without wildcards.
bool isValidTopicName(const std::string& s);
// A topic filter: a valid string, not empty, '+' and '#' only as whole levels, '#' only last.
bool isValidTopicFilter(const std::string& s);

struct ConnectFields {
    std::string clientId;
    std::string userName;                 // empty: no user name
    std::optional<std::string> password;  // sent only with a user name
    uint16_t keepAliveSeconds = 60;
    bool cleanSession = true;
};

// Encoders; the strings must have been checked (isValid…) before.
std::vector<uint8_t> encodeConnect(const ConnectFields& f);
std::vector<uint8_t> encodePublish(const std::string& topic, const std::vector<uint8_t>& payload, int qos,
                                   bool retain, uint16_t packetId);
std::vector<uint8_t> encodeSubscribe(uint16_t packetId, const std::vector<std::pair<std::string, int>>& filters);
std::vector<uint8_t> encodeUnsubscribe(uint16_t packetId, const std::vector<std::string>& filters);
// PUBACK, PUBREC, PUBREL or PUBCOMP.
std::vector<uint8_t> encodeAck(PacketType type, uint16_t packetId);
std::vector<uint8_t> encodePingreq();
std::vector<uint8_t> encodeDisconnect();

// Size of an encoded PUBLISH, to refuse one the remaining length cannot carry.
size_t publishRemainingLength(const std::string& topic, size_t payloadSize, int qos);

// A packet from the broker.
struct Incoming {
    PacketType type = PacketType::Pingresp;
    uint16_t packetId = 0;
    // CONNACK
    bool sessionPresent = false;
    int returnCode = 0;
    // PUBLISH
    std::string topic;
    std::vector<uint8_t> payload;
    int qos = 0;
    bool retained = false;
    bool duplicate = false;
    // SUBACK: granted QoS 0-2 or 0x80 per filter
    std::vector<int> granted;
};

// Splits the byte stream from a broker into packets. Anything a broker may not send, or a packet
// over the size bound, is malformed; the link must end then.
class Decoder {
public:
    explicit Decoder(size_t maxRemainingLength = kMaxRemainingLength) : max_(maxRemainingLength) {}

    void feed(const uint8_t* data, size_t size);

    enum class Result { Packet, NeedMore, Malformed };
    // The next complete packet, or why the stream is malformed.
    Result next(Incoming& out, std::string* why = nullptr);

private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    size_t max_;
};

}  // namespace platform::mqtt
