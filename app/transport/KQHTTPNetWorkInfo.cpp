#include "app/transport/KQHTTPNetWorkInfo.h"

KQHTTPNetWorkInfo KQHTTPNetWorkInfo::createInfoWithHost(const std::string& host, uint64_t port, bool isSecureHTTP) {
    KQHTTPNetWorkInfo info;
    info.host_ = host;
    info.port_ = port;
    info.isSecureHTTP_ = isSecureHTTP;
    return info;
}

std::string KQHTTPNetWorkInfo::baseURL() const {
    std::string url = std::string(isSecureHTTP_ ? "https" : "http") + "://" + host_;
    if (port_ != 0) url += ":" + std::to_string(port_);
    if (path_ && !path_->empty()) url += *path_;
    return url;
}
