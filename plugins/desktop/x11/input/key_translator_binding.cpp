/*
 * Installs a key translator that opens its keyboard map on first use and keeps it for later calls.
 */
#include "input/key_translator_binding.h"

#include <memory>
#include <mutex>

#include "base/exception.h"
#include "base/fmt.h"
#include "drivers/driver_factories.h"
#include "keys/layout_translation.h"
#include "log/errlog.h"

namespace x11 {

void bind_key_translator(const std::string& display_name) {
  struct lazy {
    std::mutex mutex;
    std::unique_ptr<layout_translation> translation;
  };
  // The callback's copies share this state, as a mutex cannot be copied into them.
  auto state = std::make_shared<lazy>();
  jorm::set_key_translator([state, display_name](std::uint32_t key, std::uint32_t modifiers, char16_t& out) {
    layout_translation* translation = nullptr;
    {
      std::lock_guard lock(state->mutex);
      if (!state->translation) {
        try {
          // A throw leaves the pointer null, so the next call tries again.
          state->translation = std::make_unique<layout_translation>(display_name);
        } catch (const vopa::exception& e) {
          vopa::errlog("x11 keys").log(0, vopa::format("no layout translation: %1%", e.what()));
          return false;
        }
      }
      // Usable after the lock is gone, because a translation once made is not replaced and the
      // callback keeps its owner alive.
      translation = state->translation.get();
    }
    return translation->translate(key, modifiers, out);
  });
}

}  // namespace x11
