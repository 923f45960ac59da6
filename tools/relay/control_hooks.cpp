/*
 * Keeps the faults armed for coming control calls in three maps under one mutex, so arming and
 * taking may happen on different threads. The arming methods add to a map; the take methods use up
 * one entry and erase the key once nothing is left. A key that is present therefore means that
 * something is still armed.
 */
#include "tools/relay/control_hooks.h"

#include <utility>

namespace standin {

void control_hooks::fail(long call, long code, std::string text) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_failures[call].push_back({code, std::move(text)});
}

void control_hooks::hang(long call) {
  std::lock_guard<std::mutex> hold(m_mutex);
  ++m_hangs[call];
}

void control_hooks::redirect(const std::string& code, std::string address, int times) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_redirects[code] = {std::move(address), times};
}

std::optional<control_hooks::failure> control_hooks::take_failure(long call) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const auto found = m_failures.find(call);
  if (found == m_failures.end()) return std::nullopt;
  failure taken = std::move(found->second.front());
  found->second.pop_front();
  // An emptied queue must leave the map, because the front() above relies on a queue that is found
  // holding at least one failure.
  if (found->second.empty()) m_failures.erase(found);
  return taken;
}

bool control_hooks::take_hang(long call) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const auto found = m_hangs.find(call);
  if (found == m_hangs.end()) return false;
  if (--found->second == 0) m_hangs.erase(found);
  return true;
}

std::optional<std::string> control_hooks::take_redirect(const std::string& code) {
  std::lock_guard<std::mutex> hold(m_mutex);
  const auto found = m_redirects.find(code);
  if (found == m_redirects.end()) return std::nullopt;
  std::string address = found->second.address;
  if (--found->second.left == 0) m_redirects.erase(found);
  return address;
}

}  // namespace standin
