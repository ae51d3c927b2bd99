#pragma once

// One call of the emulator's control interface, waited for (at most a minute); null when no
// answer came.
#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Queue.h"
#include "platform/net/HTTPSession.h"

namespace plexo::bench {

inline nlohmann::json controlCall(platform::HTTPSession& http, const std::string& url, const std::string& method,
                                  const nlohmann::json& body = nullptr) {
    platform::HTTPRequest r(url, method);
    if (!body.is_null()) r.setBody(body.dump());
    auto done = std::make_shared<platform::Semaphore>(0);
    auto out = std::make_shared<std::string>();
    http.dataTask(r, [done, out](const platform::HTTPResponse& response) {
        *out = response.body;
        done->signal();
    })->start();
    if (!done->wait(std::chrono::seconds(60))) return nullptr;
    return nlohmann::json::parse(*out, nullptr, false);
}

}  // namespace plexo::bench
