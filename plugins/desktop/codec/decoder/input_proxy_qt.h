#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "decoder/input_proxy_impl.h"
#include "decoder/keyboard_platform.h"

namespace jorm {

// The input proxy's key half: Qt key events to keysym or Unicode key events,
// with the modifier keys tracked so that every key pressed on the remote
// side is released again.
//
// With a peer that takes Unicode keys, printable characters go out as
// Unicode presses (no release); control characters, function and navigation
// keys and the characters that are their key's own keysym (space, Return,
// BackSpace, Delete, Tab) go out as keysym press and release pairs.
class input_proxy_qt : public input_proxy_impl {
 public:
  // A proxy that starts without references; platform selects the key table
  // and the layout services (native_keyboard() in the product).
  static input_proxy_qt* create(std::shared_ptr<input_target> target,
                                const keyboard_platform& platform = native_keyboard());

  std::int32_t key_event_ext(std::int32_t type, std::int32_t key, std::int32_t modifiers,
                             const char* text, std::int32_t native_key,
                             std::int32_t native_modifiers) override;

  // Releases the keys sent as keysyms (in Qt key order), forgets the Unicode
  // presses and releases the modifiers held (in keysym order).
  void unpress_all() override;

 protected:
  input_proxy_qt(std::shared_ptr<input_target> target, const keyboard_platform& platform);
  ~input_proxy_qt() override;

 private:
  void key_qt(std::uint32_t type, std::uint32_t key, std::uint32_t modifiers,
              std::uint32_t character, std::uint32_t native_key, std::uint32_t native_modifiers);
  // Dead keys through the layout; false when the event is swallowed.
  bool translate_dead_key(std::uint32_t key, bool down, std::uint32_t native_key,
                          std::uint32_t native_modifiers, std::uint32_t& character);
  void update_modifier(bool down, std::uint32_t modifiers, std::uint32_t flag);
  void sync_modifiers(bool down, std::uint32_t modifiers);
  void press_key(std::uint32_t key, std::uint32_t modifiers, std::uint32_t character,
             std::uint32_t keysym_of_key, std::uint32_t keysym_of_char);
  void release_key(std::uint32_t key, std::uint32_t modifiers);

  keyboard_platform m_platform;
  std::map<std::uint32_t, bool> m_modifiers_down;      // keysym -> held
  std::map<std::uint32_t, std::uint32_t> m_keys_down;  // Qt key -> keysym sent
  std::set<std::uint32_t> m_unicode_keys_down;         // Qt keys sent as characters
  bool m_altgr_down = false;                           // the Alt held stands for AltGr
};

}  // namespace jorm
