#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace platform {

// Where the socket of a named service lives. User services sit under
// $XDG_RUNTIME_DIR/plexodrive/, services of the root daemon under /run/plexodrive/; a base
// directory given here replaces either (tests use a private one).
struct ServiceLocation {
    enum class Scope { User, System };

    Scope scope = Scope::User;
    std::filesystem::path baseDirectory;

    // The folder holding the sockets of this scope.
    std::optional<std::filesystem::path> directory(Error* error = nullptr) const;
    // The socket of `name` ("<dir>/<name>.sock"), or none when the name is not acceptable or no
    // folder can be found.
    std::optional<std::filesystem::path> socketPath(const std::string& name, Error* error = nullptr) const;
    // Creates the folder (owner only; 0755 when `openToOthers`), or checks an existing one: it
    // must be a real folder owned by us. Its mode is set to the wanted one.
    bool prepareDirectory(bool openToOthers, Error* error = nullptr) const;

    // Service names: 1-80 characters of letters, digits, '.', '-' and '_', not starting with a
    // dot. They become file names, so nothing else passes.
    static bool isValidName(const std::string& name);
    // Whether the socket at path is a socket owned by `owner` in a real folder owned by `owner`
    // that nobody else may write to; otherwise says why.
    static bool isOwnedSocket(const std::filesystem::path& socket, uid_t owner, std::string* reason);
};

}  // namespace platform
