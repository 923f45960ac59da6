// The input recorder: a mapped window over the whole screen that has the
// keyboard focus and prints every key, button and motion event it gets as
// one JSON line on standard output:
//
//   {"type":"ready","window":2097153}
//   {"type":"key_press","keycode":38,"keysym":97,"state":0}
//   {"type":"key_release","keycode":38,"keysym":97,"state":0}
//   {"type":"button_press","button":1,"x":30,"y":40,"state":0}
//   {"type":"button_release","button":1,"x":30,"y":40,"state":256}
//   {"type":"motion","x":31,"y":40,"state":0}
//
// keysym: the symbol of the keycode in the core keyboard map as the
// recorder last read it (on start and at each MappingNotify), level 1 with
// Shift in the state, else level 0. A map that changes and changes back
// around a key press may be read only after the change back. Runs on the
// display of DISPLAY and XAUTHORITY until the server goes or it is killed.

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct keyboard_map {
  xcb_keycode_t first = 0;
  int per_keycode = 0;
  std::vector<xcb_keysym_t> symbols;

  void load(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* reply =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr);
    symbols.clear();
    per_keycode = 0;
    if (!reply) return;
    per_keycode = reply->keysyms_per_keycode;
    const xcb_keysym_t* s = xcb_get_keyboard_mapping_keysyms(reply);
    symbols.assign(s, s + xcb_get_keyboard_mapping_keysyms_length(reply));
    std::free(reply);
  }

  xcb_keysym_t lookup(xcb_keycode_t code, uint16_t state) const {
    if (code < first || per_keycode == 0) return 0;
    const std::size_t row = static_cast<std::size_t>(code - first) * per_keycode;
    if (row + per_keycode > symbols.size()) return 0;
    const xcb_keysym_t plain = symbols[row];
    const xcb_keysym_t shifted = per_keycode > 1 ? symbols[row + 1] : 0;
    return (state & XCB_MOD_MASK_SHIFT) && shifted ? shifted : plain;
  }
};

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "input recorder: cannot connect to the display\n");
    return 1;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t values[] = {screen->black_pixel, 1,
                             XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                                 XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                                 XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                    screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, window);
  xcb_flush(c);

  keyboard_map keys;
  keys.load(c);
  bool ready = false;
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    switch (event->response_type & 0x7f) {
      case XCB_MAP_NOTIFY:
        if (!ready) {
          // Focus can be given only to a viewable window; the round trip
          // makes sure it took effect before the test is told.
          xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
          std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
          ready = true;
          std::printf("{\"type\":\"ready\",\"window\":%u}\n", window);
        }
        break;
      case XCB_MAPPING_NOTIFY: keys.load(c); break;
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE: {
        const auto* k = reinterpret_cast<const xcb_key_press_event_t*>(event);
        std::printf("{\"type\":\"%s\",\"keycode\":%u,\"keysym\":%u,\"state\":%u}\n",
                    (event->response_type & 0x7f) == XCB_KEY_PRESS ? "key_press" : "key_release", k->detail,
                    keys.lookup(k->detail, k->state), k->state);
        break;
      }
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE: {
        const auto* b = reinterpret_cast<const xcb_button_press_event_t*>(event);
        std::printf("{\"type\":\"%s\",\"button\":%u,\"x\":%d,\"y\":%d,\"state\":%u}\n",
                    (event->response_type & 0x7f) == XCB_BUTTON_PRESS ? "button_press" : "button_release",
                    b->detail, b->event_x, b->event_y, b->state);
        break;
      }
      case XCB_MOTION_NOTIFY: {
        const auto* m = reinterpret_cast<const xcb_motion_notify_event_t*>(event);
        std::printf("{\"type\":\"motion\",\"x\":%d,\"y\":%d,\"state\":%u}\n", m->event_x, m->event_y, m->state);
        break;
      }
      default: break;
    }
    std::free(event);
  }
  xcb_disconnect(c);
  return 0;
}
