/*
 * Guards both files and the slot fields with one mutex. It is not recursive and the public methods
 * take it themselves, so none may call another while holding it.
 */
#include "notification/notification_impl.h"

#include <utility>

#include "notification/slot_line.h"
#include "runtime/time_base.h"

namespace qor_tesna {

// The members are still alive in this body, and each call takes the lock separately.
notification_impl::~notification_impl() {
  write_state(0, 0);
  write_status({{"status", "quit"}});
}

void notification_impl::set_notification_file(output_file file) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_notification = std::move(file);
}

void notification_impl::set_slot(vopa::cgi_param_map fields, output_file file) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_slot_fields = std::move(fields);
  m_slot = std::move(file);
}

void notification_impl::clear_slot() { set_slot({}, output_file()); }

// Write errors are left out, as any output this writer cannot make: the
// launcher's files are no reason for a session to fail.
void notification_impl::write_state(unsigned long long state, unsigned long long value) {
  // State 3 with value 10 gives "3 10" and a line feed.
  const std::string line = std::to_string(state) + " " + std::to_string(value) + "\n";
  std::lock_guard<std::mutex> hold(m_mutex);
  // Without a file this only returns false, so no check is needed.
  m_notification.write(line);
}

bool notification_impl::slot_enabled() {
  std::lock_guard<std::mutex> hold(m_mutex);
  return static_cast<bool>(m_slot);
}

void notification_impl::write_status(const std::map<std::string, std::string>& fields) {
  std::lock_guard<std::mutex> hold(m_mutex);
  // Tested under the same lock as the rewrite; calling slot_enabled() here would lock the mutex
  // twice.
  if (!m_slot) return;
  m_slot.rewrite(slot_line(m_slot_fields, vopa::absolute_time_t(), fields));
}

}  // namespace qor_tesna
