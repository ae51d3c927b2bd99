/*
 * Translates the integer result of a curl transfer into a URL-domain error code and wraps such
 * codes in Error objects. The core is a constant table with one row per CURLcode; compile-time
 * checks prove that row i describes code i, so urlCode can index it directly after a range check.
 * urlCode then adjusts two of the table's answers from facts of the transfer: the OS errno and
 * whether the request went out. error builds on urlCode and adds curl's code and text, while
 * urlError bypasses the table for a code the caller has already chosen.
 */
#include "platform/net/CurlErrorMap.h"

#include <curl/curl.h>

#include <cerrno>

namespace platform {

namespace {

// The lookup reads only url. The curl member is there so that the compiler can compare it with the
// row's position, which turns a misplaced row into a build failure instead of a wrong error at run
// time.
struct Entry {
    CURLcode curl;
    int64_t url;
};

// Every curl result, in curl's order. Codes of protocols we never speak (FTP, TFTP, LDAP,
// RTSP, SSH) answer Unknown.
constexpr Entry kTable[] = {
    {CURLE_OK, 0},
    {CURLE_UNSUPPORTED_PROTOCOL, URLError::UnsupportedURL},
    {CURLE_FAILED_INIT, URLError::Unknown},
    {CURLE_URL_MALFORMAT, URLError::BadURL},
    {CURLE_NOT_BUILT_IN, URLError::UnsupportedURL},
    {CURLE_COULDNT_RESOLVE_PROXY, URLError::CannotFindHost},
    {CURLE_COULDNT_RESOLVE_HOST, URLError::CannotFindHost},
    {CURLE_COULDNT_CONNECT, URLError::CannotConnectToHost},
    {CURLE_WEIRD_SERVER_REPLY, URLError::CannotParseResponse},
    {CURLE_REMOTE_ACCESS_DENIED, URLError::NoPermissionsToReadFile},
    {CURLE_FTP_ACCEPT_FAILED, URLError::Unknown},
    {CURLE_FTP_WEIRD_PASS_REPLY, URLError::Unknown},
    {CURLE_FTP_ACCEPT_TIMEOUT, URLError::Unknown},
    {CURLE_FTP_WEIRD_PASV_REPLY, URLError::Unknown},
    {CURLE_FTP_WEIRD_227_FORMAT, URLError::Unknown},
    {CURLE_FTP_CANT_GET_HOST, URLError::Unknown},
    {CURLE_HTTP2, URLError::NetworkConnectionLost},
    {CURLE_FTP_COULDNT_SET_TYPE, URLError::Unknown},
    {CURLE_PARTIAL_FILE, URLError::NetworkConnectionLost},
    {CURLE_FTP_COULDNT_RETR_FILE, URLError::Unknown},
    {CURLE_OBSOLETE20, URLError::Unknown},
    {CURLE_QUOTE_ERROR, URLError::Unknown},
    {CURLE_HTTP_RETURNED_ERROR, URLError::BadServerResponse},
    {CURLE_WRITE_ERROR, URLError::CannotWriteToFile},
    {CURLE_OBSOLETE24, URLError::Unknown},
    {CURLE_UPLOAD_FAILED, URLError::NetworkConnectionLost},
    {CURLE_READ_ERROR, URLError::NoPermissionsToReadFile},
    {CURLE_OUT_OF_MEMORY, URLError::Unknown},
    {CURLE_OPERATION_TIMEDOUT, URLError::TimedOut},
    {CURLE_OBSOLETE29, URLError::Unknown},
    {CURLE_FTP_PORT_FAILED, URLError::Unknown},
    {CURLE_FTP_COULDNT_USE_REST, URLError::Unknown},
    {CURLE_OBSOLETE32, URLError::Unknown},
    {CURLE_RANGE_ERROR, URLError::BadServerResponse},
    {CURLE_HTTP_POST_ERROR, URLError::NoPermissionsToReadFile},
    {CURLE_SSL_CONNECT_ERROR, URLError::SecureConnectionFailed},
    {CURLE_BAD_DOWNLOAD_RESUME, URLError::BadServerResponse},
    {CURLE_FILE_COULDNT_READ_FILE, URLError::FileDoesNotExist},
    {CURLE_LDAP_CANNOT_BIND, URLError::Unknown},
    {CURLE_LDAP_SEARCH_FAILED, URLError::Unknown},
    {CURLE_OBSOLETE40, URLError::Unknown},
    {CURLE_FUNCTION_NOT_FOUND, URLError::Unknown},
    {CURLE_ABORTED_BY_CALLBACK, URLError::Cancelled},
    {CURLE_BAD_FUNCTION_ARGUMENT, URLError::Unknown},
    {CURLE_OBSOLETE44, URLError::Unknown},
    {CURLE_INTERFACE_FAILED, URLError::CannotConnectToHost},
    {CURLE_OBSOLETE46, URLError::Unknown},
    {CURLE_TOO_MANY_REDIRECTS, URLError::HTTPTooManyRedirects},
    {CURLE_UNKNOWN_OPTION, URLError::Unknown},
    {CURLE_SETOPT_OPTION_SYNTAX, URLError::Unknown},
    {CURLE_OBSOLETE50, URLError::Unknown},
    {CURLE_OBSOLETE51, URLError::Unknown},
    {CURLE_GOT_NOTHING, URLError::NetworkConnectionLost},
    {CURLE_SSL_ENGINE_NOTFOUND, URLError::SecureConnectionFailed},
    {CURLE_SSL_ENGINE_SETFAILED, URLError::SecureConnectionFailed},
    {CURLE_SEND_ERROR, URLError::NetworkConnectionLost},
    {CURLE_RECV_ERROR, URLError::NetworkConnectionLost},
    {CURLE_OBSOLETE57, URLError::Unknown},
    {CURLE_SSL_CERTPROBLEM, URLError::SecureConnectionFailed},
    {CURLE_SSL_CIPHER, URLError::SecureConnectionFailed},
    {CURLE_PEER_FAILED_VERIFICATION, URLError::ServerCertificateUntrusted},
    {CURLE_BAD_CONTENT_ENCODING, URLError::CannotDecodeContentData},
    {CURLE_OBSOLETE62, URLError::Unknown},
    {CURLE_FILESIZE_EXCEEDED, URLError::DataLengthExceedsMaximum},
    {CURLE_USE_SSL_FAILED, URLError::SecureConnectionFailed},
    {CURLE_SEND_FAIL_REWIND, URLError::NetworkConnectionLost},
    {CURLE_SSL_ENGINE_INITFAILED, URLError::SecureConnectionFailed},
    {CURLE_LOGIN_DENIED, URLError::UserAuthenticationRequired},
    {CURLE_TFTP_NOTFOUND, URLError::Unknown},
    {CURLE_TFTP_PERM, URLError::Unknown},
    {CURLE_REMOTE_DISK_FULL, URLError::Unknown},
    {CURLE_TFTP_ILLEGAL, URLError::Unknown},
    {CURLE_TFTP_UNKNOWNID, URLError::Unknown},
    {CURLE_REMOTE_FILE_EXISTS, URLError::Unknown},
    {CURLE_TFTP_NOSUCHUSER, URLError::Unknown},
    {CURLE_OBSOLETE75, URLError::Unknown},
    {CURLE_OBSOLETE76, URLError::Unknown},
    {CURLE_SSL_CACERT_BADFILE, URLError::SecureConnectionFailed},
    {CURLE_REMOTE_FILE_NOT_FOUND, URLError::FileDoesNotExist},
    {CURLE_SSH, URLError::Unknown},
    {CURLE_SSL_SHUTDOWN_FAILED, URLError::SecureConnectionFailed},
    {CURLE_AGAIN, URLError::NetworkConnectionLost},
    {CURLE_SSL_CRL_BADFILE, URLError::SecureConnectionFailed},
    {CURLE_SSL_ISSUER_ERROR, URLError::ServerCertificateUntrusted},
    {CURLE_FTP_PRET_FAILED, URLError::Unknown},
    {CURLE_RTSP_CSEQ_ERROR, URLError::Unknown},
    {CURLE_RTSP_SESSION_ERROR, URLError::Unknown},
    {CURLE_FTP_BAD_FILE_LIST, URLError::Unknown},
    {CURLE_CHUNK_FAILED, URLError::Unknown},
    {CURLE_NO_CONNECTION_AVAILABLE, URLError::CannotConnectToHost},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, URLError::ServerCertificateUntrusted},
    {CURLE_SSL_INVALIDCERTSTATUS, URLError::ServerCertificateUntrusted},
    {CURLE_HTTP2_STREAM, URLError::NetworkConnectionLost},
    {CURLE_RECURSIVE_API_CALL, URLError::Unknown},
    {CURLE_AUTH_ERROR, URLError::UserAuthenticationRequired},
    {CURLE_HTTP3, URLError::NetworkConnectionLost},
    {CURLE_QUIC_CONNECT_ERROR, URLError::CannotConnectToHost},
    {CURLE_PROXY, URLError::CannotConnectToHost},
    {CURLE_SSL_CLIENTCERT, URLError::SecureConnectionFailed},
    {CURLE_UNRECOVERABLE_POLL, URLError::Unknown},
};

// CURL_LAST is one past the highest result code, so equality means no row is lacking or surplus.
// Building against curl headers with another number of codes fails here until the rows match. With
// fewer rows than CURL_LAST, the range check in urlCode would let an index run past the array.
static_assert(sizeof(kTable) / sizeof(kTable[0]) == CURL_LAST, "every CURLcode has a row");

// Compares each row's code with its index. The size check alone would accept two swapped rows:
// with codes 6 and 7 exchanged, a host name that did not resolve would be reported as
// CannotConnectToHost.
constexpr bool tableInOrder() {
    for (int i = 0; i < CURL_LAST; ++i) {
        if (static_cast<int>(kTable[i].curl) != i) return false;
    }
    return true;
}
// urlCode relies on this when it uses the curl code as an array index without searching.
static_assert(tableInOrder(), "rows follow the CURLcode values");

}  // namespace

