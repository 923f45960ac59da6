/*
 * Turns keysyms and Unicode characters into fake XTEST key events. For a new key, press tries a
 * spare keycode already bound to the keysym, then the keys of the server's map with Shift and
 * Level3 adjusted around them, and last binds a spare. The held list ties the steps together:
 * release takes the keycode from it, bind_spare passes over keycodes in it, and press lifts only
 * Shift keys found there. send_key merely queues requests; key_event and release_all flush them.
 */
#include "keys/key_injector.h"

#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "base/exception.h"
#include "base/fmt.h"
#include "connection/xcb_xkb.h"
#include "keys/keyboard_map.h"
#include "log/errlog.h"

namespace x11 {
namespace {

const char* const kArea = "x11 keys";

constexpr std::uint32_t keysym_shift_l = 0xffe1;
constexpr std::uint32_t keysym_shift_r = 0xffe2;
constexpr std::uint32_t keysym_caps_lock = 0xffe5;
constexpr std::uint32_t keysym_shift_lock = 0xffe6;
constexpr std::uint32_t keysym_level3_shift = 0xfe03;
constexpr std::uint32_t keysym_mode_switch = 0xff7e;
constexpr std::uint32_t keysym_unicode_base = 0x01000000;

// Keysyms worth binding to a spare key: named ones and Unicode characters.
bool bindable(std::uint32_t keysym) {
  // Unicode keysyms count from +0x100 because Latin-1 characters are their own keysyms. The euro
  // sign, 0x010020ac, passes here without a name lookup.
  if (keysym >= keysym_unicode_base + 0x100 && keysym <= keysym_unicode_base + 0x10ffff) return true;
  char name[64];
  if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0) return false;
  // xkbcommon writes a keysym it has no name for as a hexadecimal number, so this prefix marks an
  // unnamed one.
  return std::strncmp(name, "0x", 2) != 0;
}

}  // namespace

bool is_modifier_keysym(std::uint32_t keysym) {
  return (keysym >= 0xffe1 && keysym <= 0xffee) || (keysym >= 0xfe01 && keysym <= 0xfe0f) ||
         keysym == keysym_mode_switch;
}

std::optional<std::uint32_t> keysym_of_code_point(std::uint32_t code_point) {
  if (code_point < 0x20 || (code_point >= 0x7f && code_point < 0xa0)) return std::nullopt;
  if (code_point >= 0xd800 && code_point <= 0xdfff) return std::nullopt;
  if (code_point > 0x10ffff) return std::nullopt;
  // 0xe9 stays 0xe9, while 0x20ac goes on to become 0x010020ac.
  if (code_point <= 0xff) return code_point;
  return keysym_unicode_base + code_point;
}

key_injector::key_injector(connection& x) : m_x(x) {
  if (!x.extensions().has(extension::xtest)) throw vopa::exception::function("key_injector: no XTEST");
  if (!x.extensions().has(extension::xkb)) throw vopa::exception::function("key_injector: no XKEYBOARD");
  m_map = std::make_unique<keyboard_map>(x.get());
  // Any change of the keyboard map shows up as an event on this connection;
  // the next key reads the map again.
  watch_keyboard_map(x.get());
}

key_injector::~key_injector() { release_all(); }

void key_injector::send_key(std::uint8_t keycode, bool down) {
  // XTEST reads the time as a delay, and XCB_CURRENT_TIME, which is 0, means none.
  xcb_test_fake_input(m_x.get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, m_x.root(), 0, 0,
                      0);
}

void key_injector::refresh_map() {
  if (!take_pending_events(m_x.get())) return;
  try {
    // The new map is complete before it replaces the old one, so a constructor that throws leaves
    // m_map usable.
    m_map = std::make_unique<keyboard_map>(m_x.get());
  } catch (const vopa::exception& e) {
    vopa::errlog(kArea).log(0, vopa::format("keeping the old keyboard map: %1%", e.what()));
  }
}

keyboard_state key_injector::server_state() {
  keyboard_state state;
  xcb_connection_t* c = m_x.get();
  xcb_xkb_get_state_reply_t* reply =
      xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr);
  // Without a reply the state reads as no modifiers and group 0.
  if (!reply) return state;
  state.base_mods = reply->baseMods;
  state.latched_mods = reply->latchedMods;
  state.locked_mods = reply->lockedMods;
  state.group = reply->group;
  std::free(reply);
  return state;
}

