/*
 * Runs the X event loop on the thread that calls run(), or just waits there when no display was
 * opened. open_display publishes the context under m_mutex, installs it and binds the X11 parts,
 * so it has to come before run(). terminate() sets a flag under the same mutex and stops whatever
 * context is published, so it works before, during and after open_display.
 */
#include "proxy/desktop_app.h"

#include <errno.h>

#include "capture/x11_desktop_driver.h"
#include "clipboard/x11_desktop_clipboard.h"
#include "context/x_context.h"
#include "displays/screen_list.h"
#include "input/x11_input.h"

namespace desktop {

desktop_app::~desktop_app() = default;

std::string desktop_app::process_name() const { return program_invocation_short_name; }

void desktop_app::terminate() {
  std::shared_ptr<x11::context> context;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_terminated = true;
    // Copied so that stop() runs without m_mutex held, on a context this reference keeps alive.
    context = m_context;
    m_ended.notify_all();
  }
  if (context) context->loop().stop();
}

void desktop_app::open_display() {
  auto context = std::make_shared<x11::context>();
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_context = context;
    // A terminate that came first must still end the loop.
    if (m_terminated) context->loop().stop();
  }
  x11::set_current_context(context);
  x11::bind_desktop_driver();
  x11::bind_monitor_source();
  x11::bind_desktop_input();
  x11::bind_desktop_clipboard();
}

bool desktop_app::run() {
  std::shared_ptr<x11::context> context;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    context = m_context;
  }
  if (!context) {
    wait_for_terminate();
    return true;
  }
  const bool stopped = context->loop().run();
  x11::set_current_context(nullptr);
  return stopped;
}

void desktop_app::wait_for_terminate() {
  std::unique_lock<std::mutex> hold(m_mutex);
  m_ended.wait(hold, [this] { return m_terminated; });
}

vopa::refc_obj<desktop_app> get_current_app() {
  // Never deleted, so the application is still there while static objects are destroyed at exit.
  static vopa::refc_obj<desktop_app>* app = new vopa::refc_obj<desktop_app>(new desktop_app);
  return *app;
}

}  // namespace desktop
