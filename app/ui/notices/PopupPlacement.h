#pragma once

#include <cstdint>

// A rectangle in screen coordinates, y growing upwards.
struct ScreenRect {
    double x = 0, y = 0, width = 0, height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midY() const { return y + height / 2; }
};
struct ScreenPoint {
    double x = 0, y = 0;
};

// Where a popup of the given size goes beside a window: on the side with more room (10 points
// away; the mouse's x when the right side lacks room), its bottom on the window's bottom
// (position 2), centred on it (1) or its top on the window's top (others); a popup reaching past
// both the top and the bottom of the screen goes 10 points above the bottom. The screen is the
// main screen's visible frame (a zero rectangle without one).
ScreenPoint popupOrigin(double width, double height, const ScreenRect& window, const ScreenRect& screen,
                        const ScreenPoint& mouse, int32_t position);