// Starts from the table and lets the transfer's facts override it. The two overrides test
// different curl codes, so at most one applies and their order does not matter. With the default
// arguments neither fires and the table's answer stands.
int64_t CurlErrorMap::urlCode(int curlCode, int osErrno, bool requestSent) {
    // This must come before the table access, since the caller passes a plain int. A value such as
    // -1 or CURL_LAST itself answers Unknown.
    if (curlCode < 0 || curlCode >= CURL_LAST) return URLError::Unknown;
    // For example, 28 is CURLE_OPERATION_TIMEDOUT, so row 28 gives TimedOut; 0 gives 0.
    int64_t code = kTable[curlCode].url;
    // A connect that failed because no route leads anywhere means we are offline.
    if (curlCode == CURLE_COULDNT_CONNECT && (osErrno == ENETUNREACH || osErrno == EHOSTUNREACH ||
                                              osErrno == ENETDOWN)) {
        // Other errno values, such as ECONNREFUSED or 0, do not get here and keep
        // CannotConnectToHost from the table.
        code = URLError::NotConnectedToInternet;
    }
    // A request can only have been sent if curl accepted the scheme, so the complaint must then
    // concern the answer and UnsupportedURL would mislead.
    if (curlCode == CURLE_UNSUPPORTED_PROTOCOL && requestSent) code = URLError::CannotParseResponse;
    return code;
}

