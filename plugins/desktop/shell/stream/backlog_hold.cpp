/*
 * Holds back the viewer's requests while too many bytes are still unsent. Buffers pass straight
 * through while the backlog is within limit; above it they queue in arrival order, and a timer
 * checks again until the queue is empty. A queue that would outgrow held_limit stops the hold and
 * calls overflow. Backlog and deliver run under the lock, overflow outside it.
 */
#include "backlog_hold.h"

#include <utility>

#include "base/fmt.h"
#include "log/errlog.h"

namespace desktop {

namespace {
const char* const log_area = "stream_runner";
}

backlog_hold::backlog_hold(std::function<std::int64_t()> backlog,
                           std::function<void(const vopa::netbuf&)> deliver, std::function<void()> overflow)
    : m_backlog(std::move(backlog)), m_deliver(std::move(deliver)), m_overflow(std::move(overflow)) {}

backlog_hold::~backlog_hold() = default;

void backlog_hold::received(const vopa::netbuf& bytes) {
  {
    vopa::rec_lock hold(m_lock);
    if (m_stopped) return;
    // An empty queue is required too, or a new buffer would overtake older ones.
    if (m_waiting.empty() && m_backlog() <= limit) {
      m_deliver(bytes);
      return;
    }
    if (m_waiting_bytes + bytes.size() <= held_limit) {
      if (m_waiting.empty())
        vopa::errlog(log_area).log(0, vopa::format("holding the viewer's requests: %1% bytes unsent", m_backlog()));
      m_waiting.push_back(bytes);
      m_waiting_bytes += bytes.size();
      release_locked();
      return;
    }
    vopa::errlog(log_area).log(
        0, vopa::format("the viewer sent %1% bytes while reading nothing: ending the stream",
                        m_waiting_bytes + bytes.size()));
  }
  stop();
  if (m_overflow) m_overflow();
}

void backlog_hold::release_locked() {
  while (!m_waiting.empty() && m_backlog() <= limit) {
    const vopa::netbuf bytes = m_waiting.front();
    m_waiting.pop_front();
    // Removed and subtracted before delivery, so the count matches the queue even if deliver
    // throws.
    m_waiting_bytes -= bytes.size();
    m_deliver(bytes);
  }
  // m_checking keeps a single timer pending.
  if (m_waiting.empty() || m_checking) return;
  // The timer's callback holds the hold; stop() cancels it.
  m_checking = true;
  vopa::refc_obj<backlog_hold> self(this);
  m_check.start(vopa::executor{}, check_ms, [self] { self->check(); });
}

void backlog_hold::check() {
  vopa::rec_lock hold(m_lock);
  m_checking = false;
  // A check that was already firing when stop ran ends here.
  if (m_stopped) return;
  release_locked();
  if (m_waiting.empty()) vopa::errlog(log_area).log(0, "viewer's requests released");
}

void backlog_hold::stop() {
  vopa::scoped_timer check;
  {
    vopa::rec_lock hold(m_lock);
    m_stopped = true;
    // Queued requests are discarded, not delivered.
    m_waiting.clear();
    m_waiting_bytes = 0;
    check = std::move(m_check);
  }
  // Outside the lock: the callback holds a reference to this object.
  check.cancel();
}

std::size_t backlog_hold::held() const {
  vopa::rec_lock hold(m_lock);
  return m_waiting_bytes;
}

}  // namespace desktop
