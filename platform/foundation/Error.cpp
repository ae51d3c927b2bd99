#include "platform/foundation/Error.h"

#include <cerrno>
#include <cstring>

namespace platform {

Error::Error(std::string domain, int64_t code, std::map<std::string, std::string> userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

Error Error::fromErrno(int err, const std::string& path) {
    Error e(kPOSIXDomain, err, {{kDescriptionKey, std::strerror(err)}});
    if (!path.empty()) e.setInfo(kFilePathKey, path);
    return e;
}

std::optional<std::string> Error::info(const std::string& key) const {
    auto it = userInfo_.find(key);
    if (it == userInfo_.end()) return std::nullopt;
    return it->second;
}

std::string Error::localizedDescription() const {
    if (auto d = info(kDescriptionKey)) return *d;
    return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

Error& Error::setUnderlying(const Error& e) {
    underlying_ = std::make_shared<Error>(e);
    return *this;
}

Error& Error::setInfo(const std::string& key, const std::string& value) {
    userInfo_[key] = value;
    return *this;
}

std::string Error::description() const {
    return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
}

}  // namespace platform
