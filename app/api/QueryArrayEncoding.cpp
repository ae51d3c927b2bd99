/*
 * Appends parameters to a request's URL as a query in which an array repeats its key, without
 * brackets or indexes. encode gets the text from query, which expands each entry with
 * queryComponents and encodes keys and values separately, then joins it to whatever query the URL
 * already has.
 */
#include "app/api/QueryArrayEncoding.h"

#include "app/transport/ParameterEncoding.h"

// Recursion flattens nested arrays under the same key: "ids" with [a, [b, c]] gives three "ids"
// pairs, and an empty array gives none.
std::vector<QueryArrayEncoding::Component> QueryArrayEncoding::queryComponents(const std::string& key,
                                                                              const platform::Value& value) {
    std::vector<Component> out;
    if (const auto* list = value.arrayPtr()) {
        for (const auto& member : *list) {
            auto inner = queryComponents(key, member);
            out.insert(out.end(), inner.begin(), inner.end());
        }
        return out;
    }
    out.emplace_back(key, ParameterEncoding::valueText(value));
    return out;
}

std::string QueryArrayEncoding::query(const platform::Value::Dictionary& parameters) {
    std::string out;
    for (const auto& [key, value] : parameters) {
        for (const auto& [k, v] : queryComponents(key, value)) {
            if (!out.empty()) out += '&';
            out += ParameterEncoding::encodeComponent(k) + "=" + ParameterEncoding::encodeComponent(v);
        }
    }
    return out;
}

bool QueryArrayEncoding::encode(platform::HTTPRequest& request,
                                const std::optional<platform::Value::Dictionary>& parameters, platform::Error* error) {
    if (!parameters) return true;
    // Comes before the empty check, so an empty dictionary with no URL still fails, while absent
    // parameters succeed.
    if (request.url.empty()) {
        if (error) *error = platform::Error("KQParameterEncodingError", 1, {{"reason", "missingURL"}});
        return false;
    }
    if (parameters->empty()) return true;
    std::string text = query(*parameters);
    // Parameters holding only empty arrays give no text; returning here avoids adding a bare "?".
    if (text.empty()) return true;
    // The fragment is set aside so that the query lands before it: "/list?x=1#top" with "id=2"
    // becomes "/list?x=1&id=2#top".
    auto hash = request.url.find('#');
    std::string fragment = hash == std::string::npos ? "" : request.url.substr(hash);
    std::string base = hash == std::string::npos ? request.url : request.url.substr(0, hash);
    auto q = base.find('?');
    if (q != std::string::npos && q + 1 < base.size()) base += "&" + text;
    else if (q != std::string::npos) base += text;
    else base += "?" + text;
    request.url = base + fragment;
    return true;
}
