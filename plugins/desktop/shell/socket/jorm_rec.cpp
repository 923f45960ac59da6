/*
 * Tags a stream's buffers and hands them to the session program's callback. The header is built
 * once, and a copied recorder keeps it, so a transport and a sink can report under one number. The
 * sink wrapper records a buffer and then forwards it; its stop ends the recording before it stops
 * the inner sink.
 */
#include "socket/jorm_rec.h"

#include <atomic>
#include <string>
#include <utility>

#include "packet/packet.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_netbuf.h"

namespace desktop {
namespace {

std::atomic<std::int32_t> g_recording_streams{0};

}  // namespace

desktop_socket::jorm_rec::jorm_rec(vopa_abi::refc_obj<plugin_abi::session_program_ifc> program)
    : m_program(std::move(program)) {
  const std::int32_t number = g_recording_streams.fetch_add(1) + 1;
  const bool desk = m_program && m_program->is_desk() != 0;
  vopa::vopa_packet<std::string>::push(m_header, std::to_string(number));
  vopa::vopa_packet<std::string>::push(m_header, std::string("vnc"));
  vopa::vopa_packet<std::string>::push(m_header, std::string(desk ? "desk" : "client"));
}

desktop_socket::jorm_rec::jorm_rec(const jorm_rec& other) : m_header(other.m_header) {
  vopa::rec_lock hold(other.m_lock);
  m_program = other.m_program;
}

void desktop_socket::jorm_rec::record_bytes(const vopa::netbuf& bytes) {
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> program;
  {
    // The handle is copied under the lock and called outside it, so a slow callback does not block
    // drop_program; a call already past this point still records.
    vopa::rec_lock hold(m_lock);
    program = m_program;
  }
  if (!program) return;
  vopa::netbuf copy(bytes);
  // Packets are read from the end, so the reader pops the header first and is left with the
  // stream's own bytes.
  copy.append(m_header);
  const std::string name = "rec.data";
  program->callback_invoke(xapi_in<std::string>(&name), xapi_in<vopa::netbuf>(&copy));
}

void desktop_socket::jorm_rec::drop_program() {
  // Declared before the lock, so the reference is let go after unlocking.
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> dropped;
  vopa::rec_lock hold(m_lock);
  dropped.swap(m_program);
}

desktop_socket::jorm_sink_rec::jorm_sink_rec(vopa::refc_obj<sink> inner, const jorm_rec& recording)
    : jorm_rec(recording), m_inner(std::move(inner)) {}

void desktop_socket::jorm_sink_rec::stop() {
  drop_program();
  try {
    m_inner->stop();
  } catch (...) {
    // The runner's end is its own affair; the socket goes on.
  }
}

void desktop_socket::jorm_sink_rec::received(const vopa::netbuf& bytes) {
  record_bytes(bytes);
  m_inner->received(bytes);
}

std::string desktop_socket::jorm_sink_rec::ioctl(const std::string& name, const std::string& value) {
  return m_inner->ioctl(name, value);
}

void desktop_socket::jorm_sink_rec::start() { m_inner->start(); }

}  // namespace desktop
