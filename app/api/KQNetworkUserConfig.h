#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "app/api/KQDocumentViewer.h"
#include "app/api/KQUserConfig.h"
#include "platform/foundation/Error.h"

// Typed requests around sign-in: the signed-in user's configuration, the company domain's
// settings and the document viewer's formats. Each sends one request, never re-sent, and
// calls exactly one block (a failure without a failure block ends silently where allowed).
class KQNetworkUserConfig {
public:
    using Failure = std::function<void(const platform::Error&)>;

    // Blocks run on the typed client's callback queue. After the success block has returned,
    // the user's IP-restriction flag is cleared.
    static void getUserConfig(std::function<void(const KQUserConfig&)> success, Failure failure = {});
    // The answer's JSON object; blocks on the callback queue.
    static void getDomainSetting(std::function<void(const nlohmann::json&)> success, Failure failure = {});
    // Blocks run on the main thread while the callback thread waits for them: the main thread
    // must never wait for this call's outcome.
    static void documentViewerList(std::function<void(const KQDocumentViewer&)> success, Failure failure);
};
