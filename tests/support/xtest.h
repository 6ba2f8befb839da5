// Real input and real pixels for window tests on the virtual X server:
// XTest events go to the server, which hands them to the window under the
// pointer as it would a user's keys, buttons and wheel, so GTK routes them
// through its own controllers; and the pixels are read back from the
// server's screen, as the user sees them. Points are given in a widget's
// coordinates and turned into screen coordinates here.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

namespace kx_xtest {

// The GDK display's X connection, or NULL when GDK does not run on X.
inline Display *display(void) {
  GdkDisplay *d = gdk_display_get_default();
  return d && GDK_IS_X11_DISPLAY(d) ? gdk_x11_display_get_xdisplay(d) : NULL;
}

// 1 when the server has the XTest extension.
inline int available(void) {
  Display *dpy = display();
  int event_base, error_base, major, minor;
  return dpy && XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor);
}

// The screen point of widget point (x, y); 0 when the widget is not shown.
inline int screen_point(GtkWidget *widget, double x, double y, int *sx, int *sy) {
  Display *dpy = display();
  GtkNative *native = widget ? gtk_widget_get_native(widget) : NULL;
  GdkSurface *surface = native ? gtk_native_get_surface(native) : NULL;
  if (!dpy || !surface || !gtk_widget_get_mapped(widget)) return 0;
  double nx = 0, ny = 0, tx = 0, ty = 0;
  if (!gtk_widget_translate_coordinates(widget, GTK_WIDGET(native), x, y, &nx, &ny)) return 0;
  gtk_native_get_surface_transform(native, &tx, &ty);
  Window child;
  return XTranslateCoordinates(dpy, gdk_x11_surface_get_xid(surface), DefaultRootWindow(dpy),
                               (int)(nx + tx), (int)(ny + ty), sx, sy, &child);
}

inline void flush(void) {
  if (display()) XFlush(display());
}

// Moves the pointer over widget point (x, y); 1 when it was sent.
inline int move_to(GtkWidget *widget, double x, double y) {
  int sx, sy;
  if (!screen_point(widget, x, y, &sx, &sy)) return 0;
  XTestFakeMotionEvent(display(), -1, sx, sy, CurrentTime);
  flush();
  return 1;
}

// Presses and releases a pointer button where the pointer is (4 and 5 are
// the wheel's up and down steps).
inline void click(unsigned int button) {
  if (!display()) return;
  XTestFakeButtonEvent(display(), button, True, CurrentTime);
  XTestFakeButtonEvent(display(), button, False, CurrentTime);
  flush();
}

inline void wheel_down(void) { click(5); }
inline void wheel_up(void) { click(4); }

// Presses and releases the key of an X keysym (XK_Page_Down, ...), with the
// keys of `modifiers` (keysyms, 0-terminated) held around it.
inline void key(KeySym keysym, const KeySym *modifiers = NULL) {
  Display *dpy = display();
  if (!dpy) return;
  for (const KeySym *m = modifiers; m && *m; m++)
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, *m), True, CurrentTime);
  KeyCode code = XKeysymToKeycode(dpy, keysym);
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  int n = 0;
  for (const KeySym *m = modifiers; m && *m; m++) n++;
  while (n-- > 0) XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, modifiers[n]), False, CurrentTime);
  flush();
}

// The colour (0xRRGGBB) the screen shows at widget point (x, y); -1 when
// it cannot be read.
inline long pixel(GtkWidget *widget, double x, double y) {
  int sx, sy;
  Display *dpy = display();
  if (!screen_point(widget, x, y, &sx, &sy)) return -1;
  XSync(dpy, False);
  XImage *image = XGetImage(dpy, DefaultRootWindow(dpy), sx, sy, 1, 1, AllPlanes, ZPixmap);
  if (!image) return -1;
  long rgb = (long)(XGetPixel(image, 0, 0) & 0xFFFFFF);
  XDestroyImage(image);
  return rgb;
}

// The screen's pixels of the widget's rectangle (x, y, width, height) as
// 0xRRGGBB values, row by row; empty when they cannot be read.
inline std::vector<long> pixels(GtkWidget *widget, double x, double y, int width, int height) {
  std::vector<long> out;
  int sx, sy;
  Display *dpy = display();
  if (width < 1 || height < 1 || !screen_point(widget, x, y, &sx, &sy)) return out;
  XSync(dpy, False);
  XImage *image = XGetImage(dpy, DefaultRootWindow(dpy), sx, sy, (unsigned)width, (unsigned)height,
                            AllPlanes, ZPixmap);
  if (!image) return out;
  out.reserve((size_t)width * height);
  for (int row = 0; row < height; row++)
    for (int col = 0; col < width; col++) out.push_back((long)(XGetPixel(image, col, row) & 0xFFFFFF));
  XDestroyImage(image);
  return out;
}

// 1 when two 0xRRGGBB colours differ by at most `tolerance` per channel.
inline int near(long a, long b, int tolerance = 10) {
  if (a < 0 || b < 0) return 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    long d = ((a >> shift) & 0xFF) - ((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return 0;
  }
  return 1;
}

}  // namespace kx_xtest
