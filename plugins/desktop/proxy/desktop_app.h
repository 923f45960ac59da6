#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/refc_obj.h"

namespace x11 {
class context;
}

namespace desktop {

// The proxy process's application: the X event loop that runs on its main
// thread, where the drivers' callbacks and main-thread work run. Without a
// display the main thread only waits for terminate.
class desktop_app : public vopa::refc_obj_class {
 public:
  desktop_app() = default;
  ~desktop_app() override;

  // The name of this process (its command name).
  std::string process_name() const;
  // Ends run() as soon as the work it is doing returns; from any thread,
  // also before run().
  void terminate();
  // Answers nobody asks; they stand in for the handle's last two operations.
  std::uint32_t reserved_zero() const { return 0; }
  std::uint32_t reserved_all_ones() const { return 0xFFFFFFFFu; }

  // Opens the display $DISPLAY names, installs it as the process's X context
  // and binds the X11 desktop driver, monitors, input and clipboard, so that
  // an encoder made afterwards captures this display. Throws vopa::exception
  // when the display cannot be reached (nothing is bound then).
  void open_display();
  // Runs the loop on this thread until terminate(), then uninstalls the
  // context; false when the X connection broke first. Without a display it
  // waits for terminate().
  bool run();
  // Returns once terminate() was called.
  void wait_for_terminate();

 private:
  std::shared_ptr<x11::context> m_context;  // set by open_display on the main thread
  std::mutex m_mutex;
  std::condition_variable m_ended;
  bool m_terminated = false;
};

// The process's application, made by the first call; every call gives a new
// reference to the same object.
vopa::refc_obj<desktop_app> get_current_app();

}  // namespace desktop
