/*
 * Reads a server's monitor layout and supplies it as jorm's monitor source. Filling a list gives
 * rectangles in root coordinates and their common bounds; the conversion then shifts them so that
 * the bounds' corner is the origin. The two binding functions run this path anew at each call, one
 * on the current context's connection, the other on a connection opened for that call.
 */
#include "displays/screen_list.h"

#include <xcb/randr.h>

#include <cstdlib>
#include <memory>

#include "base/exception.h"
#include "context/x_context.h"
#include "drivers/driver_factories.h"
#include "region/region.h"

namespace x11 {

namespace {

// GetMonitors came with RandR 1.5: 1.4 fails this test, 1.5 and 2.0 pass.
bool has_monitors(const extension_info& randr) {
  return randr.present && (randr.major_version > 1 || (randr.major_version == 1 && randr.minor_version >= 5));
}

}  // namespace

void screen_list::fill(const connection& x) {
  screens.clear();
  // Sent before the monitors request and collected after it, so both share one round trip.
  const xcb_get_geometry_cookie_t geometry = xcb_get_geometry(x.get(), x.root());
  const bool randr = has_monitors(x.extensions()[extension::randr]);
  xcb_randr_get_monitors_cookie_t monitors{};
  // The last argument asks for active monitors only.
  if (randr) monitors = xcb_randr_get_monitors(x.get(), x.root(), 1);
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> size(
      xcb_get_geometry_reply(x.get(), geometry, nullptr), &std::free);
  // A failed geometry request is not an error: the size falls back to the one the connection's
  // screen data gives.
  root = size ? vopa_abi::Rect{0, 0, size->width, size->height}
              : vopa_abi::Rect{0, 0, x.screen().width_in_pixels, x.screen().height_in_pixels};
  if (randr) {
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_randr_get_monitors_reply_t, decltype(&std::free)> reply(
        xcb_randr_get_monitors_reply(x.get(), monitors, &error), &std::free);
    if (error) {
      std::free(error);
      throw vopa::exception::function("fill");
    }
    // Neither reply nor error means that the connection broke.
    if (!reply) throw vopa::exception::function("fill");
    // Monitor records vary in length, as each is followed by its outputs, so only xcb's own step
    // function finds the next one.
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t& m = *it.data;
      screen_info info;
      // The size before the push is the new entry's index: the first becomes "monitor:0", the
      // second "monitor:1".
      info.name = "monitor:" + std::to_string(screens.size());
      info.rect = vopa_abi::Rect{m.x, m.y, m.width, m.height};
      screens.push_back(std::move(info));
    }
  }
  if (screens.empty()) screens.push_back(screen_info{"monitor:0", root});

  // Overlapping monitors are one area of the union, not counted twice.
  jorm::Region all;
  // For example, 1920x1080 at 0,0 and 1280x1024 at 1920,0 give bounds of 3200x1080 at 0,0.
  for (const screen_info& s : screens) all.add_rect(s.rect);
  bounds = all.bounding_rect();
}

// The result points into screens, so the next fill makes it invalid.
const screen_info* screen_list::find(const std::string& name) const {
  for (const screen_info& s : screens)
    if (s.name == name) return &s;
  return nullptr;
}

std::vector<jorm::monitor> monitors_of(const screen_list& list) {
  std::vector<jorm::monitor> monitors;
  monitors.reserve(list.screens.size());
  // With bounds starting at left 200, monitors at 200 and 2120 come out at 0 and 1920.
  for (const screen_info& s : list.screens)
    monitors.push_back(jorm::monitor{s.name, s.rect.left - list.bounds.left, s.rect.top - list.bounds.top,
                                     s.rect.width, s.rect.height});
  return monitors;
}

void bind_monitor_source() {
  jorm::set_monitor_source([](std::vector<jorm::monitor>& monitors) {
    // This reference keeps the context alive during the round trip, even if it is uninstalled
    // meanwhile.
    std::shared_ptr<context> x = current_context();
    if (!x) return;
    screen_list list;
    try {
      list.fill(x->x());
    } catch (...) {
      // The reply was awaited off the loop's thread: let the loop look at
      // events it may have missed.
      x->loop().post({});
      throw;
    }
    x->loop().post({});
    // Assigned only after a successful read, so a throw leaves the caller's list as it was.
    monitors = monitors_of(list);
  });
}

void bind_display_monitor_source() {
  jorm::set_monitor_source([](std::vector<jorm::monitor>& monitors) {
    const connection x;
    screen_list list;
    list.fill(x);
    monitors = monitors_of(list);
  });
}

}  // namespace x11
