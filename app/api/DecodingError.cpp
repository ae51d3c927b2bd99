/*
 * Turns a failed decode into an exception and, through asError, into a Cocoa-domain error. The
 * kind alone chooses the code, so typeMismatch and dataCorrupted share one, and what() supplies
 * the end of the description.
 */
#include "app/api/DecodingError.h"

namespace {
constexpr int64_t kValueNotFoundCode = 4865;
}

DecodingError::DecodingError(Kind kind, std::string codingPath, const std::string& what)
    : std::runtime_error(what), kind_(kind), codingPath_(std::move(codingPath)) {}

platform::Error DecodingError::asError() const {
    int64_t code = (kind_ == Kind::keyNotFound || kind_ == Kind::valueNotFound) ? kValueNotFoundCode
                                                                                 : platform::CocoaError::Coder;
    return platform::Error(platform::Error::kCocoaDomain, code,
                           {{platform::Error::kDescriptionKey, std::string("The data couldn't be read: ") + what()}});
}
