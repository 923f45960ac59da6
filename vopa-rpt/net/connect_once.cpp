/*
 * Passes a held connect sink on exactly once: take() swaps it out under the mutex, so of several
 * threads only the first gets it, and the other operations build on that take or look without
 * taking.
 */
#include "net/connect_once.h"

namespace vopa {

refc_obj<i_netmt_connect_sink> netmt_connect_once::take() noexcept {
  refc_obj<i_netmt_connect_sink> sink;
  std::lock_guard<std::mutex> hold(m_mutex);
  sink.swap(m_sink);
  return sink;
}

refc_obj<i_netmt_connect_sink> netmt_connect_once::take_or_close(const refc_obj<i_netmt_transport>& transport) {
  refc_obj<i_netmt_connect_sink> sink = take();
  if (!sink) transport->disconnect();
  return sink;
}

void netmt_connect_once::failed(const exception& reason) {
  // take() has released the mutex before the sink runs, so the sink may call back into this
  // holder.
  if (refc_obj<i_netmt_connect_sink> sink = take()) sink->failed(reason);
}

bool netmt_connect_once::pending() const noexcept {
  std::lock_guard<std::mutex> hold(m_mutex);
  return static_cast<bool>(m_sink);
}

refc_obj<i_netmt_connect_sink> netmt_connect_once::peek() const noexcept {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_sink;
}

}  // namespace vopa
