/*
 * Captures an X11 desktop into a frame in shared memory and passes input and clipboard text on to
 * the objects that handle them. The first frame is made by select_monitor (restart goes through it
 * too), so one of them must run before the first grab. A grab applies a pending layout change,
 * brings the pixels up to date from damage, a full compare or a full read, then adds pointer and
 * clipboard. The two watches live on the context's event loop and hand the grab nothing but atomic
 * flags. The area, the frame and the scratch image must agree in size, which reinit sees to.
 */
#include "capture/x11_desktop_driver.h"

#include <xcb/randr.h>
#include <xcb/screensaver.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "base/fmt.h"
#include "capture/tile_compare.h"
#include "drivers/driver_factories.h"
#include "log/errlog.h"

namespace x11 {

namespace {

const char* const kArea = "x11_desktop_driver";

// The minor version counts only when the major ones are equal: for 1.1, a server with 1.0 fails
// while 1.1 and 2.0 pass.
bool at_least(const extension_info& info, uint32_t major, uint32_t minor) {
  return info.present && (info.major_version > major || (info.major_version == major && info.minor_version >= minor));
}

bool same_rect(const vopa_abi::Rect& a, const vopa_abi::Rect& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

}  // namespace

// The DAMAGE object on the root window. It lives on the context's
// connection, so its reports reach the event loop, where they only raise a
// flag: it reports once when the damage goes from empty to not empty, and
// the grab empties it (DamageSubtract over the driver's own connection).
class x11_desktop_driver::damage_watch {
 public:
  // Subscribes before the damage object exists, so its first report cannot be missed. If creation
  // fails, the throw skips the destructor, which would otherwise destroy an object the server
  // never made; m_events still unsubscribes itself.
  damage_watch(context& x, xcb_window_t root) : m_x(x), m_id(xcb_generate_id(x.x().get())) {
    m_events = x.loop().on_extension_event(extension::damage, XCB_DAMAGE_NOTIFY, [this](const xcb_generic_event_t& e) {
      const auto& notify = reinterpret_cast<const xcb_damage_notify_event_t&>(e);
      if (notify.damage == m_id) m_dirty.store(true, std::memory_order_relaxed);
    });
    xcb_connection_t* c = x.x().get();
    // Checked, so that the server has made it before the driver's own
    // connection names it; the wait may leave events queued for the loop.
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_damage_create_checked(c, m_id, root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY));
    x.loop().post({});
    if (error) {
      std::free(error);
      throw vopa::exception("the X server cannot watch the screen for damage");
    }
  }

  // The subscription goes first because its handler uses this object. The flush is needed as
  // nothing here waits for a reply that would send the request.
  ~damage_watch() {
    m_events.reset();
    xcb_connection_t* c = m_x.x().get();
    xcb_damage_destroy(c, m_id);
    xcb_flush(c);
  }

  xcb_damage_damage_t id() const { return m_id; }
  // True when damage was reported since the previous call.
  bool take_dirty() { return m_dirty.exchange(false, std::memory_order_relaxed); }

