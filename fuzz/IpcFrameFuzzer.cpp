// The IPC stream: frames cut from arbitrary bytes, each decoded as a message; a message that
// decodes encodes to the same bytes.
#include "fuzz/FuzzInput.h"
#include "platform/ipc/Message.h"
#include "platform/ipc/UnixSocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::FrameReader reader;
    // Fed in two pieces, as a socket may deliver them.
    const size_t half = size / 2;
    reader.append(data, half);
    for (int round = 0; round < 2; ++round) {
        platform::Bytes payload;
        std::string error;
        for (;;) {
            auto result = reader.next(payload, &error);
            if (result != platform::FrameReader::Result::Frame) break;
            if (auto message = platform::Message::decode(payload.data(), payload.size(), &error)) {
                if (message->encode() != payload) __builtin_trap();
            }
        }
        if (round == 0) reader.append(data + half, size - half);
    }
    // The bytes as one message payload as well.
    std::string error;
    platform::Message::decode(data, size, &error);
    return 0;
}
