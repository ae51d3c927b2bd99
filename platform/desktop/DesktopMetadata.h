#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace platform {

// Per-item facts the desktop's file managers keep in their own metadata store (GIO's
// "metadata::" attributes, kept by the desktop's metadata service), such as the custom icon
// they draw for a folder or file. Links are never followed.
class DesktopMetadata {
public:
    // Sets the item's custom icon to the image file, or removes it (none); false with the
    // store's reason when it refused (no metadata service, no such item).
    static bool setCustomIcon(const std::string& path, const std::optional<std::string>& imageFile,
                              Error* error = nullptr);
    // The image file of the item's custom icon; none when it has none or the store cannot say.
    static std::optional<std::string> customIcon(const std::string& path);
    // The picture file managers can draw for an icon file: the PNG beside an .icns file when
    // there is one, else the file itself.
    static std::string pictureOf(const std::string& imageFile);
};

}  // namespace platform
