#include "clipboard/viewer_clipboard.h"

#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "clipboard/clipboard.h"
#include "clipboard/clipboard_state.h"
#include "connection/connection.h"
#include "connection/event_loop.h"
#include "drivers/clipboard_driver.h"
#include "drivers/driver_factories.h"
#include "log/errlog.h"

namespace x11 {
namespace {

const char* const kArea = "x11 clipboard";

// The viewer's connection, its event loop on a thread of its own and the
// clipboard over them.
class service {
 public:
  explicit service(const std::string& display_name)
      : m_x(display_name), m_loop(m_x), m_board(m_loop), m_thread([this] { m_loop.run(); }) {}
  ~service() {
    m_loop.stop();
    m_thread.join();
  }
  service(const service&) = delete;
  service& operator=(const service&) = delete;

  clipboard& board() { return m_board; }

 private:
  connection m_x;
  event_loop m_loop;
  clipboard m_board;
  std::thread m_thread;
};

// One decoder's clipboard: the shared clipboard with a read state of its own.
class viewer_driver final : public jorm::clipboard_driver {
 public:
  explicit viewer_driver(std::shared_ptr<service> s) : m_service(std::move(s)), m_state(m_service->board()) {}

  void set_clipboard(const std::string& text) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_state.write_text(text);
  }
  bool poll_clipboard(std::string& text) override {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_state.read_text(text);
  }

 private:
  const std::shared_ptr<service> m_service;
  std::mutex m_lock;
  clipboard_state m_state;
};

}  // namespace

struct viewer_clipboard_binding::shared {
  std::string display_name;
  std::mutex lock;
  bool bound = true;
  std::shared_ptr<service> running;
};

viewer_clipboard_binding::viewer_clipboard_binding(const std::string& display_name)
    : m_shared(std::make_shared<shared>()) {
  m_shared->display_name = display_name;
  jorm::set_clipboard_driver_factory([s = m_shared]() -> vopa::refc_obj<jorm::clipboard_driver> {
    std::shared_ptr<service> running;
    {
      std::lock_guard<std::mutex> hold(s->lock);
      // A call that began just before the binding went makes nothing.
      if (!s->bound) return {};
      if (!s->running) {
        try {
          s->running = std::make_shared<service>(s->display_name);
        } catch (const std::exception& e) {
          vopa::errlog(kArea).log(0, std::string("cannot open the clipboard: ") + e.what());
          return {};
        }
      }
      running = s->running;
    }
    return vopa::refc_obj<jorm::clipboard_driver>(new viewer_driver(std::move(running)));
  });
}

viewer_clipboard_binding::~viewer_clipboard_binding() {
  jorm::set_clipboard_driver_factory(nullptr);
  std::shared_ptr<service> running;
  {
    std::lock_guard<std::mutex> hold(m_shared->lock);
    m_shared->bound = false;
    running = std::move(m_shared->running);
  }
  // The last of the service's holders stops its thread; the drivers still
  // alive keep it running.
}

std::unique_ptr<viewer_clipboard_binding> bind_viewer_clipboard(const std::string& display_name) {
  return std::make_unique<viewer_clipboard_binding>(display_name);
}

}  // namespace x11
