#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The one road of an ended session: every request stack recognises an ended session with
// endsSession and reports it here; the session's owner (the shell) signs in again, and the
// next pass hands the failed work back.
class SessionExpiry {
public:
    // The result codes of an ended session: the session expired; the session cookie is not valid.
    static constexpr int64_t kExpired = 2001;
    static constexpr int64_t kCookieInvalid = 2002;

    // The request stacks, as far as they read those codes differently: the typed clients
    // (drive API and storage) and the classic client.
    enum class Stack { Typed, Classic };
    // Whether an answer's result code says the session ended. kCookieInvalid always does;
    // kExpired too, except in the classic client's answer to one of the file host's
    // operations (url ends with ".api"), where it is that operation's own failure (a
    // server-side copy that failed). url: the request's address; only the classic client's matters.
    static bool endsSession(int64_t code, Stack stack, const std::optional<std::string>& url = std::nullopt);
    // One of the file host's operations: the address ends with ".api".
    static bool isFileOperation(const std::optional<std::string>& url);

    // Any thread. certain: the end is known for sure (the login library's token failure), so
    // the owner acts even while not signed in.
    static void report(int64_t code, bool certain = false);
    // The owner; none: reports are only logged.
    using Owner = std::function<void(int64_t code, bool certain)>;
    static void setOwner(Owner owner);
};
