#pragma once

#include <QImage>
#include <string>

// The tray's pictures by name: "<Resources>/<name>.png" when the bundle supplies one, else the
// built-in drawing of that name (status icons, row icons, the 42 syncing frames, the unread
// badge). Unknown names have no picture.
class TrayImages {
public:
    static bool exists(const std::string& name);
    // A null image for an unknown name. Drawn pictures are square, `size` pixels wide.
    static QImage image(const std::string& name, int size = 64);
};
