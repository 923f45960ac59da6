#include "tools/console/proxy_prompt.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/exception.h"

namespace qor_console {

proxy_prompt::proxy_prompt() {
  if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw vopa::exception::system_error("proxy_prompt", "pipe2");
}

proxy_prompt::~proxy_prompt() {
  ::close(m_pipe[0]);
  ::close(m_pipe[1]);
}

void proxy_prompt::wake() {
  // A full pipe is readable already: a byte that does not fit is not missed.
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_pipe[1], &byte, 1);
}

bool proxy_prompt::ask(const std::string& proxy, bool refused, std::string& user, std::string& password) {
  std::lock_guard<std::mutex> turn(m_turn);
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_closed) return false;
  m_request = {proxy, refused};
  m_user.clear();
  m_password.clear();
  m_phase = phase::waiting_to_show;
  wake();
  m_changed.wait(lock, [&] { return m_closed || m_phase == phase::answered; });
  const bool given = m_phase == phase::answered && !m_user.empty();
  if (given) {
    user = std::move(m_user);
    password = std::move(m_password);
  }
  m_user.clear();
  m_password.clear();
  m_phase = phase::idle;
  return given;
}

void proxy_prompt::close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
  }
  m_changed.notify_all();
}

std::optional<proxy_prompt::request> proxy_prompt::take_request() {
  char bytes[64];
  while (::read(m_pipe[0], bytes, sizeof bytes) > 0) {
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_phase != phase::waiting_to_show) return std::nullopt;
  m_phase = phase::user;
  return m_request;
}

bool proxy_prompt::wants_line() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_phase == phase::user || m_phase == phase::password;
}

bool proxy_prompt::wants_password() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_phase == phase::password;
}

void proxy_prompt::line(const std::string& text) {
  std::string value = text;
  if (!value.empty() && value.back() == '\r') value.pop_back();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_phase == phase::user) {
      m_user = std::move(value);
      // An empty name declines: no password is asked for.
      m_phase = m_user.empty() ? phase::answered : phase::password;
    } else if (m_phase == phase::password) {
      m_password = std::move(value);
      m_phase = phase::answered;
    } else {
      return;
    }
  }
  m_changed.notify_all();
}

}  // namespace qor_console
