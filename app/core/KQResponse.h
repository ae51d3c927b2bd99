#pragma once

#include "app/core/KQMessage.h"

// A received response; nothing beyond the message.
class KQResponse : public KQMessage {
public:
    using KQMessage::KQMessage;

protected:
    const char* className() const override { return "KQResponse"; }
};
