/*
 * Checks the IPC wire format: messages must equal themselves after encode and decode, damaged
 * payloads must be refused with a telling reason, and FrameReader must cut a byte stream back into
 * payloads. The damaged payloads are good encodings with single bytes changed, so their offsets
 * depend on the layout that encode produces and must move with it.
 */
#include <gtest/gtest.h>

#include "platform/ipc/Message.h"
#include "platform/ipc/UnixSocket.h"

using namespace platform;

namespace {
Bytes frameOf(const Bytes& payload) {
    // The length goes in front, high byte first: a payload of 300 bytes gets 00 00 01 2c. encode
    // does not write this prefix itself.
    uint32_t n = static_cast<uint32_t>(payload.size());
    Bytes out{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
}  // namespace

TEST(IpcMessage, EveryArgumentKindSurvivesTheRoundTrip) {
    // Values at the edges: a negative and a textual method, the smallest int64, the largest
    // uint64, bytes 0 and 255, an empty string and an empty argument list.
    std::vector<Message> messages{
        Message::call(int64_t{-7}, {IpcValue::string("h\xC3\xA9llo"), IpcValue::json({{"a", {1, 2}}}),
                                    IpcValue::integer(INT64_MIN), IpcValue::bytes({0, 255, 10}), IpcValue::null(),
                                    IpcValue::string("")}),
        Message::call(std::string("updateSyncStatus"), {}),
        Message::reply(UINT64_MAX, {IpcValue::integer(1)}),
        Message::errorReply(3, "no handler"),
    };
    messages[0].setRequestId(42);
    for (const auto& m : messages) {
        Bytes wire = m.encode();
        std::string error;
        auto back = Message::decode(wire.data(), wire.size(), &error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(*back, m);
    }
    EXPECT_EQ(messages[0].arg(1).parsedJson()["a"][1], 2);
    // This message has no arguments, so an index past the end must read as null.
    EXPECT_TRUE(messages[1].arg(5).isNull());
}

TEST(IpcMessage, MalformedPayloadsAreRejectedWithAReason) {
    Bytes good = Message::call(std::string("m"), {IpcValue::string("abc"), IpcValue::integer(5)}).encode();
    Bytes badVersion = good;
    badVersion[0] = 9;
    Bytes badKind = good;
    badKind[1] = 0;
    Bytes truncated(good.begin(), good.end() - 3);
    Bytes trailing = good;
    trailing.push_back(0);
    // One string argument whose length runs past the end.
    Bytes overlong = Message::call(int64_t{1}, {IpcValue::string("x")}).encode();
    // This byte belongs to the length in front of the single byte 'x', so the length now claims
    // far more than is left.
    overlong[overlong.size() - 3] = 0x7f;
    Bytes badType = Message::call(int64_t{1}, {IpcValue::null()}).encode();
    // A null argument is its type byte alone, so the last byte is the type.
    badType.back() = 77;
    Bytes badJson = Message::call(int64_t{1}, {IpcValue::jsonText("{nope")}).encode();
    Bytes hugeCount = Message::call(int64_t{1}, {}).encode();
    // Without arguments the payload ends in the argument count, and this byte is part of it.
    hugeCount[hugeCount.size() - 4] = 0xff;
    // A frame full of null arguments: each would cost dozens of bytes in memory.
    Bytes manyNulls = Message::call(int64_t{1}, std::vector<IpcValue>(Message::kMaxArguments + 1)).encode();

    struct Case {
        const char* what;
        Bytes payload;
        const char* reason;
    } cases[] = {
        {"empty", {}, "truncated"},
        {"version", badVersion, "version"},
        {"kind", badKind, "kind"},
        {"truncated", truncated, "truncated"},
        {"trailing", trailing, "stray"},
        {"overlong", overlong, "runs past"},
        {"type", badType, "argument type"},
        {"json", badJson, "JSON"},
        {"count", hugeCount, "count"},
        {"many arguments", manyNulls, "count"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case, so a reason left by the case before cannot pass for this
        // one.
        std::string error;
        EXPECT_FALSE(Message::decode(c.payload.data(), c.payload.size(), &error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
}

TEST(IpcMessage, FrameReaderCutsStreamsAndRejectsBadLengths) {
    Bytes a = Message::call(int64_t{0}, {IpcValue::string("first")}).encode();
    Bytes b = Message::call(int64_t{2}, {IpcValue::string("second")}).encode();
    Bytes stream = frameOf(a);
    Bytes fb = frameOf(b);
    stream.insert(stream.end(), fb.begin(), fb.end());

    // Fed one byte at a time, the frames come out whole and in order.
    FrameReader reader;
    std::vector<Bytes> out;
    for (uint8_t byte : stream) {
        reader.append(&byte, 1);
        Bytes payload;
        while (reader.next(payload, nullptr) == FrameReader::Result::Frame) out.push_back(payload);
    }
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], b);

    // The bad headers come without a payload: zero, the largest 32-bit length and one above the
    // limit must be refused from the four bytes alone.
    const uint32_t tooBig = Message::kMaxFrameSize + 1;
    std::vector<Bytes> bad{{0, 0, 0, 0},
                           {0xff, 0xff, 0xff, 0xff},
                           {uint8_t(tooBig >> 24), uint8_t(tooBig >> 16), uint8_t(tooBig >> 8), uint8_t(tooBig)}};
    for (const auto& header : bad) {
        FrameReader r;
        r.append(header.data(), header.size());
        Bytes payload;
        std::string error;
        EXPECT_EQ(r.next(payload, &error), FrameReader::Result::Malformed);
        EXPECT_FALSE(error.empty());
    }
}
