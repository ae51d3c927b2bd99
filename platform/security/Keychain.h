#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Status codes of keychain calls; callers compare these numbers.
namespace KeychainStatus {
constexpr int32_t Success = 0;
constexpr int32_t Param = -50;
constexpr int32_t NotAvailable = -25291;
constexpr int32_t AuthFailed = -25293;
constexpr int32_t DuplicateItem = -25299;
constexpr int32_t ItemNotFound = -25300;
}  // namespace KeychainStatus

// Attributes of a generic-password item. In a query an absent attribute matches any value; in
// an added item it stays unset. The key of an item is (service, account, access group): two
// items may not share it.
struct KeychainQuery {
    std::optional<std::string> service;
    std::optional<std::string> account;
    std::optional<std::string> accessGroup;
    std::optional<std::vector<uint8_t>> generic;  // the generic attribute (bytes)
    std::optional<std::string> label;             // used when adding; ignored when matching
    // When adding: only into a collection kept on disk, never into the service's session
    // collection, which lives in its memory (NotAvailable when there is none).
    bool kept = false;
};

// Generic-password items in the user's keychain, kept by the Secret Service (libsecret) on the
// session bus. There is no fallback store: without a Secret Service every call answers
// NotAvailable. Every call is bounded by the call timeout, so an unresponsive service gives
// NotAvailable too. Calls are serialised and may come from any thread; nothing throws.
class Keychain {
public:
    // Adds an item with the query's attributes and the data. DuplicateItem when an item with the
    // same key exists.
    static int32_t add(const KeychainQuery& item, const std::vector<uint8_t>& data);
    // Replaces the data of every matching item; ItemNotFound when none matches.
    static int32_t update(const KeychainQuery& query, const std::vector<uint8_t>& data);
    // The data of one matching item into *data; ItemNotFound when none matches.
    static int32_t copyMatching(const KeychainQuery& query, std::vector<uint8_t>* data);
    // Deletes every matching item; ItemNotFound when none matches.
    static int32_t remove(const KeychainQuery& query);

    // A readable sentence for a status, for error descriptions.
    static std::string messageForStatus(int32_t status);

    // Upper bound of one call: the user default "KeychainCallTimeout" in milliseconds, 15 s
    // when unset.
    static std::chrono::milliseconds callTimeout();
};

}  // namespace platform
