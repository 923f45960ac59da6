#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "loopback_pair.h"
#include "picture_compare.h"
#include "support/x11/xvfb_server.h"
#include "zrle/zrle_frames.h"

// The sharer's X server as the test sees it, over a connection of its own,
// and how the viewer's frame compares with it.
namespace x11_ends_test {

template <class Reply>
using reply_handle = std::unique_ptr<Reply, decltype(&std::free)>;

// What the server shows on its whole screen now (a GetImage of the root
// window), pixels as 0xRRGGBB; empty (0 x 0) when the server does not
// answer.
inline zrle_test::frame root_picture(const qor_test::xvfb_server& server) {
  qor_test::xcb_connection_handle c = server.connect();
  if (!c) return {};
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
  const int width = screen->width_in_pixels, height = screen->height_in_pixels;
  reply_handle<xcb_get_image_reply_t> reply(
      xcb_get_image_reply(c.get(),
                          xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                        static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
                          nullptr),
      &std::free);
  const std::size_t count = static_cast<std::size_t>(width) * height;
  // A depth-24 screen sends 32 bits a pixel in this machine's order.
  if (!reply || static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) != count * 4) return {};
  zrle_test::frame picture{width, height, std::vector<std::uint32_t>(count)};
  std::memcpy(picture.pixels.data(), xcb_get_image_data(reply.get()), count * 4);
  for (std::uint32_t& p : picture.pixels) p &= 0xFFFFFF;
  return picture;
}

// Where the server's pointer is on the root window; (-1, -1) when it does
// not answer.
inline vopa_abi::Point pointer_position(const qor_test::xvfb_server& server) {
  qor_test::xcb_connection_handle c = server.connect();
  if (!c) return {-1, -1};
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
  reply_handle<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(c.get(), xcb_query_pointer(c.get(), root), nullptr), &std::free);
  if (!reply) return {-1, -1};
  return {reply->root_x, reply->root_y};
}

// How the viewer's frame 0 differs from what the server shows ("" when it
// equals it). A sharer draws its pointer into frame 0 while the pointer has
// not moved by the viewer's hand (at the start of a session, say): the
// cursor the viewer was given, placed at the server's pointer, is left out
// of the comparison.
inline std::string root_difference(ends_test::loopback_pair& pair, const qor_test::xvfb_server& server) {
  const zrle_test::frame root = root_picture(server);
  if (root.width == 0) return "no picture of the root window";
  jorm_test::memory_frame* shown = pair.viewer().frame(0);
  if (shown == nullptr) return "no frame 0";
  if (shown->width() != root.width || shown->height() != root.height)
    return "frame 0 is " + std::to_string(shown->width()) + "x" + std::to_string(shown->height());
  const vopa_abi::Point pointer = pointer_position(server);
  const vopa_abi::Point hot = shown->cursor_hot_spot();
  const vopa_abi::Size size = shown->cursor_size();
  const int left = pointer.x - hot.x, top = pointer.y - hot.y;
  return ends_test::picture_difference(root, [&](int x, int y) {
    const bool under_pointer = x >= left && x < left + size.width && y >= top && y < top + size.height;
    return under_pointer ? root.pixels[static_cast<std::size_t>(y) * root.width + x] : shown->pixel(x, y);
  });
}

// How what the server shows differs from the picture ("" when it equals it).
inline std::string root_difference_from(const qor_test::xvfb_server& server, const zrle_test::frame& picture) {
  const zrle_test::frame root = root_picture(server);
  if (root.width != picture.width || root.height != picture.height) return "no picture of the root window";
  return ends_test::picture_difference(
      picture, [&](int x, int y) { return root.pixels[static_cast<std::size_t>(y) * root.width + x]; });
}

// Two pictures to paint one after the other: the second differs from the
// first in one block, clear of the pointer that sits at the middle of a
// fresh server's screen.
struct picture_change {
  zrle_test::frame first, second;
};

inline picture_change pictures_of(int width, int height) {
  picture_change c{zrle_test::make_frame(zrle_test::frame_kind::desktop, width, height), {}};
  c.second = c.first;
  const zrle_test::frame patch = zrle_test::make_frame(zrle_test::frame_kind::photo, width, height, 5);
  for (int y = height * 2 / 5; y < height * 2 / 3; ++y)
    for (int x = width / 6; x < width * 4 / 9; ++x)
      c.second.at(x, y) = patch.pixels[static_cast<std::size_t>(y) * width + x];
  return c;
}

// How the sharer captures, by its setting desktop_driver, and the capture
// mode the viewer is told of.
struct capture_case {
  const char* name;
  long long desktop_driver;
  std::int32_t capture_mode;
};

inline void PrintTo(const capture_case& c, std::ostream* os) { *os << c.name; }

inline std::vector<capture_case> capture_cases() { return {{"hook", 2, 2}, {"poll", 1, 1}}; }

// Waits until frame 0 shows what the server shows; the difference otherwise.
inline std::string wait_for_root(ends_test::loopback_pair& pair, const qor_test::xvfb_server& server) {
  pair.run_until([&] { return root_difference(pair, server).empty(); });
  return root_difference(pair, server);
}

}  // namespace x11_ends_test
