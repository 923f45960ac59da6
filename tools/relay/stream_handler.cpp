/*
 * Echoes a stream, or records it for a test. In the recorder the callbacks change the state under
 * m_mutex and notify, while test threads wait on the same condition variable, each with its own
 * predicate, and get a copy of what is there.
 */
#include "tools/relay/stream_handler.h"

namespace standin {

void echo_handler::received(tunnel_stream& stream, std::string_view bytes) {
  stream.send(std::string(bytes));
}

void recording_handler::opened(const std::shared_ptr<tunnel_stream>& stream) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_stream = stream;
  // Bytes and pongs are kept when a second stream opens, so the counts run on across both.
  m_closed = false;
  m_changed.notify_all();
}

void recording_handler::received(tunnel_stream&, std::string_view bytes) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_bytes.append(bytes);
  m_changed.notify_all();
}

void recording_handler::received_pong(std::string_view payload) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_pongs.emplace_back(payload);
  m_changed.notify_all();
}

void recording_handler::closed() {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_closed = true;
  m_changed.notify_all();
}

std::shared_ptr<tunnel_stream> recording_handler::wait_opened(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(m_mutex);
  m_changed.wait_for(hold, limit, [&] { return m_stream != nullptr; });
  return m_stream;
}

// The count covers the whole recording: after waiting for 4 bytes, 4 more means asking for 8. When
// the limit passes, the result is shorter than `count`.
std::string recording_handler::wait_for_bytes(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(m_mutex);
  m_changed.wait_for(hold, limit, [&] { return m_bytes.size() >= count; });
  return m_bytes;
}

std::vector<std::string> recording_handler::wait_for_pongs(std::size_t count,
                                                           std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(m_mutex);
  m_changed.wait_for(hold, limit, [&] { return m_pongs.size() >= count; });
  return m_pongs;
}

// False means that the limit passed without a close, also when no stream ever opened.
bool recording_handler::wait_closed(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(m_mutex);
  return m_changed.wait_for(hold, limit, [&] { return m_closed; });
}

}  // namespace standin
