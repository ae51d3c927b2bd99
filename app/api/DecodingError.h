#pragma once

#include <stdexcept>
#include <string>

#include "platform/foundation/Error.h"

// Why a strict decode of an answer model failed, with the key path where it happened.
class DecodingError : public std::runtime_error {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    DecodingError(Kind kind, std::string codingPath, const std::string& what);

    Kind kind() const { return kind_; }
    const std::string& codingPath() const { return codingPath_; }

    // The error in its Cocoa form: code 4865 for a missing key or value, 4864 for a wrong type
    // or a corrupt value; the description names the path.
    platform::Error asError() const;

private:
    Kind kind_;
    std::string codingPath_;
};
