#pragma once

#include <functional>
#include <string>

namespace platform {

// Diagnostics of the IPC layer. The layer sits below the application's log writer, so it
// reports through one process-wide hook; without a hook, lines go to standard error.
class IpcLog {
public:
    enum class Level { Debug, Info, Warning, Error };
    using Handler = std::function<void(Level, const std::string&)>;

    static void setHandler(Handler handler);
    static void write(Level level, const std::string& message);
};

}  // namespace platform
