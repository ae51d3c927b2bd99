#pragma once

namespace platform {

// Whether a call on a path acts on a symbolic link itself or on what it points to.
enum class LinkMode { NoFollow, Follow };

}  // namespace platform
