/*
 * Connects to an X server, uploads the picture into a pixmap, makes that pixmap the root window's
 * background and hides the pointer. The constructor does all the drawing and returns only once the
 * server has handled it. The open connection in m_display is the only state that outlives it, and
 * the destructor closes it.
 */
#include "x_picture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "support/wait_until.h"

namespace ends_test {

x_picture::x_picture(const std::string& display_name, const zrle_test::frame& picture,
                     std::chrono::milliseconds limit) {
  Display* display = nullptr;
  qor_test::wait_until([&] { return (display = XOpenDisplay(display_name.c_str())) != nullptr; }, limit);
  if (display == nullptr) throw std::runtime_error("cannot open X display " + display_name);
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  Visual* visual = DefaultVisual(display, screen);
  // The pixels go out as plain 0xRRGGBB words, so they show the right colours only if the visual
  // has these exact masks. The size must match too, since a smaller background pixmap would be
  // tiled over the root window.
  if (DefaultDepth(display, screen) != 24 || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
      visual->blue_mask != 0xFF || DisplayWidth(display, screen) != picture.width ||
      DisplayHeight(display, screen) != picture.height) {
    XCloseDisplay(display);
    throw std::runtime_error("the X screen is not a " + std::to_string(picture.width) + "x" +
                             std::to_string(picture.height) + " RGB screen of depth 24");
  }
  // A constructor that throws runs no destructor, so the failure paths before and after this line
  // close the display themselves.
  m_display = display;

  // The image's bytes are the pixels in this machine's order; XPutImage
  // converts them to the server's.
  std::vector<std::uint32_t> pixels = picture.pixels;
  // Rows are packed without padding: a picture 320 pixels wide has 320 * 4 = 1280 bytes a line.
  XImage* image = XCreateImage(display, visual, 24, ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
                               static_cast<unsigned>(picture.width), static_cast<unsigned>(picture.height), 32,
                               picture.width * 4);
  if (image == nullptr) {
    XCloseDisplay(display);
    m_display = nullptr;
    throw std::runtime_error("XCreateImage failed");
  }
  // The lowest byte of 1 comes first in memory only on a little-endian machine. XCreateImage
  // presets the server's byte order, so it is overwritten with this machine's.
  const std::uint32_t probe = 1;
  std::uint8_t first_byte;
  std::memcpy(&first_byte, &probe, 1);
  image->byte_order = first_byte == 1 ? LSBFirst : MSBFirst;
  image->bitmap_bit_order = image->byte_order;

  const Pixmap background = XCreatePixmap(display, root, static_cast<unsigned>(picture.width),
                                          static_cast<unsigned>(picture.height), 24);
  const GC gc = XCreateGC(display, background, 0, nullptr);
  XPutImage(display, background, gc, image, 0, 0, 0, 0, static_cast<unsigned>(picture.width),
            static_cast<unsigned>(picture.height));
  // XDestroyImage would otherwise call free on memory that belongs to the vector.
  image->data = nullptr;  // the vector owns the bytes
  XDestroyImage(image);
  XFreeGC(display, gc);
  XSetWindowBackgroundPixmap(display, root, background);
  // Setting a background does not repaint the window; clearing it does.
  XClearWindow(display, root);
  XFreePixmap(display, background);  // the window keeps its background

  // A cursor of one transparent pixel.
  const char empty = 0;
  const Pixmap bit = XCreateBitmapFromData(display, root, &empty, 1, 1);
  XColor black{};
  const Cursor invisible = XCreatePixmapCursor(display, bit, bit, &black, &black, 0, 0);
  XDefineCursor(display, root, invisible);
  // The server keeps the cursor for as long as the window uses it, so the id can be dropped here.
  XFreeCursor(display, invisible);
  XFreePixmap(display, bit);
  // Xlib buffers requests; this sends them and waits until the server has processed them.
  XSync(display, False);
}

x_picture::~x_picture() {
  if (m_display != nullptr) XCloseDisplay(static_cast<Display*>(m_display));
}

}  // namespace ends_test