 private:
  context& m_x;
  xcb_damage_damage_t m_id;
  // Set at first: whatever collected before the first report is taken too.
  std::atomic<bool> m_dirty{true};
  event_loop::subscription m_events;
};

// RandR's reports of a new screen layout (size, monitors), on the loop:
// they raise a flag that the next grab takes.
class x11_desktop_driver::layout_watch {
 public:
  layout_watch(context& x, xcb_window_t root) {
    m_events = x.loop().on_extension_event(extension::randr, XCB_RANDR_SCREEN_CHANGE_NOTIFY,
                                           [this](const xcb_generic_event_t&) { m_changed.store(true); });
    xcb_randr_select_input(x.x().get(), root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
    xcb_flush(x.x().get());
  }
  // Several reports between two grabs collapse into one. The flag is cleared before the caller
  // reads the monitors, so a change that comes during the reading is taken by the next grab.
  bool take_changed() { return m_changed.exchange(false); }

 private:
  std::atomic<bool> m_changed{false};
  // Declared after the flag its handler writes, so it is destroyed before it.
  event_loop::subscription m_events;
};

x11_desktop_driver::x11_desktop_driver(std::shared_ptr<context> x, capture_options options)
    : m_context(std::move(x)), m_options(options) {
  if (!m_context) throw vopa::exception("no X context");
  m_own = std::make_shared<connection>(m_context->display_name());
  const extension_set& ext = m_own->extensions();
  if (!ext.has(extension::shm)) throw vopa::exception("the X server lacks MIT-SHM");
  const xcb_screen_t& screen = m_own->screen();
  // Captured bytes go into the frame without conversion, so the screen itself must deliver the
  // frame's format, little-endian 0x00RRGGBB words.
  if (screen.root_depth != 24 || xcb_get_setup(m_own->get())->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
    throw vopa::exception(vopa::format("unsupported screen format: depth %1%", int(screen.root_depth)));

  xcb_connection_t* c = m_own->get();
  m_gc = xcb_generate_id(c);
  // Reads from the root include the windows on it; copies make no expose
  // events.
  const uint32_t gc_values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
  xcb_create_gc(c, m_gc, m_own->root(), XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, gc_values);
  // m_parts stays 0 without XFIXES, and damage_mode() then chooses comparing.
  if (ext.has(extension::xfixes)) {
    m_parts = xcb_generate_id(c);
    xcb_xfixes_create_region(c, m_parts, 0, nullptr);
  }
  if (at_least(ext[extension::screen_saver], 1, 1)) {
    xcb_screensaver_suspend(c, 1);
    m_saver_suspended = true;
  }
  xcb_flush(c);

  // Asks the context's connection, not m_own, because the layout events are selected and received
  // there.
  if (m_context->x().extensions().has(extension::randr))
    m_layout = std::make_unique<layout_watch>(*m_context, m_own->root());
  m_input = create_desktop_input(m_context);
  m_clipboard = create_desktop_clipboard(m_context);
  // Comes after m_input is made, since reinit passes the area to it. No frame exists yet, as
  // reinit only replaces one that is already there.
  reinit();
  start_sources();
}

x11_desktop_driver::~x11_desktop_driver() {
  stop();
  m_scratch.reset();
  xcb_connection_t* c = m_own->get();
  if (m_parts) xcb_xfixes_destroy_region(c, m_parts);
  xcb_free_gc(c, m_gc);
  // Undone explicitly: a frame still held by someone else keeps this connection open, so the
  // suspension might not end with the driver.
  if (m_saver_suspended) xcb_screensaver_suspend(c, 0);
  xcb_flush(c);
}

bool x11_desktop_driver::damage_mode() const {
  const extension_set& ext = m_own->extensions();
  return settings.desktop_driver != 1 && ext.has(extension::damage) && m_parts != 0;
}

bool x11_desktop_driver::frame_pixmaps() const {
  return m_options.shared_pixmaps && m_own->extensions().shm_pixmaps();
}

// The name is unchanged, so select_monitor skips reinit and at most makes the missing first frame.
void x11_desktop_driver::restart() { select_monitor(m_selected); }

bool x11_desktop_driver::get_frame_info(vopa_abi::Rect* area, jorm::pixel_format* format) {
  if (!m_frame) return false;
  if (area) *area = m_area;
  if (format) *format = m_frame->format;
  return true;
}

void x11_desktop_driver::select_monitor(const std::string& name) {
  // The damage on the root covers every monitor, so it keeps running: what
  // it collected is not lost.
  if (name != m_selected) {
    // Stored first because reinit looks the monitor up by it, and empties it again when no monitor
    // has that name.
    m_selected = name;
    reinit();
  }
  if (!m_frame) m_frame = vopa::refc_obj<x11_desktop_frame>(
      new x11_desktop_frame(m_own, m_area.width, m_area.height, frame_pixmaps()));
}

void x11_desktop_driver::stop() {
  stop_sources();
  m_input->release_all();
}

void x11_desktop_driver::mouse_event(int buttons, const vopa_abi::Point* position) {
  m_input->mouse_event(buttons, position);
}

void x11_desktop_driver::key_event(bool down, std::uint16_t kind, std::uint32_t key) {
  m_input->key_event(down, kind, key);
}

void x11_desktop_driver::set_clipboard(const std::string& text) { m_clipboard->set_clipboard(text); }

void x11_desktop_driver::set_settings(const jorm::encoder_settings& new_settings) {
  // Must be worked out before settings is overwritten. Sources that are stopped stay stopped.
  const bool restart = new_settings.desktop_driver != settings.desktop_driver && m_started;
  settings = new_settings;
  m_input->set_settings(new_settings);
  if (restart) {
    stop_sources();
    start_sources();
  }
}

bool x11_desktop_driver::user_active() { return m_input->user_active(); }

void x11_desktop_driver::reinit() {
  m_displays.fill(*m_own);
  // Kept to tell below whether the area moved or changed size; a move alone, with the same size,
  // also gets a new frame.
  const vopa_abi::Rect old = m_area;
  const screen_info* chosen = m_selected.empty() ? nullptr : m_displays.find(m_selected);
  vopa_abi::Rect area = chosen ? chosen->rect : m_displays.bounds;
  // A monitor that is gone or unknown falls back to the whole desktop.
  if (!chosen) m_selected.clear();
  // Only what lies on the root window can be read.
  if (!area.clip(m_displays.root)) area = vopa_abi::Rect{0, 0, 0, 0};
  m_area = area;
  m_input->set_area(m_area);
  if (m_frame && !same_rect(old, m_area))
    m_frame = vopa::refc_obj<x11_desktop_frame>(
        new x11_desktop_frame(m_own, m_area.width, m_area.height, frame_pixmaps()));
  m_scratch.reset();
  if (m_area.width > 0 && m_area.height > 0)
    m_scratch = std::make_unique<shm_image>(m_own->get(), m_own->root(), m_area.width, m_area.height, false);
  // Set even when the area is the same: a new frame holds no captured pixels, and an old one may
  // show the previous layout.
  m_full_read = true;
}

void x11_desktop_driver::start_sources() {
  stop_sources();
  if (damage_mode()) m_damage = std::make_unique<damage_watch>(*m_context, m_own->root());
  // What changed while nothing watched is found by comparing.
  m_compare_next = true;
  m_grabs_since_compare = 0;
  m_started = true;
}

// The frame stays. Without m_damage a later grab compares the whole area, so grabbing works with
// the sources stopped.
void x11_desktop_driver::stop_sources() {
  m_damage.reset();
  m_started = false;
}

// Both parameters are ignored: a grab takes what is there now, for the whole area. The frame
// returned is m_frame itself, so the next grab clears and overwrites it unless reinit has replaced
// it.
vopa::refc_obj<jorm::desktop_frame> x11_desktop_driver::grab(int, const vopa_abi::Rect*) {
  m_frame.get();  // throws before the first frame
  drain_own_events();
  // Must precede the reference taken below, since reinit may replace m_frame.
  if (m_layout && m_layout->take_changed()) reinit();
  x11_desktop_frame& frame = *m_frame.get();
  frame.clear();
  frame.position_changed = false;
  frame.shape_changed = false;
  frame.jorm::clipboard_tracker::changed = false;
  frame.capture_mode = m_damage ? 2 : 1;

  if (frame.image()) {
    jorm::Region changed;
    // Taken even when a full read follows. Emptying the damage before reading means that whatever
    // is drawn during the read is reported again; the other order could lose it.
    if (m_damage) changed = take_damage(frame);
    if (m_full_read) {
      read_all(frame);
      changed = jorm::Region(vopa_abi::Rect{0, 0, m_area.width, m_area.height});
      m_full_read = false;
      m_compare_next = false;
      m_grabs_since_compare = 0;
    } else if (!m_damage || m_compare_next ||
               (settings.desktop_driver == 0 && ++m_grabs_since_compare >= m_options.full_compare_every)) {
      // Damaged parts are already in the frame, so with DAMAGE on, this adds only tiles that
      // differ without a report. With full_compare_every at 30 and setting 0, the counter reaches
      // 30 on the thirtieth grab after the last compare or full read.
      changed.add(compare_all(frame));
      m_compare_next = false;
      m_grabs_since_compare = 0;
    }
    if (!changed.is_empty()) frame.add_changed(changed);
  }

  m_input->update_pointer(frame);
  m_clipboard->poll(frame);
  return vopa::refc_obj<jorm::desktop_frame>(m_frame);
}

jorm::Region x11_desktop_driver::take_damage(x11_desktop_frame& frame) {
  jorm::Region changed;
  // Clears the flag before the subtract. A report that lands in between costs at most one needless
  // fetch; cleared afterwards, it could wipe out a new report, and damage that is not empty does
  // not report again.
  if (!m_damage->take_dirty()) return changed;
  xcb_connection_t* c = m_own->get();
  const xcb_window_t root = m_own->root();
  shm_image& image = *frame.image();
  // Empties the damage into our region; what is damaged after this reports
  // anew.
  xcb_damage_subtract(c, m_damage->id(), XCB_NONE, m_parts);
  if (image.pixmap()) {
    // One copy clipped to the damage; the region's reply comes after it, so
    // the pixels are in place when it arrives.
    xcb_xfixes_set_gc_clip_region(c, m_gc, m_parts, static_cast<int16_t>(-m_area.left),
                                  static_cast<int16_t>(-m_area.top));
    xcb_copy_area(c, root, image.pixmap(), m_gc, static_cast<int16_t>(m_area.left),
                  static_cast<int16_t>(m_area.top), 0, 0, static_cast<uint16_t>(m_area.width),
                  static_cast<uint16_t>(m_area.height));
  }
  xcb_generic_error_t* error = nullptr;
  std::unique_ptr<xcb_xfixes_fetch_region_reply_t, decltype(&std::free)> reply(
      xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, m_parts), &error), &std::free);
  if (error || !reply) {
    std::free(error);
    throw vopa::exception("the X server did not say what changed");
  }
  const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(reply.get());
  const int count = xcb_xfixes_fetch_region_rectangles_length(reply.get());
  for (int i = 0; i < count; ++i) changed.add_rect(vopa_abi::Rect{rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  // From root to frame coordinates, then cropped, as the root's damage covers all monitors. With
  // an area at left 1920, damage from x 1900 to 2000 becomes -20 to 80 and is cut to 0 to 80.
  changed.translate(-m_area.left, -m_area.top);
  changed.intersect(jorm::Region(vopa_abi::Rect{0, 0, m_area.width, m_area.height}));
  if (changed.is_empty() || image.pixmap()) return changed;

  // No shared pixmap: read the bounding box and copy the damaged parts.
  const vopa_abi::Rect box = changed.bounding_rect();
  // The box goes back to root coordinates for the read. It always fits the scratch image, because
  // the region was cropped to the area.
  m_scratch->get_image(root, box.left + m_area.left, box.top + m_area.top, box.width, box.height);
  std::vector<vopa_abi::Rect> parts;
  changed.get_rects(parts, true, true, 0);
  // The scratch image holds the box with its rows packed, so its own stride does not apply. For a
  // box at left 100 and 50 wide, a row takes 200 bytes, and a part at left 110 starts 40 bytes
  // into it.
  const int from_stride = box.width * 4;
  for (const vopa_abi::Rect& r : parts) {
    for (int y = r.top; y < r.top + r.height; ++y)
      std::memcpy(image.data() + static_cast<std::size_t>(y) * image.stride() + r.left * 4,
                  m_scratch->data() + static_cast<std::size_t>(y - box.top) * from_stride + (r.left - box.left) * 4,
                  static_cast<std::size_t>(r.width) * 4);
  }
  return changed;
}

// Reads into the scratch image because the frame must keep the old pixels for the comparison. A
// single changed pixel at (100, 70) yields the whole tile from (64, 64) to (127, 127).
jorm::Region x11_desktop_driver::compare_all(x11_desktop_frame& frame) {
  m_scratch->get_image(m_own->root(), m_area.left, m_area.top, m_area.width, m_area.height);
  shm_image& image = *frame.image();
  return compare_tiles(m_scratch->data(), m_scratch->stride(), image.data(), image.stride(), m_area.width,
                       m_area.height);
}

// Overwrites the frame without comparing, so the caller has to report the whole area as changed.
void x11_desktop_driver::read_all(x11_desktop_frame& frame) {
  frame.image()->get_image(m_own->root(), m_area.left, m_area.top, m_area.width, m_area.height);
}

// Errors of unchecked requests wait in xcb's queue until polled. Events that come over this
// connection are dropped here as well.
void x11_desktop_driver::drain_own_events() {
  while (xcb_generic_event_t* e = xcb_poll_for_event(m_own->get())) {
    // The X protocol marks an error by response type 0.
    if (event_kind(*e) == 0) {
      const auto* error = reinterpret_cast<const xcb_generic_error_t*>(e);
      vopa::errlog(kArea).log(0, vopa::format("X error %1% for request %2%.%3%", int(error->error_code),
                                              int(error->major_code), int(error->minor_code)));
    }
    std::free(e);
  }
}

void bind_desktop_driver() {
  // The context is looked up each time a driver is made, not when the factory is bound.
  jorm::set_desktop_driver_factory([](const vopa::executor&) {
    return vopa::refc_obj<jorm::desktop_driver>(new x11_desktop_driver(require_context()));
  });
}

}  // namespace x11
