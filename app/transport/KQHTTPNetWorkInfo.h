#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A server address: scheme, host, optional port and path, made into a base URL.
class KQHTTPNetWorkInfo {
public:
    static KQHTTPNetWorkInfo createInfoWithHost(const std::string& host, uint64_t port, bool isSecureHTTP);

    bool isSecureHTTP() const { return isSecureHTTP_; }
    void setIsSecureHTTP(bool on) { isSecureHTTP_ = on; }
    const std::string& host() const { return host_; }
    void setHost(const std::string& host) { host_ = host; }
    uint64_t port() const { return port_; }
    const std::optional<std::string>& path() const { return path_; }
    void setPath(const std::optional<std::string>& path) { path_ = path; }

    std::string baseURL() const;
    std::string description() const { return baseURL(); }

private:
    bool isSecureHTTP_ = false;
    std::string host_;
    uint64_t port_ = 0;
    std::optional<std::string> path_;
};
