#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

using Bytes = std::vector<uint8_t>;

// One argument of an IPC message: a string, a JSON text, a signed integer, bytes, or nothing.
class IpcValue {
public:
    enum class Type : uint8_t { Null = 0, String = 1, Json = 2, Integer = 3, Bytes = 4 };

    IpcValue() = default;
    static IpcValue null() { return {}; }
    static IpcValue string(std::string text);
    static IpcValue json(const nlohmann::json& value);
    // A JSON text as it is; it must parse (checked when the message is decoded).
    static IpcValue jsonText(std::string text);
    static IpcValue integer(int64_t value);
    static IpcValue bytes(Bytes data);

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::Null; }
    // The text of a String or Json value ("" otherwise).
    const std::string& text() const { return text_; }
    int64_t integer() const { return integer_; }
    const Bytes& bytes() const { return bytes_; }
    // The parsed JSON of a Json value (discarded value when it is not one).
    nlohmann::json parsedJson() const;

    bool operator==(const IpcValue& other) const = default;

private:
    Type type_ = Type::Null;
    std::string text_;
    int64_t integer_ = 0;
    Bytes bytes_;
};

// A call, a reply or an error reply travelling on a connection. A call with a request id other
// than 0 wants a reply carrying the same id. The method is a number or a text.
class Message {
public:
    enum class Kind : uint8_t { Call = 1, Reply = 2, ErrorReply = 3 };
    using Method = std::variant<int64_t, std::string>;

    // The largest encoded message a frame may carry.
    static constexpr uint32_t kMaxFrameSize = 16u * 1024 * 1024;
    // The most arguments a message may carry (every value costs far more in memory than its
    // one byte on the wire).
    static constexpr uint32_t kMaxArguments = 65536;

    Message() = default;
    static Message call(Method method, std::vector<IpcValue> args = {});
    static Message reply(uint64_t requestId, std::vector<IpcValue> values);
    static Message errorReply(uint64_t requestId, const std::string& reason);

    Kind kind() const { return kind_; }
    uint64_t requestId() const { return requestId_; }
    void setRequestId(uint64_t id) { requestId_ = id; }
    const Method& method() const { return method_; }
    bool hasNumericMethod() const { return std::holds_alternative<int64_t>(method_); }
    int64_t numericMethod() const { return hasNumericMethod() ? std::get<int64_t>(method_) : -1; }
    std::string textMethod() const { return hasNumericMethod() ? std::string() : std::get<std::string>(method_); }
    const std::vector<IpcValue>& args() const { return args_; }
    // The argument at index, or a null value when there are fewer.
    const IpcValue& arg(size_t index) const;

    // The payload of one frame (without the length prefix).
    Bytes encode() const;
    // Strict decoding: every length within bounds, known tags only, valid JSON texts, nothing
    // left over. On failure answers none and says why.
    static std::optional<Message> decode(const uint8_t* data, size_t size, std::string* error);

    bool operator==(const Message& other) const = default;

private:
    Kind kind_ = Kind::Call;
    uint64_t requestId_ = 0;
    Method method_ = int64_t{0};
    std::vector<IpcValue> args_;
};

}  // namespace platform
