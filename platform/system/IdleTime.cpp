#include "platform/system/IdleTime.h"

#include <cstdlib>
#include <optional>

#include "platform/system/LogindSession.h"

#ifdef PLEXO_HAVE_XSS
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#endif

namespace platform {

namespace {
std::optional<double> screenSaverIdle() {
#ifdef PLEXO_HAVE_XSS
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return std::nullopt;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return std::nullopt;
    std::optional<double> result;
    int eventBase = 0, errorBase = 0;
    if (XScreenSaverQueryExtension(dpy, &eventBase, &errorBase)) {
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        if (info && XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info)) result = info->idle / 1000.0;
        if (info) XFree(info);
    }
    XCloseDisplay(dpy);
    return result;
#else
    return std::nullopt;
#endif
}
}  // namespace

double IdleTime::userIdleSeconds() {
    if (auto seconds = screenSaverIdle()) return *seconds;
    if (auto seconds = LogindSession::idleSeconds()) return *seconds;
    return 0.0;
}

}  // namespace platform
