/*
 * Turns messages into the payload of one frame and back. encode() appends the fields to a growing
 * buffer through the put helpers, and decode() walks the same layout with a Reader, which checks
 * the bytes left before each read and keeps the first error for the caller. The two sides mirror
 * each other field by field, so a change of layout has to touch both. The factories above them
 * fill in a value's or message's type together with the one field that belongs to it.
 */
#include "platform/ipc/Message.h"

#include <algorithm>

namespace platform {

// Wire layout (all integers big-endian):
//   u8 version (1) | u8 kind | u64 request id | u8 method tag (0 number, 1 text)
//   | method (i64, or u32 length + bytes) | u32 argument count | arguments
// Each argument: u8 type, then nothing (null), i64 (integer) or u32 length + bytes.

namespace {

constexpr uint8_t kVersion = 1;

void putU8(Bytes& out, uint8_t v) { out.push_back(v); }
void putU32(Bytes& out, uint32_t v) {
    // Most significant byte first: 258 (0x102) goes out as 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void putU64(Bytes& out, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void putBlob(Bytes& out, const uint8_t* data, size_t size) {
    putU32(out, static_cast<uint32_t>(size));
    out.insert(out.end(), data, data + size);
}
void putText(Bytes& out, const std::string& s) {
    putBlob(out, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// A cursor over a borrowed buffer. p and left move together, so p + left stays the end of the
// buffer, which must outlive the reader.
struct Reader {
    const uint8_t* p;
    size_t left;
    std::string error;

    // Keeps the first reason only and returns false, so a read can report and leave in one
    // statement.
    bool fail(const std::string& why) {
        if (error.empty()) error = why;
        return false;
    }
    bool u8(uint8_t& v) {
        if (left < 1) return fail("truncated message");
        v = *p++;
        --left;
        return true;
    }
    bool u32(uint32_t& v) {
        if (left < 4) return fail("truncated message");
        v = 0;
        // Each new byte pushes the earlier ones up: 00 00 01 02 gives 0, 0, 1 and then 258.
        for (int i = 0; i < 4; ++i) v = (v << 8) | p[i];
        p += 4;
        left -= 4;
        return true;
    }
    bool u64(uint64_t& v) {
        if (left < 8) return fail("truncated message");
        v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
        p += 8;
        left -= 8;
        return true;
    }
    bool blob(const uint8_t*& data, uint32_t& size) {
        if (!u32(size)) return false;
        // The four length bytes are already consumed here, so left counts only what follows them.
        // With 3 bytes left, a length of 4 is refused and a length of 3 leaves 0. Without this
        // test the subtraction below would wrap around.
        if (size > left) return fail("length " + std::to_string(size) + " runs past the end of the message");
        // Points into the input without copying; the caller copies what it wants to keep.
        data = p;
        p += size;
        left -= size;
        return true;
    }
    bool text(std::string& s) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!blob(data, size)) return false;
        // Assigning with an explicit size keeps zero bytes inside the text.
        s.assign(reinterpret_cast<const char*>(data), size);
        return true;
    }
};

}  // namespace

IpcValue IpcValue::string(std::string text) {
    IpcValue v;
    v.type_ = Type::String;
    v.text_ = std::move(text);
    return v;
}

// The indent of -1 gives compact text without line breaks, and false leaves non-ASCII characters
// unescaped.
IpcValue IpcValue::json(const nlohmann::json& value) {
    // Invalid UTF-8 inside strings becomes U+FFFD rather than an exception.
    return jsonText(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

IpcValue IpcValue::jsonText(std::string text) {
    IpcValue v;
    v.type_ = Type::Json;
    v.text_ = std::move(text);
    return v;
}

IpcValue IpcValue::integer(int64_t value) {
    IpcValue v;
    v.type_ = Type::Integer;
    v.integer_ = value;
    return v;
}

IpcValue IpcValue::bytes(Bytes data) {
    IpcValue v;
    v.type_ = Type::Bytes;
    v.bytes_ = std::move(data);
    return v;
}

// Parses anew on each call and with exceptions off, so text that does not parse also gives a
// discarded value; callers test is_discarded() instead of catching.
nlohmann::json IpcValue::parsedJson() const {
    if (type_ != Type::Json) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text_, nullptr, false);
}

// The request id stays 0, which asks for no reply, until setRequestId() gives it another value.
Message Message::call(Method method, std::vector<IpcValue> args) {
    Message m;
    m.kind_ = Kind::Call;
    m.method_ = std::move(method);
    m.args_ = std::move(args);
    return m;
}

// The method keeps its default, the number 0. It is still encoded, so replies have the same layout
// as calls.
Message Message::reply(uint64_t requestId, std::vector<IpcValue> values) {
    Message m;
    m.kind_ = Kind::Reply;
    m.requestId_ = requestId;
    m.args_ = std::move(values);
    return m;
}

Message Message::errorReply(uint64_t requestId, const std::string& reason) {
    Message m;
    m.kind_ = Kind::ErrorReply;
    m.requestId_ = requestId;
    m.args_.push_back(IpcValue::string(reason));
    return m;
}

const IpcValue& Message::arg(size_t index) const {
    // Static, because a reference to it is returned and must stay valid after the call. A
    // reference to a real argument lives only as long as the message does.
    static const IpcValue kNull;
    return index < args_.size() ? args_[index] : kNull;
}

// A call with a numeric method and no arguments takes 23 bytes: version 1, kind 1, request id 8,
// method tag 1, method 8 and argument count 4.
Bytes Message::encode() const {
    Bytes out;
    putU8(out, kVersion);
    putU8(out, static_cast<uint8_t>(kind_));
    putU64(out, requestId_);
    if (hasNumericMethod()) {
        putU8(out, 0);
        // Negative numbers travel in two's complement: -1 becomes eight 0xFF bytes, and the cast
        // back in decode() restores it.
        putU64(out, static_cast<uint64_t>(std::get<int64_t>(method_)));
    } else {
        putU8(out, 1);
        putText(out, std::get<std::string>(method_));
    }
    putU32(out, static_cast<uint32_t>(args_.size()));
    for (const auto& a : args_) {
        // The enum values themselves go on the wire, so renumbering them would change the format.
        putU8(out, static_cast<uint8_t>(a.type()));
        switch (a.type()) {
            case IpcValue::Type::Null: break;
            case IpcValue::Type::String:
            case IpcValue::Type::Json: putText(out, a.text()); break;
            case IpcValue::Type::Integer: putU64(out, static_cast<uint64_t>(a.integer())); break;
            case IpcValue::Type::Bytes: putBlob(out, a.bytes().data(), a.bytes().size()); break;
        }
    }
    return out;
}

std::optional<Message> Message::decode(const uint8_t* data, size_t size, std::string* error) {
    Reader r{data, size, {}};
    Message m;
    // Holds the reader by reference, so it hands over the reason recorded by the read that has
    // just failed.
    auto failed = [&]() -> std::optional<Message> {
        if (error) *error = r.error;
        return std::nullopt;
    };
    uint8_t version = 0, kind = 0, methodTag = 0;
    if (!r.u8(version)) return failed();
    // Tested before anything else is read, since the meaning of the later bytes depends on the
    // version.
    if (version != kVersion) {
        r.fail("unknown message version " + std::to_string(version));
        return failed();
    }
    if (!r.u8(kind)) return failed();
    // Checked before the cast, so kind_ holds only named values. A new Kind needs this range
    // widened.
    if (kind < 1 || kind > 3) {
        r.fail("unknown message kind " + std::to_string(kind));
        return failed();
    }
    m.kind_ = static_cast<Kind>(kind);
    if (!r.u64(m.requestId_) || !r.u8(methodTag)) return failed();
    if (methodTag == 0) {
        uint64_t v = 0;
        if (!r.u64(v)) return failed();
        m.method_ = static_cast<int64_t>(v);
    } else if (methodTag == 1) {
        std::string s;
        if (!r.text(s)) return failed();
        m.method_ = std::move(s);
    } else {
        r.fail("unknown method tag " + std::to_string(methodTag));
        return failed();
    }
    uint32_t count = 0;
    if (!r.u32(count)) return failed();
    // Every argument takes at least its type byte.
    if (count > r.left || count > kMaxArguments) {
        r.fail("argument count " + std::to_string(count) + " exceeds the message");
        return failed();
    }
    // Room grows with the arguments really read, not with what the count claims.
    m.args_.reserve(std::min<uint32_t>(count, 64));
    // A count that passes the check can still be too high: 3 declared integers take 27 bytes, and
    // if only 20 are left the third one fails as truncated.
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t type = 0;
        if (!r.u8(type)) return failed();
        // The enum has a fixed underlying type, so casting an unlisted number is well defined and
        // ends in the default branch.
        switch (static_cast<IpcValue::Type>(type)) {
            case IpcValue::Type::Null: m.args_.push_back(IpcValue::null()); break;
            case IpcValue::Type::String: {
                std::string s;
                if (!r.text(s)) return failed();
                m.args_.push_back(IpcValue::string(std::move(s)));
                break;
            }
            case IpcValue::Type::Json: {
                std::string s;
                if (!r.text(s)) return failed();
                // accept() checks the syntax without building a value. The text is kept as
                // received, and parsedJson() does the parsing when somebody asks for it.
                if (!nlohmann::json::accept(s)) {
                    r.fail("argument " + std::to_string(i) + " is not valid JSON");
                    return failed();
                }
                m.args_.push_back(IpcValue::jsonText(std::move(s)));
                break;
            }
            case IpcValue::Type::Integer: {
                uint64_t v = 0;
                if (!r.u64(v)) return failed();
                m.args_.push_back(IpcValue::integer(static_cast<int64_t>(v)));
                break;
            }
            case IpcValue::Type::Bytes: {
                const uint8_t* b = nullptr;
                uint32_t n = 0;
                if (!r.blob(b, n)) return failed();
                // Copied, so the decoded message does not depend on the caller's buffer.
                m.args_.push_back(IpcValue::bytes(Bytes(b, b + n)));
                break;
            }
            default:
                r.fail("unknown argument type " + std::to_string(type));
                return failed();
        }
    }
    if (r.left != 0) {
        r.fail(std::to_string(r.left) + " stray bytes after the message");
        return failed();
    }
    return m;
}

}  // namespace platform
