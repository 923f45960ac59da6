#pragma once

#include "context/desktop_counters.h"
#include "context/sink.h"
#include "netbuf/netbuf.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/session_program_ifc.h"
#include "runtime/rec_mutex.h"
#include "runtime/refc_obj.h"
#include "socket/desktop_socket.h"

namespace desktop {

// The recording part of a stream transport or sink: every buffer goes to
// the session's "rec.data" callback followed by the recorder's header (the
// recording stream number, "vnc", and "desk" or "client"). The numbers come
// from one counter of the process, the first being 1.
class desktop_socket::jorm_rec {
 public:
  explicit jorm_rec(vopa_abi::refc_obj<plugin_abi::session_program_ifc> program);
  // A recorder of the same recording stream.
  jorm_rec(const jorm_rec& other);
  jorm_rec& operator=(const jorm_rec&) = delete;
  virtual ~jorm_rec() = default;

  void record_bytes(const vopa::netbuf& bytes);
  // Records nothing from now on.
  void drop_program();

 private:
  vopa::netbuf m_header;
  mutable vopa::rec_mutex m_lock;
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> m_program;
};

// The viewing side's sink of a stream wrapped so that every buffer from the
// peer is recorded before the runner gets it.
class desktop_socket::jorm_sink_rec final : public sink, public jorm_rec {
 public:
  jorm_sink_rec(vopa::refc_obj<sink> inner, const jorm_rec& recording);

  void stop() override;
  void received(const vopa::netbuf& bytes) override;
  std::string ioctl(const std::string& name, const std::string& value) override;
  void start() override;

 private:
  const counted_by m_counted{counters().jorm_sink_count};
  const vopa::refc_obj<sink> m_inner;
};

}  // namespace desktop
