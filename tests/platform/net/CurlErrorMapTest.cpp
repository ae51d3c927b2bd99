/*
 * Checks how curl result codes become URL errors and what such an error carries. One test runs a
 * table through urlCode(), with errno alongside, and then tries codes outside curl's range; the
 * other builds whole errors and reads their info entries back.
 */
#include "platform/net/CurlErrorMap.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

using platform::CurlErrorMap;
namespace URLError = platform::URLError;

TEST(CurlErrorMap, MapsTransferFailuresOntoURLErrors) {
    // errno matters where curl reports just a failed connect: a refusal means the host cannot be
    // connected to, while an unreachable network or host counts as being offline.
    struct Case {
        CURLcode curl;
        int osErrno;
        int64_t url;
    } cases[] = {
        {CURLE_ABORTED_BY_CALLBACK, 0, URLError::Cancelled},
        {CURLE_OPERATION_TIMEDOUT, 0, URLError::TimedOut},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, URLError::UnsupportedURL},
        {CURLE_URL_MALFORMAT, 0, URLError::BadURL},
        {CURLE_COULDNT_RESOLVE_HOST, 0, URLError::CannotFindHost},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, URLError::CannotConnectToHost},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, URLError::NotConnectedToInternet},
        {CURLE_COULDNT_CONNECT, EHOSTUNREACH, URLError::NotConnectedToInternet},
        {CURLE_SEND_ERROR, 0, URLError::NetworkConnectionLost},
        {CURLE_RECV_ERROR, 0, URLError::NetworkConnectionLost},
        {CURLE_GOT_NOTHING, 0, URLError::NetworkConnectionLost},
        {CURLE_PARTIAL_FILE, 0, URLError::NetworkConnectionLost},
        {CURLE_SSL_CONNECT_ERROR, 0, URLError::SecureConnectionFailed},
        {CURLE_SSL_CIPHER, 0, URLError::SecureConnectionFailed},
        {CURLE_PEER_FAILED_VERIFICATION, 0, URLError::ServerCertificateUntrusted},
        {CURLE_TOO_MANY_REDIRECTS, 0, URLError::HTTPTooManyRedirects},
        {CURLE_WEIRD_SERVER_REPLY, 0, URLError::CannotParseResponse},
        {CURLE_WRITE_ERROR, 0, URLError::CannotWriteToFile},
        {CURLE_READ_ERROR, 0, URLError::NoPermissionsToReadFile},
        {CURLE_FTP_ACCEPT_FAILED, 0, URLError::Unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CurlErrorMap::urlCode(c.curl, c.osErrno), c.url) << curl_easy_strerror(c.curl);
    }
    // With the third argument set, the same curl code that meant an unsupported URL above means an
    // answer that cannot be parsed.
    EXPECT_EQ(CurlErrorMap::urlCode(CURLE_UNSUPPORTED_PROTOCOL, 0, true), URLError::CannotParseResponse);
    EXPECT_EQ(CurlErrorMap::urlCode(-5), URLError::Unknown);
    EXPECT_EQ(CurlErrorMap::urlCode(CURL_LAST + 10), URLError::Unknown);
    // Starts at 1 because 0 is CURLE_OK. A failure mapped to 0 would look like success to code
    // that takes 0 for no error.
    for (int code = 1; code < CURL_LAST; ++code) EXPECT_NE(CurlErrorMap::urlCode(code), 0) << code;
}

TEST(CurlErrorMap, KeepsCurlCodeAndText) {
    auto e = CurlErrorMap::error(CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: x.invalid", "http://x.invalid/");
    EXPECT_TRUE(e.is(platform::Error::kURLDomain, URLError::CannotFindHost));
    // The code is kept as decimal text, here 6.
    EXPECT_EQ(*e.info(CurlErrorMap::kCurlCodeKey), std::to_string(CURLE_COULDNT_RESOLVE_HOST));
    EXPECT_EQ(*e.info(CurlErrorMap::kCurlTextKey), "Could not resolve host: x.invalid");
    EXPECT_EQ(*e.info(platform::Error::kURLKey), "http://x.invalid/");
    // Without curl's buffer text, curl's generic message stands in.
    auto generic = CurlErrorMap::error(CURLE_OPERATION_TIMEDOUT, "", "");
    EXPECT_EQ(*generic.info(CurlErrorMap::kCurlTextKey), curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    // An empty URL leaves the key out instead of storing empty text.
    EXPECT_FALSE(generic.info(platform::Error::kURLKey));
}
