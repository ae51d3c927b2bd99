#pragma once

#include <optional>
#include <string>

// A rectangle in points.
struct TextRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// Measures texts as the windows draw them. Needs a running QGuiApplication.
class StringMetrics {
public:
    static constexpr const char* kDefaultFontName = "HelveticaNeue";
    static constexpr double kDefaultWidth = 800;

    // The bounding rectangle of the text in the named font (the default when none; a common
    // sans font when the family is missing) within 800 points of width and unlimited height;
    // the zero rectangle for no text.
    static TextRect getStringRect(const std::optional<std::string>& text, double fontSize,
                                const std::optional<std::string>& fontName);
    // The height of the same measurement within the given width; 0 for no text.
    static double getStringHeight(const std::optional<std::string>& text, double fontSize,
                                  const std::optional<std::string>& fontName, double maxWidth);
};
