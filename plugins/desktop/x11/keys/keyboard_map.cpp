/*
 * Reads the server's XKB map through xkbcommon and answers lookups on it. The constructor builds a
 * context, a keymap and a state, and later ones depend on earlier ones. keys_with and unbound_keys
 * walk the groups and levels of the keys, while keysym_of and utf32_of set the shared m_scratch to
 * the asked state, so even these const calls must not overlap on one object. A map does not follow
 * later changes: watch_keyboard_map and take_pending_events tell its owner when to build a new
 * one.
 */
#include "keys/keyboard_map.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

#include "base/exception.h"
#include "connection/xcb_xkb.h"

namespace x11 {

keyboard_map::keyboard_map(xcb_connection_t* c) {
  if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
    throw vopa::exception::function("keyboard_map: no XKEYBOARD");
  m_context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (!m_context) throw vopa::exception::function("keyboard_map: xkb_context_new");
  const int32_t device = xkb_x11_get_core_keyboard_device_id(c);
  if (device >= 0) m_keymap = xkb_x11_keymap_new_from_device(m_context, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (m_keymap) m_scratch = xkb_state_new(m_keymap);
  // m_scratch is null if the device, the keymap or the state failed, so one check covers all
  // three. The destructor does not run when the constructor throws, so the references are dropped
  // here; the unref calls accept null.
  if (!m_scratch) {
    xkb_keymap_unref(m_keymap);
    xkb_context_unref(m_context);
    throw vopa::exception::function("keyboard_map: cannot read the keyboard map");
  }
}

keyboard_map::~keyboard_map() {
  xkb_state_unref(m_scratch);
  xkb_keymap_unref(m_keymap);
  xkb_context_unref(m_context);
}

std::vector<std::uint8_t> keyboard_map::keys_with(std::uint32_t keysym) const {
  std::vector<std::uint8_t> keys;
  // Keycodes are returned in one byte, so the range stops at 255.
  const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(m_keymap), 255);
  for (xkb_keycode_t key = xkb_keymap_min_keycode(m_keymap); key <= last; ++key) {
    bool found = false;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(m_keymap, key);
    for (xkb_layout_index_t layout = 0; layout < layouts && !found; ++layout) {
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(m_keymap, key, layout);
      for (xkb_level_index_t level = 0; level < levels && !found; ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(m_keymap, key, layout, level, &syms);
        // One level can hold several keysyms and a match on one is enough. found also ends the
        // outer loops, so a key is listed once however many levels match.
        for (int i = 0; i < n; ++i) found = found || syms[i] == keysym;
      }
    }
    if (found) keys.push_back(static_cast<std::uint8_t>(key));
  }
  return keys;
}

std::uint32_t keyboard_map::keysym_of(std::uint8_t keycode, const keyboard_state& state) const {
  // The group goes in as the locked layout with the base and latched layouts at 0, because the
  // group the server reports is already the effective one.
  xkb_state_update_mask(m_scratch, state.base_mods, state.latched_mods, state.locked_mods, 0, 0, state.group);
  return xkb_state_key_get_one_sym(m_scratch, keycode);
}

std::uint8_t keyboard_map::modifiers_of(std::uint8_t keycode) const {
  // A fresh state with just this key down shows what the key itself adds, untouched by earlier
  // lookups in m_scratch. A usual Shift key gives 1, a letter key 0.
  xkb_state* pressed = xkb_state_new(m_keymap);
  if (!pressed) return 0;
  xkb_state_update_key(pressed, keycode, XKB_KEY_DOWN);
  // The x11 keymap numbers the eight real modifiers first, in X's order.
  const auto mods = static_cast<std::uint8_t>(xkb_state_serialize_mods(pressed, XKB_STATE_MODS_DEPRESSED) & 0xff);
  xkb_state_unref(pressed);
  return mods;
}

std::vector<std::uint8_t> keyboard_map::unbound_keys() const {
  std::vector<std::uint8_t> keys;
  // X keycodes run from 8 to 255, so the range is cut to that before the cast to one byte.
  const xkb_keycode_t first = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(m_keymap), 8);
  const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(m_keymap), 255);
  for (xkb_keycode_t key = first; key <= last; ++key) {
    // A single keysym on one level makes the key bound. A key without layouts skips the loops and
    // counts as unbound.
    bool bound = false;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(m_keymap, key);
    for (xkb_layout_index_t layout = 0; layout < layouts && !bound; ++layout) {
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(m_keymap, key, layout);
      for (xkb_level_index_t level = 0; level < levels && !bound; ++level) {
        const xkb_keysym_t* syms = nullptr;
        bound = xkb_keymap_key_get_syms_by_level(m_keymap, key, layout, level, &syms) > 0;
      }
    }
    if (!bound) keys.push_back(static_cast<std::uint8_t>(key));
  }
  return keys;
}

void watch_keyboard_map(xcb_connection_t* c) {
  const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  const uint16_t map_parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
                             XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                             XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  xcb_xkb_select_events_details_t details{};
  details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  // The affect masks choose which selections change and the detail masks give their new values, so
  // map_parts and the keycode detail each appear twice.
  xcb_xkb_select_events_aux(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, 0, map_parts, map_parts, &details);
  xcb_flush(c);
}

bool take_pending_events(xcb_connection_t* c) {
  bool any = false;
  // Polling does not block. Emptying the queue lets a burst of notifies cost one new map; errors
  // of unchecked requests arrive here as well and also give true.
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
    any = true;
    std::free(event);
  }
  return any;
}

std::uint32_t keyboard_map::utf32_of(std::uint8_t keycode, const keyboard_state& state) const {
  xkb_state_update_mask(m_scratch, state.base_mods, state.latched_mods, state.locked_mods, 0, 0, state.group);
  // xkbcommon applies Control to the character, so Control with a gives U+0001.
  return xkb_state_key_get_utf32(m_scratch, keycode);
}

}  // namespace x11
