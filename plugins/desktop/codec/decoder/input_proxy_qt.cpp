/*
 * Translates Qt key events into the keysym or Unicode events sent to the decoder. An event first
 * goes to the target raw, then through dead-key translation; after that a modifier key is handled
 * on its own, and other keys go to press_key or release_key. What was sent is remembered per Qt
 * key and per modifier, so that a release names the same keysym as its press and unpress_all can
 * undo what is still held. Modifiers are also compared with each event's modifier state, which
 * makes up for modifier events that never arrived.
 */
#include "decoder/input_proxy_qt.h"

#include <array>
#include <utility>

#include "base/fmt.h"
#include "core/log_switches.h"
#include "decoder/dead_keys.h"
#include "decoder/event_text.h"
#include "decoder/hex_number.h"
#include "decoder/keysyms.h"
#include "decoder/modifier_keys.h"
#include "decoder/qt_keys.h"
#include "log/errlog.h"
#include "plugin_abi/input_event_ifc.h"
#include "runtime/notify_sink.h"

namespace jorm {
namespace {

// The key methods of the stream's KeyEvent.
constexpr std::uint32_t key_kind_keysym = 0;
constexpr std::uint32_t key_kind_unicode = 1;

constexpr const char* log_area = "input_proxy_qt";

// The key lines are written only while the keyboard switch is on.
void kbd_log(const char* area, const std::string& text) {
  if (log_on(log_decoder_in_kbd)) vopa::errlog(area).log(0, text);
}

// Characters that stand for no printable text: C0, DEL and C1.
bool is_control(std::uint32_t character) {
  return character < 0x20 || character == 0x7f || (character >= 0x80 && character <= 0x9f);
}

// The modifiers whose keys follow the event's modifier state, in this order.
constexpr std::array<std::uint32_t, 4> synced_flags{qt::ShiftModifier, qt::ControlModifier,
                                                    qt::AltModifier, qt::MetaModifier};

// Encoder flag bit 0: the server does its own AltGr handling.
constexpr std::uint32_t encoder_flag_no_altgr = 1;

}  // namespace

input_proxy_qt* input_proxy_qt::create(std::shared_ptr<input_target> target,
                                       const keyboard_platform& platform) {
  return new input_proxy_qt(std::move(target), platform);
}

input_proxy_qt::input_proxy_qt(std::shared_ptr<input_target> target,
                               const keyboard_platform& platform)
    : input_proxy_impl(std::move(target)), m_platform(platform) {}

input_proxy_qt::~input_proxy_qt() = default;

std::int32_t input_proxy_qt::key_event_ext(std::int32_t type, std::int32_t key,
                                           std::int32_t modifiers, const char* text,
                                           std::int32_t native_key, std::int32_t native_modifiers) {
  // Held through the whole translation, so a detach waits until this event's presses and its
  // bookkeeping agree.
  std::lock_guard<std::recursive_mutex> events(events_lock());
  key_qt(static_cast<std::uint32_t>(type), static_cast<std::uint32_t>(key),
         static_cast<std::uint32_t>(modifiers), first_character(text),
         static_cast<std::uint32_t>(native_key), static_cast<std::uint32_t>(native_modifiers));
  return 0;
}

void input_proxy_qt::key_qt(std::uint32_t type, std::uint32_t key, std::uint32_t modifiers,
                            std::uint32_t character, std::uint32_t native_key,
                            std::uint32_t native_modifiers) {
  // Key commands can arrive as event types too. The call takes the events lock a second time,
  // which its recursive kind allows.
  if (type >= vopa_abi::IoctlKeySeqCAD && type <= vopa_abi::IoctlKeySeqWinR) {
    key_sequence(static_cast<std::int32_t>(type));
    return;
  }
  if (type != vopa_abi::KeyDown && type != vopa_abi::KeyUp) {
    vopa::errlog(log_area).log(0, vopa::format("unknown type %1%", type));
    return;
  }
  const std::shared_ptr<input_target> decoder_side = target();
  if (!decoder_side) return;  // detached: the stream is gone
  const bool down = type == vopa_abi::KeyDown;

  vopa::notify_sink(log_area, [&] {
    // The target gets the host's own values, before the layout replaces the character and even if
    // the event is then swallowed as a dead key.
    decoder_side->raw_key_event({type, key, modifiers, character, native_key, native_modifiers});
  });

  if (!translate_dead_key(key, down, native_key, native_modifiers, character)) return;

  std::uint32_t keysym_of_key = m_platform.keys->keysym_of(key);
  // Looked up after the dead-key step, which may have changed the character. The qualified name is
  // needed because the new variable hides the function.
  std::uint32_t keysym_of_char = jorm::keysym_of_char(character);
  if (keysym_of_char != 0) {
    kbd_log("map", vopa::format("wchar 0x%1% -> rfb 0x%2%", hex_number(character),
                                hex_number(keysym_of_char)));
  }
  const std::uint32_t modifier_flag = modifier_flag_of(key);
  kbd_log(log_area,
          vopa::format("push down=%1% key=0x%2%(0x%3%)(0x%7%) modifiers=%4% wchar=0x%5%(0x%6%)",
                       down ? 1 : 0, hex_number(key), hex_number(keysym_of_key),
                       modifier_names(modifiers), hex_number(character), hex_number(keysym_of_char),
                       hex_number(native_key)));

  if (modifier_flag != 0) {
    kbd_log(log_area, "modifier key");
    // On the Mac the right Option key is AltGr: an Alt press while it is held
    // goes out as Alt_L and Alt_R, unless the server handles AltGr itself.
    if (key == qt::Key_Alt && (encoder_flags() & encoder_flag_no_altgr) == 0 && down &&
        m_platform.right_alt_held != nullptr && m_platform.right_alt_held()) {
      m_altgr_down = true;
    }
    // The key's own direction decides here, not the event's modifier state: a press passes its
    // flag and a release passes 0, so the conditions in update_modifier hold either way.
    update_modifier(down, down ? modifier_flag : 0, modifier_flag);
    return;
  }

  if (down && keysym_of_char == keysym::Tab && key == 0) {
    kbd_log(log_area, "ignore");
    return;
  }
  if (is_control(character)) {
    kbd_log(log_area, "control");
    // Ctrl+C carries the text 0x03; with the character cleared, press_key falls back to the key's
    // keysym.
    character = 0;
  }
  bool unicode_usable = false;
  vopa::notify_sink(log_area, [&] { unicode_usable = decoder_side->unicode_keys_usable(); });
  if (character != 0 && !unicode_usable) {
    // Making the two keysyms equal is what causes press_key to drop the character and send the key
    // as a keysym.
    keysym_of_char = keysym_of_key;
    kbd_log(log_area, "remote key");
  }
  if (key == 0 && keysym_of_char != 0) {
    // Text without a key has no keysym of its own, so it borrows the character's. The two are then
    // equal, and it goes out as a keysym press.
    keysym_of_key = keysym_of_char;
    kbd_log(log_area, "injected key");
  }
  // On a press, missing modifiers go down before the key so that the remote side combines them. On
  // a release they are synced after the key, so it goes up while they still hold.
  if (down) sync_modifiers(true, modifiers);
  if (keysym_of_key == 0) {
    if (!down) sync_modifiers(false, modifiers);
    return;
  }
  if (down) {
    press_key(key, modifiers, character, keysym_of_key, keysym_of_char);
  } else {
    release_key(key, modifiers);
  }
}

bool input_proxy_qt::translate_dead_key(std::uint32_t key, bool down, std::uint32_t native_key,
                                        std::uint32_t native_modifiers, std::uint32_t& character) {
  if (m_platform.translate == nullptr) return true;
  dead_key_state& dead = dead_keys();
  const bool modifier_only = key == qt::Key_Shift || key == qt::Key_Meta || key == qt::Key_Alt;
  // The layout is asked for unknown keys and for the key that follows a dead key. Shift, Meta and
  // Alt do not use up the pending state, so an accent followed by Shift and a letter still
  // combines.
  if (key != qt::Key_unknown && !(dead.pending && !modifier_only)) return true;
  char16_t unit = 0;
  // No character from the layout on a press means a dead key: it is swallowed and the next key
  // completes it. A release without one passes through unchanged.
  if (!m_platform.translate(native_key, native_modifiers, unit)) {
    if (down) {
      kbd_log(log_area, "eated dead key");
      dead.pending = true;
      return false;
    }
    return true;
  }
  character = unit;
  if (down) dead.pending = false;
  return true;
}

void input_proxy_qt::press_key(std::uint32_t key, std::uint32_t modifiers, std::uint32_t character,
                           std::uint32_t keysym_of_key, std::uint32_t keysym_of_char) {
  if (keysym_of_char == keysym_of_key) {
    kbd_log(log_area, "not sending unicode");
    character = 0;
  }
  if (character != 0) {
    send_key(key_kind_unicode, true, character);
    // Remembered only so that the release can be recognized; no Unicode release is sent.
    m_unicode_keys_down.insert(key);
    return;
  }
  std::uint32_t k = keysym_of_key;
  // Qt names letter keys by their capitals: without Shift, 0x41 goes out as 0x61; with Shift it
  // stays 0x41.
  if (k >= 0x41 && k <= 0x5a && (modifiers & qt::ShiftModifier) == 0) k += 0x20;
  // A held key that repeats as another keysym (Shift pressed meanwhile)
  // releases the first one, which would otherwise stay down on the remote.
  if (auto it = m_keys_down.find(key); it != m_keys_down.end() && it->second != k) {
    send_key(key_kind_keysym, false, it->second);
  }
  send_key(key_kind_keysym, true, k);
  // An auto-repeat with the same keysym sends another press and leaves this entry unchanged.
  m_keys_down[key] = k;
}

void input_proxy_qt::release_key(std::uint32_t key, std::uint32_t modifiers) {
  // A key held long enough may have gone out in both forms (Ctrl pressed
  // or released while it repeated); its keysym press is released either way.
  if (m_unicode_keys_down.erase(key) != 0) kbd_log(log_area, "ignored");
  if (auto it = m_keys_down.find(key); it != m_keys_down.end()) {
    // The stored keysym is used, not a new lookup: a key pressed as 0x41 with Shift is released as
    // 0x41 even if Shift went up first. It is read before the erase, which invalidates the
    // iterator.
    const std::uint32_t sent = it->second;
    m_keys_down.erase(it);
    send_key(key_kind_keysym, false, sent);
  }
  sync_modifiers(false, modifiers);
}

void input_proxy_qt::update_modifier(bool down, std::uint32_t modifiers, std::uint32_t flag) {
  const std::uint32_t keysym = m_platform.keys->keysym_of(modifier_key_of(flag));
  bool& held = m_modifiers_down[keysym];
  if (down) {
    // Only a change is sent: a press needs the flag set and the modifier not yet held, a release
    // the reverse. With down set, a modifier missing from the state is therefore left held.
    if (held || (modifiers & flag) != flag) return;
    held = true;
    send_key(key_kind_keysym, true, keysym);
    // Alt_R follows Alt_L in both directions, and the AltGr mark is dropped once the pair has been
    // released.
    if (keysym == keysym::Alt_L && m_altgr_down) send_key(key_kind_keysym, true, keysym::Alt_R);
  } else {
    if (!held || (modifiers & flag) != 0) return;
    held = false;
    send_key(key_kind_keysym, false, keysym);
    if (keysym == keysym::Alt_L && m_altgr_down) {
      send_key(key_kind_keysym, false, keysym::Alt_R);
      m_altgr_down = false;
    }
  }
}

void input_proxy_qt::sync_modifiers(bool down, std::uint32_t modifiers) {
  // If Shift went down while another window had the focus, the next key press carries its flag and
  // Shift is sent here first.
  for (std::uint32_t flag : synced_flags) update_modifier(down, modifiers, flag);
}

void input_proxy_qt::unpress_all() {
  std::lock_guard<std::recursive_mutex> events(events_lock());
  // The maps are emptied before anything is sent, so a second call finds nothing to release.
  // Ordinary keys go up first, while their modifiers are still down.
  const std::map<std::uint32_t, std::uint32_t> keys = std::exchange(m_keys_down, {});
  m_unicode_keys_down.clear();
  for (const auto& [qt_key, keysym] : keys) send_key(key_kind_keysym, false, keysym);
  const std::map<std::uint32_t, bool> held = std::exchange(m_modifiers_down, {});
  for (const auto& [keysym, is_held] : held) {
    if (!is_held) continue;
    send_key(key_kind_keysym, false, keysym);
    if (keysym == keysym::Alt_L && m_altgr_down) {
      send_key(key_kind_keysym, false, keysym::Alt_R);
      m_altgr_down = false;
    }
  }
}

}  // namespace jorm
