// plexodrive-screenshot FILE.png [WINDOW_ID [X Y W H]]: the screen of $DISPLAY, one window or a
// part of it, as a PNG. Prints "WIDTHxHEIGHT COLOURS" (distinct colours of a sample grid), so
// that a caller can tell a blank picture.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

constexpr const char* kUsage = "usage: plexodrive-screenshot FILE.png [WINDOW_ID [X Y W H]]\n";

bool isNumber(const char* text) {
    char* end = nullptr;
    std::strtoll(text, &end, 0);
    return *text && end && !*end;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::printf("%s", kUsage);
        return 0;
    }
    // The file is a PNG name, never an option; the rest are numbers.
    bool valid = argc >= 2 && argc != 4 && argc != 5 && argc <= 7 && argv[1][0] != '-';
    for (int i = 2; valid && i < argc; ++i) valid = isNumber(argv[i]);
    if (!valid) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "plexodrive-screenshot: no screen on DISPLAY\n");
        return 1;
    }
    const WId window = argc > 2 ? static_cast<WId>(std::strtoull(argv[2], nullptr, 0)) : 0;
    int x = 0, y = 0, w = -1, h = -1;
    if (argc == 7) {
        x = std::atoi(argv[3]);
        y = std::atoi(argv[4]);
        w = std::atoi(argv[5]);
        h = std::atoi(argv[6]);
    }
    const QImage picture = screen->grabWindow(window, x, y, w, h).toImage();
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "plexodrive-screenshot: cannot grab or save %s\n", argv[1]);
        return 1;
    }
    std::set<QRgb> colours;
    for (int py = 0; py < picture.height(); py += 3)
        for (int px = 0; px < picture.width(); px += 3) colours.insert(picture.pixel(px, py));
    std::printf("%dx%d %zu\n", picture.width(), picture.height(), colours.size());
    return 0;
}
