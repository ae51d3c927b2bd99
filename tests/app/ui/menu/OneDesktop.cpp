// Announces one desktop on a bare X server's root window, as a window manager would: the tray
// host otherwise waits 15 s for one before it opens its tray.
#include <string>

#ifdef PLEXO_TEST_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

bool announceOneDesktop(const std::string& display) {
#ifdef PLEXO_TEST_HAVE_X11
    ::Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
    const unsigned long one = 1, first = 0;
    const Window root = DefaultRootWindow(x);
    XChangeProperty(x, root, XInternAtom(x, "_NET_NUMBER_OF_DESKTOPS", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&one), 1);
    XChangeProperty(x, root, XInternAtom(x, "_NET_CURRENT_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&first), 1);
    XSync(x, False);
    XCloseDisplay(x);  // root properties outlive the connection
    return true;
#else
    (void)display;
    return false;
#endif
}
