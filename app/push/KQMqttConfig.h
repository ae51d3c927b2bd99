#pragma once

#include <cstdint>
#include <string>
#include <utility>

// A second configuration record of the push channel; nothing builds it (the client takes
// KQMqttClientConfig).
class KQMqttConfig {
public:
    KQMqttConfig(std::string userId, std::string cookie, std::string ip, int64_t clientType, int64_t env,
                 std::string host, int64_t port)
        : userId_(std::move(userId)), cookie_(std::move(cookie)), ip_(std::move(ip)), clientType_(clientType),
          env_(env), host_(std::move(host)), port_(port) {}
    const std::string& userId() const { return userId_; }
    const std::string& cookie() const { return cookie_; }
    const std::string& ip() const { return ip_; }
    int64_t clientType() const { return clientType_; }
    int64_t env() const { return env_; }
    const std::string& host() const { return host_; }
    int64_t port() const { return port_; }

private:
    std::string userId_;
    std::string cookie_;
    std::string ip_;
    int64_t clientType_;
    int64_t env_;
    std::string host_;
    int64_t port_;
};
