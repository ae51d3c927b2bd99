#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"

// Parameter dictionaries of the request layers as URL queries and form fields. Keys come out
// in ascending order; a list repeats its key once per member; Booleans are written 1 or 0.
// Every key and value is percent-encoded (all but letters, digits and "-._~"), so a value
// from the server can never add parameters or change the path.
class ParameterEncoding {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    static std::string encodeComponent(const std::string& text);
    static std::string valueText(const platform::Value& value);
    static Fields fields(const platform::Value::Dictionary& parameters);
    static std::string queryString(const platform::Value::Dictionary& parameters);
    // The URL with the query appended after "?" or "&"; unchanged for an empty query.
    static std::string appendQuery(const std::string& url, const std::string& query);
};