std::uint8_t key_injector::press(std::uint32_t keysym) {
  refresh_map();
  // A bound spare has the keysym on both its levels, so it can be pressed without looking at Shift
  // or Level3.
  for (spare& s : m_spares) {
    if (s.keysym != keysym) continue;
    s.used = ++m_uses;
    send_key(s.keycode, true);
    return s.keycode;
  }
  const std::vector<std::uint8_t> keys = m_map->keys_with(keysym);
  if (!keys.empty()) {
    // Asked from the server at each press, because keys that are not in m_held, such as those of
    // the local user, change the modifiers too.
    const keyboard_state now = server_state();
    std::vector<std::uint8_t> shifts = m_map->keys_with(keysym_shift_l);
    if (shifts.empty()) shifts = m_map->keys_with(keysym_shift_r);
    const std::vector<std::uint8_t> level3s = m_map->keys_with(keysym_level3_shift);
    const std::uint8_t shift_key = shifts.empty() ? 0 : shifts.front();
    const std::uint8_t level3_key = level3s.empty() ? 0 : level3s.front();
    const std::uint8_t shift_mask = shift_key ? m_map->modifiers_of(shift_key) : 0;
    const std::uint8_t level3_mask = level3_key ? m_map->modifiers_of(level3_key) : 0;
    // The viewer's own Shift keys: the only Shift this may lift for a key.
    std::vector<std::uint8_t> held_shifts;
    for (const auto& [sym, code] : m_held)
      if (shift_mask && (m_map->modifiers_of(code) & shift_mask)) held_shifts.push_back(code);
    // Only base modifiers, those of keys that are down, count as held here. Latched and locked
    // ones stay in the copied state and take part in the lookup below.
    const bool has_shift = shift_mask && (now.base_mods & shift_mask) == shift_mask;
    const bool has_level3 = level3_mask && (now.base_mods & level3_mask) == level3_mask;

    struct choice {
      bool shift, level3;
    };
    std::vector<choice> choices;  // fewest changes first
    // Tries the four Shift and Level3 combinations in order of how many of the two must change.
    // With Shift down and Level3 up, Shift alone costs 0 changes, neither or both cost 1, and
    // Level3 alone costs 2.
    for (int changes = 0; changes <= 2; ++changes) {
      for (const choice c : {choice{false, false}, choice{true, false}, choice{false, true}, choice{true, true}}) {
        if (int(c.shift != has_shift) + int(c.level3 != has_level3) != changes) continue;
        if (c.shift && !has_shift && !shift_key) continue;
        // A Shift that is down but is not among the viewer's keys is not lifted, so the choices
        // without Shift drop out.
        if (!c.shift && has_shift && held_shifts.empty()) continue;
        if (c.level3 && !has_level3 && !level3_key) continue;
        if (!c.level3 && has_level3) continue;  // a Level3 held elsewhere stays
        choices.push_back(c);
      }
    }
    for (const choice c : choices) {
      for (const std::uint8_t key : keys) {
        // The map is asked what the key would give before anything is sent. Locks and group stay
        // as they are, so with Caps Lock on a capital letter can match without adding Shift.
        keyboard_state then = now;
        then.base_mods = static_cast<std::uint8_t>((now.base_mods & ~(shift_mask | level3_mask)) |
                                                   (c.shift ? shift_mask : 0) | (c.level3 ? level3_mask : 0));
        if (m_map->keysym_of(key, then) != keysym) continue;
        const bool add_shift = c.shift && !has_shift, lift_shift = !c.shift && has_shift;
        const bool add_level3 = c.level3 && !has_level3;
        if (add_shift) send_key(shift_key, true);
        if (lift_shift)
          for (const std::uint8_t code : held_shifts) send_key(code, false);
        if (add_level3) send_key(level3_key, true);
        send_key(key, true);
        // The modifiers go back to what the viewer holds right after the
        // press; the key's release reads no level.
        if (add_level3) send_key(level3_key, false);
        if (lift_shift)
          for (const std::uint8_t code : held_shifts) send_key(code, true);
        if (add_shift) send_key(shift_key, false);
        return key;
      }
    }
  }
  // Reached when no key carries the keysym, and also when the keys that do give it in none of the
  // allowed states, for example only in another group.
  const std::uint8_t key = bind_spare(keysym);
  // The server handles one connection's requests in order, so the new binding is in place before
  // this press.
  if (key) send_key(key, true);
  return key;
}

