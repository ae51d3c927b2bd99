#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"

namespace platform {

// The one place where curl's result codes become URL-domain errors. The error keeps the
// numeric CURLcode and curl's own message in its user info.
class CurlErrorMap {
public:
    static constexpr const char* kCurlCodeKey = "CURLcode";
    static constexpr const char* kCurlTextKey = "CURLErrorText";

    // The URL error code for a curl result (an int holding a CURLcode). Two facts of the
    // transfer refine the table: osErrno (curl's CURLINFO_OS_ERRNO, 0 when unknown) tells
    // "offline" from "refused"; requestSent tells an unparsable answer (curl refuses it as
    // HTTP/0.9, "unsupported protocol") from a URL whose scheme we do not speak.
    static int64_t urlCode(int curlCode, int osErrno = 0, bool requestSent = false);
    // A full error: URL domain, mapped code, the CURLcode, curl's text and the failing URL.
    static Error error(int curlCode, const std::string& curlText, const std::string& url, int osErrno = 0,
                       bool requestSent = false);
    // An error of our own making (no curl result behind it).
    static Error urlError(int64_t code, const std::string& description, const std::string& url);
};

}  // namespace platform
