/*
 * Carries out a viewer's pointer and key events on an X connection of its own and lets go of what
 * is held when control ends. Each object's mutex runs its operations one at a time. A process-wide
 * registry lists the live objects so that one call can release them all; that call takes the
 * registry's mutex first and then each object's.
 */
#include "input/remote_input.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/exception.h"
#include "connection/connection.h"
#include "keys/key_injector.h"
#include "pointer/local_activity.h"
#include "pointer/pointer_injector.h"
#include "pointer/pointer_position.h"
#include "runtime/notify_sink.h"

namespace x11 {
namespace {

// Every live remote_input, for release_all_remote_input.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::vector<remote_input*>& registry() {
  static std::vector<remote_input*> live;
  return live;
}

}  // namespace

remote_input::remote_input(const std::string& display_name)
    : m_x(std::make_unique<connection>(display_name)),
      m_pointer(std::make_unique<pointer_injector>(*m_x)),
      m_keys(std::make_unique<key_injector>(*m_x)),
      m_activity(std::make_unique<local_activity>()) {
  // Registered last, so a constructor that throws leaves no entry behind.
  std::lock_guard lock(registry_mutex());
  registry().push_back(this);
}

remote_input::~remote_input() {
  {
    // Leaving the registry comes first: it waits for a release_all_remote_input in progress, and
    // later ones no longer find this object.
    std::lock_guard lock(registry_mutex());
    std::erase(registry(), this);
  }
  std::lock_guard lock(m_mutex);
  // The injectors release what they hold as they go, keys first.
  m_keys.reset();
  m_pointer.reset();
}

void remote_input::set_origin(vopa_abi::Point origin) {
  std::lock_guard lock(m_mutex);
  m_origin = origin;
}

void remote_input::set_settings(const jorm::encoder_settings& settings) {
  std::lock_guard lock(m_mutex);
  // Must be worked out before m_settings is overwritten. Only a change from on to off counts, and
  // either one releases both keys and buttons.
  const bool withdrawn = (m_settings.control_keyboard && !settings.control_keyboard) ||
                         (m_settings.control_mouse && !settings.control_mouse);
  m_settings = settings;
  if (withdrawn) {
    m_keys->release_all();
    m_pointer->release_all();
  }
}

void remote_input::mouse_event(int buttons, const vopa_abi::Point* position) {
  std::lock_guard lock(m_mutex);
  // Without a position, the buttons change where the pointer was last put.
  const vopa_abi::Point at = position ? *position : m_pointer->last_position();
  m_pointer->mouse_event(buttons, at, m_origin, m_settings.swap_mouse23_buttons);
}

void remote_input::key_event(bool down, std::uint16_t kind, std::uint32_t key) {
  std::lock_guard lock(m_mutex);
  m_keys->key_event(down, kind, key);
}

bool remote_input::user_active() {
  std::lock_guard lock(m_mutex);
  const vopa_abi::Point root = query_pointer(*m_x);
  // The root position is turned into frame coordinates to match last_position: root 1930,50 with
  // origin 1920,0 gives 10,50.
  const bool active = m_activity->user_active({root.x - m_origin.x, root.y - m_origin.y}, m_pointer->last_position());
  // The local user takes over: nothing the viewer pressed stays down.
  if (active && !m_was_active) {
    m_keys->release_all();
    m_pointer->release_all();
  }
  // Remembered so that only the change to active releases: for false, true, true, false, true,
  // that is the second and fifth calls.
  m_was_active = active;
  return active;
}

void remote_input::release_all() {
  std::lock_guard lock(m_mutex);
  m_keys->release_all();
  m_pointer->release_all();
}

void release_all_remote_input() noexcept {
  // A signal may have interrupted the very thread that holds this mutex, and waiting would then
  // hang for good. When it is taken, nothing is released.
  std::unique_lock registry_lock(registry_mutex(), std::try_to_lock);
  if (!registry_lock) return;
  for (remote_input* input : registry()) {
    std::unique_lock lock(input->m_mutex, std::try_to_lock);
    if (!lock) continue;
    vopa::notify_sink("x11 remote input", [&] {
      input->m_keys->release_all();
      input->m_pointer->release_all();
    });
  }
}

}  // namespace x11
