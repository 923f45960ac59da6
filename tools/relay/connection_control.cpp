/*
 * Guards the borrowed connection pointer with one mutex, so a call from another thread either
 * finishes before attach(nullptr) returns or finds no connection.
 */
#include "tools/relay/connection_control.h"

#include "tools/relay/connection_io.h"

namespace standin {

void connection_control::attach(connection_io* io) {
  std::lock_guard<std::mutex> hold(m_mutex);
  // The count is copied while the old pointer is still there; afterwards bytes_read() answers from
  // the copy.
  if (!io && m_io) m_final_bytes_read = m_io->bytes_read();
  m_io = io;
}

void connection_control::drop() {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_io) m_io->drop();
}

void connection_control::hold_reads(unsigned reason, bool on) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_io) m_io->hold_reads(reason, on);
}

unsigned connection_control::read_holds() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_io ? m_io->read_holds() : 0;
}

std::uint64_t connection_control::bytes_read() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_io ? m_io->bytes_read() : m_final_bytes_read;
}

}  // namespace standin
