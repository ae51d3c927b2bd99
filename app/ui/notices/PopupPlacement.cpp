#include "app/ui/notices/PopupPlacement.h"

#include <algorithm>

ScreenPoint popupOrigin(double width, double height, const ScreenRect& window, const ScreenRect& screen,
                        const ScreenPoint& mouse, int32_t position) {
    const double right = window.maxX() + width + 10 > screen.maxX() ? mouse.x : window.maxX() + 10;
    const double left = std::max(screen.x, window.x - width - 10);
    const double x = screen.maxX() - window.maxX() < window.x - screen.x ? left : right;
    double y;
    switch (position) {
    case 2: y = window.y; break;
    case 1: y = window.midY() - height / 2; break;
    default: y = window.maxY() - height; break;
    }
    if (y + height >= screen.maxY() && y <= screen.y) y = screen.y + 10;
    return {x, y};
}
