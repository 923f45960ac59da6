/*
 * Tracks how much of a reply has arrived when it comes in buffers cut at arbitrary points. Each
 * take call continues from the state the previous one left; the GET side trims the caller's
 * buffer, the POST side only copies from it.
 */
#include "tunnel/httpt_getpost_replies.h"

namespace vopa {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// With 10 bytes remaining, a buffer of 4 leaves 6; a following one of 9 loses its last 3 and ends
// the body.
bool httpt_get_body::take(netbuf& data) {
  if (data.size() < m_remaining) {
    m_remaining -= data.size();
    return false;
  }
  data.erase_back(data.size() - static_cast<int>(m_remaining));
  m_remaining = 0;
  return true;
}

bool httpt_post_status::take(const netbuf& data) {
  const int need = status_bytes - static_cast<int>(m_status.size());
  if (need <= 0) return true;
  char bytes[status_bytes];
  m_status.append(bytes, static_cast<std::size_t>(data.copy_front(bytes, need)));
  return m_status.size() == static_cast<std::size_t>(status_bytes);
}

bool httpt_post_status::accepted() const {
  return m_status.size() == static_cast<std::size_t>(status_bytes) && m_status.compare(0, 5, "HTTP/") == 0 &&
         m_status[8] == ' ' && m_status[9] == '2' && is_digit(m_status[10]) && is_digit(m_status[11]);
}

std::string httpt_post_status::code() const {
  if (m_status.size() < static_cast<std::size_t>(status_bytes)) return "unreadable";
  const std::string code = m_status.substr(9, 3);
  for (char c : code)
    if (!is_digit(c)) return "unreadable";
  return code;
}

}  // namespace vopa