// The chosen text is stored twice, as the general description and under curl's own key, and the
// curl code is stored in decimal, for example "28". A curlCode outside the table still appears
// there unchanged, although the error's code is then Unknown. CURLE_OK is not filtered out: it
// yields an error object with code 0, so callers decide beforehand that the transfer failed.
Error CurlErrorMap::error(int curlCode, const std::string& curlText, const std::string& url, int osErrno,
                          bool requestSent) {
    std::string text = curlText;
    // curlText may be empty when curl left no detailed message; its generic text for the code then
    // keeps the description from being blank.
    if (text.empty()) text = curl_easy_strerror(static_cast<CURLcode>(curlCode));
    Error e(Error::kURLDomain, urlCode(curlCode, osErrno, requestSent),
            {{Error::kDescriptionKey, text}, {kCurlCodeKey, std::to_string(curlCode)}, {kCurlTextKey, text}});
    // The key is left out for an empty URL, so its absence means that no URL was given.
    if (!url.empty()) e.setInfo(Error::kURLKey, url);
    return e;
}

// The code is taken as it is, without a check against the table. The curl code and text keys are
// not set, so whoever reads them must cope with their absence.
Error CurlErrorMap::urlError(int64_t code, const std::string& description, const std::string& url) {
    Error e(Error::kURLDomain, code, {{Error::kDescriptionKey, description}});
    if (!url.empty()) e.setInfo(Error::kURLKey, url);
    return e;
}

}  // namespace platform
