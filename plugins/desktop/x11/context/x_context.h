#pragma once

#include <memory>
#include <string>

#include "connection/connection.h"
#include "connection/event_loop.h"

namespace x11 {

// The X connection and the event loop that this process's drivers share:
// drivers register their event handlers (damage, cursor, selection) with the
// loop and make requests without replies on its connection. Whoever runs the
// loop (the encoder proxy on its main thread, a test on a thread of its own)
// makes the context, installs it with set_current_context, runs the loop and,
// when it is done, stops the loop and uninstalls the context. Drivers keep a
// reference, so the context outlives them; the loop must have ended before
// the last reference goes.
class context {
 public:
  // Connects to the display of that name ($DISPLAY for the empty name) and
  // makes the loop over that connection. Throws vopa::exception when the
  // server cannot be reached.
  explicit context(const std::string& display_name = "");
  context(const context&) = delete;
  context& operator=(const context&) = delete;

  connection& x() { return m_x; }
  event_loop& loop() { return m_loop; }
  // The name it was made with, for drivers that open connections of their
  // own to the same server.
  const std::string& display_name() const { return m_display_name; }

 private:
  std::string m_display_name;
  connection m_x;
  event_loop m_loop;
};

// The context drivers made from now on use; null uninstalls it.
void set_current_context(std::shared_ptr<context> current);
// The installed context, null when none is.
std::shared_ptr<context> current_context();
// The installed context; throws vopa::exception "no X context" when none is.
std::shared_ptr<context> require_context();

}  // namespace x11
