#pragma once

#include <QImage>
#include <QWidget>

#include <filesystem>
#include <string>

#include "tests/support/BundleResources.h"

namespace plexo::test {

// Windows look their texts up in the application bundle's string table, as in the application.
inline void useBundleStrings() { useBundleResources(); }

// build/screenshots/, beside the folder of the test programs.
inline std::filesystem::path screenshotDir() {
    const auto dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "screenshots";
    std::filesystem::create_directories(dir);
    return dir;
}

// Saves a picture of the window as <name>.png and answers whether it shows anything (more than
// one colour).
inline bool saveScreenshot(QWidget* window, const std::string& name) {
    const QImage image = window->grab().toImage();
    image.save(QString::fromStdString((screenshotDir() / (name + ".png")).string()));
    if (image.isNull()) return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (image.pixel(x, y) != first) return true;
    return false;
}

}  // namespace plexo::test
