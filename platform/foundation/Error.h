#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// An error with a domain, a numeric code and a user-info dictionary of strings; an optional
// underlying error. The domains and codes are those the system compares against.
class Error {
public:
    static constexpr const char* kCocoaDomain = "NSCocoaErrorDomain";
    static constexpr const char* kURLDomain = "NSURLErrorDomain";
    static constexpr const char* kPOSIXDomain = "NSPOSIXErrorDomain";
    static constexpr const char* kOSStatusDomain = "NSOSStatusErrorDomain";

    // User-info keys.
    static constexpr const char* kDescriptionKey = "NSLocalizedDescription";
    static constexpr const char* kFilePathKey = "NSFilePath";
    static constexpr const char* kURLKey = "NSErrorFailingURLStringKey";

    Error() = default;
    Error(std::string domain, int64_t code, std::map<std::string, std::string> userInfo = {});

    // From errno: domain POSIX, code = the errno value (compare with the named constants below).
    static Error fromErrno(int err, const std::string& path = "");

    const std::string& domain() const { return domain_; }
    int64_t code() const { return code_; }
    const std::map<std::string, std::string>& userInfo() const { return userInfo_; }
    std::optional<std::string> info(const std::string& key) const;
    std::string localizedDescription() const;
    const Error* underlying() const { return underlying_.get(); }
    Error& setUnderlying(const Error& e);
    Error& setInfo(const std::string& key, const std::string& value);

    bool is(const char* domain, int64_t code) const { return domain_ == domain && code_ == code; }
    // "Domain=%s Code=%lld "description"" for logs.
    std::string description() const;

private:
    std::string domain_;
    int64_t code_ = 0;
    std::map<std::string, std::string> userInfo_;
    std::shared_ptr<Error> underlying_;
};

// File errors of the Cocoa domain.
namespace CocoaError {
constexpr int64_t FileNoSuchFile = 4;
constexpr int64_t FileLocking = 255;
constexpr int64_t FileReadUnknown = 256;
constexpr int64_t FileReadNoPermission = 257;
constexpr int64_t FileReadInvalidFileName = 258;
constexpr int64_t FileReadCorruptFile = 259;
constexpr int64_t FileReadNoSuchFile = 260;
constexpr int64_t FileReadTooLarge = 263;
constexpr int64_t FileWriteUnknown = 512;
constexpr int64_t FileWriteNoPermission = 513;
constexpr int64_t FileWriteInvalidFileName = 514;
constexpr int64_t FileWriteFileExists = 516;
constexpr int64_t FileWriteOutOfSpace = 640;
constexpr int64_t FileWriteVolumeReadOnly = 642;
constexpr int64_t UserCancelled = 3072;
constexpr int64_t PropertyListReadCorrupt = 3840;
constexpr int64_t Coder = 4864;
}  // namespace CocoaError

// Transfer errors of the URL domain.
namespace URLError {
constexpr int64_t Unknown = -1;
constexpr int64_t Cancelled = -999;
constexpr int64_t BadURL = -1000;
constexpr int64_t TimedOut = -1001;
constexpr int64_t UnsupportedURL = -1002;
constexpr int64_t CannotFindHost = -1003;
constexpr int64_t CannotConnectToHost = -1004;
constexpr int64_t NetworkConnectionLost = -1005;
constexpr int64_t DNSLookupFailed = -1006;
constexpr int64_t HTTPTooManyRedirects = -1007;
constexpr int64_t ResourceUnavailable = -1008;
constexpr int64_t NotConnectedToInternet = -1009;
constexpr int64_t BadServerResponse = -1011;
constexpr int64_t UserAuthenticationRequired = -1013;
constexpr int64_t ZeroByteResource = -1014;
constexpr int64_t CannotDecodeContentData = -1016;
constexpr int64_t CannotParseResponse = -1017;
constexpr int64_t FileDoesNotExist = -1100;
constexpr int64_t FileIsDirectory = -1101;
constexpr int64_t NoPermissionsToReadFile = -1102;
constexpr int64_t DataLengthExceedsMaximum = -1103;
constexpr int64_t SecureConnectionFailed = -1200;
constexpr int64_t ServerCertificateUntrusted = -1202;
constexpr int64_t CannotCreateFile = -3000;
constexpr int64_t CannotOpenFile = -3001;
constexpr int64_t CannotCloseFile = -3002;
constexpr int64_t CannotWriteToFile = -3003;
constexpr int64_t CannotRemoveFile = -3004;
constexpr int64_t CannotMoveFile = -3005;
}  // namespace URLError

// POSIX codes are Linux errno values; compare symbolically (ENAMETOOLONG, not 63).
namespace POSIXError {
constexpr int64_t NoSuchFile = ENOENT;
constexpr int64_t PermissionDenied = EACCES;
constexpr int64_t NotPermitted = EPERM;
constexpr int64_t FileExists = EEXIST;
constexpr int64_t NameTooLong = ENAMETOOLONG;
constexpr int64_t NoSpace = ENOSPC;
constexpr int64_t ReadOnlyFileSystem = EROFS;
constexpr int64_t NotADirectory = ENOTDIR;
constexpr int64_t IsADirectory = EISDIR;
constexpr int64_t NotEmpty = ENOTEMPTY;
constexpr int64_t CrossDevice = EXDEV;
constexpr int64_t NoAttribute = ENODATA;
constexpr int64_t TooBig = E2BIG;
constexpr int64_t Range = ERANGE;
constexpr int64_t Invalid = EINVAL;
constexpr int64_t Busy = EBUSY;
constexpr int64_t Interrupted = EINTR;
constexpr int64_t TimedOut = ETIMEDOUT;
}  // namespace POSIXError

}  // namespace platform
