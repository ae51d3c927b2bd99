#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/HTTPRequest.h"

// Parameters in the URL query with one pair per list member, all under the same key (the size
// endpoints take their resource keys this way). Keys are sorted; Booleans are written 1 or 0.
// Keys and values are percent-encoded, so a key from the server stays one value.
class QueryArrayEncoding {
public:
    using Component = std::pair<std::string, std::string>;

    // False (with the error) only when the request has no URL.
    static bool encode(platform::HTTPRequest& request, const std::optional<platform::Value::Dictionary>& parameters,
                       platform::Error* error = nullptr);
    static std::string query(const platform::Value::Dictionary& parameters);
    static std::vector<Component> queryComponents(const std::string& key, const platform::Value& value);
};
