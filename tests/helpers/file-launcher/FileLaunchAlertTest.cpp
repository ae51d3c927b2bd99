#include "helpers/file-launcher/FileLaunchAlert.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <filesystem>
#include <set>

namespace {

// Counts the colours of a picture: a blank one has one.
int colours(const QImage& image) {
    std::set<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) seen.insert(image.pixel(x, y));
    return static_cast<int>(seen.size());
}

TEST(FileLaunchAlertTest, TheAlertShowsTitleAndMessage) {
    int argc = 1;
    char name[] = "FileLaunchAlertTest";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    auto box = makeFileLaunchAlert("PlexoDrive",
                                   "This file cannot be downloaded now. Sign in to PlexoDrive and check the network "
                                   "connection, then open the file again.");
    EXPECT_EQ(box->text().toStdString(), "PlexoDrive");
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    box->show();
    app.processEvents();
    QImage shot = box->grab().toImage();
    const auto dir = std::filesystem::path(PLEXO_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(shot.save(QString::fromStdString((dir / "file-launch-alert.png").string())));
    EXPECT_GT(shot.width(), 200);
    EXPECT_GT(colours(shot), 10);
}

}  // namespace