std::uint8_t key_injector::bind_spare(std::uint32_t keysym) {
  if (!bindable(keysym)) return 0;
  // Collected on first need and then kept, since a spare that has been bound no longer shows up
  // among the unbound keys of a newer map.
  if (m_spares.empty()) {
    for (const std::uint8_t code : m_map->unbound_keys()) m_spares.push_back({code, 0, 0});
  }
  spare* chosen = nullptr;
  for (spare& s : m_spares) {
    const bool held = std::any_of(m_held.begin(), m_held.end(), [&](const auto& h) { return h.second == s.keycode; });
    // The keysym of a spare must not change while the viewer still holds its key. When all spares
    // are held, the result is 0.
    if (held) continue;
    // The least recently used spare wins: with counters 4, 0 and 2 the second is taken. A spare
    // never used has 0 and goes first, because m_uses is raised before it is stored.
    if (!chosen || s.used < chosen->used) chosen = &s;
  }
  if (!chosen) return 0;
  // Both levels, so that a Shift held makes no difference.
  const std::array<xcb_keysym_t, 2> symbols{keysym, keysym};
  xcb_change_keyboard_mapping(m_x.get(), 1, chosen->keycode, 2, symbols.data());
  chosen->keysym = keysym;
  chosen->used = ++m_uses;
  return chosen->keycode;
}

void key_injector::give_back_spares() {
  const std::array<xcb_keysym_t, 2> none{0, 0};
  for (spare& s : m_spares) {
    // Free spares are skipped, so a second call in a row sends nothing.
    if (!s.keysym) continue;
    xcb_change_keyboard_mapping(m_x.get(), 1, s.keycode, 2, none.data());
    s.keysym = 0;
  }
}

void key_injector::release(std::uint32_t keysym) {
  auto found = std::find_if(m_held.rbegin(), m_held.rend(), [&](const auto& h) { return h.first == keysym; });
  if (found == m_held.rend()) return;
  const std::uint8_t code = found->second;
  // The base of a reverse iterator lies one element after the one it names, so the iterator is
  // advanced first to erase the entry that was found.
  m_held.erase(std::next(found).base());
  if (is_modifier_keysym(keysym)) {
    // A key must not stay held without the modifier it was pressed with:
    // the others go first.
    for (auto it = m_held.rbegin(); it != m_held.rend(); ++it)
      if (!is_modifier_keysym(it->first)) send_key(it->second, false);
    // The viewer's later key-up events for these keys find no entry and send nothing. With Control
    // and then c held, letting go of Control sends c up, then Control up.
    std::erase_if(m_held, [](const auto& h) { return !is_modifier_keysym(h.first); });
  }
  send_key(code, false);
}

void key_injector::key_event(bool down, std::uint16_t kind, std::uint32_t key) {
  if (kind == key_kind_keysym) {
    if (key == keysym_caps_lock || key == keysym_shift_lock) {
      vopa::errlog(kArea).log(1, "skipping caps lock");
      return;
    }
    if (!down) {
      release(key);
    } else if (auto held = std::find_if(m_held.begin(), m_held.end(), [&](const auto& h) { return h.first == key; });
               held != m_held.end()) {
      send_key(held->second, true);  // the viewer's key repeats
    } else if (const std::uint8_t code = press(key)) {
      // The keycode is kept with the keysym because the map may change before the release, and a
      // new lookup could then name another key.
      m_held.emplace_back(key, code);
    } else {
      vopa::errlog(kArea).log(0, vopa::format("no mapping for key: %1%", key));
    }
  } else if (kind == key_kind_unicode) {
    const std::optional<std::uint32_t> keysym = keysym_of_code_point(key);
    // A code of 0 covers both a code point without a keysym and a keysym that no key could be
    // found for.
    const std::uint8_t code = keysym ? press(*keysym) : 0;
    if (!code) {
      vopa::errlog(kArea).log(0, "unicode not found");
      return;
    }
    // The key goes up at once and is not entered in m_held, so a spare used for it can be bound
    // again for a later character.
    send_key(code, false);
  }
  xcb_flush(m_x.get());
}

void key_injector::release_all() {
  for (auto it = m_held.rbegin(); it != m_held.rend(); ++it) send_key(it->second, false);
  m_held.clear();
  // Spares go back after the key releases, so none loses its keysym while its key is still down.
  give_back_spares();
  xcb_flush(m_x.get());
}

}  // namespace x11
