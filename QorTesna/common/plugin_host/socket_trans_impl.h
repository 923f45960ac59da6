#pragma once

#include <atomic>
#include <cstdint>

#include "plugin_abi/socket_trans.h"
#include "plugin_host/host_counters.h"
#include "runtime/live_counters.h"
#include "runtime/object.h"
#include "runtime/refc_obj.h"

namespace vopa {
class rptSafeChannel;
}

namespace qor_tesna::plugin_v4 {

// The host's send end of one plug-in socket: sends on one sub-channel of
// the session's reliable channel. The plug-in holds it through the
// contract's count, the session program interface through a vopa::refc_obj
// on the same count. Once closed (the program interface was cleared) it
// sends nothing more, whoever still holds it.
class socket_trans_impl final : public plugin_abi::socket_trans, public vopa::refc_obj_class {
 public:
  socket_trans_impl(std::int32_t sub_channel, vopa::object<vopa::rptSafeChannel> channel);
  ~socket_trans_impl() override;

  std::int32_t add_ref() override;
  std::int32_t release() override;
  std::int32_t version() override;
  // 1 when closed or when the send failed.
  std::int32_t send(xapi_in<vopa::netbuf> data) override;
  // What the reliable channel holds of this sub-channel, not yet
  // acknowledged by the peer; 0 when closed.
  std::int64_t unsent_bytes() override;

  void close() { m_closed.store(true); }
  bool closed() const { return m_closed.load(); }
  std::int32_t sub_channel() const { return m_sub_channel; }

 private:
  std::atomic<bool> m_closed{false};
  const std::int32_t m_sub_channel;
  const vopa::object<vopa::rptSafeChannel> m_channel;
  vopa::object_counter<&g_socket_trans_ifc_count> m_counted;
};

}  // namespace qor_tesna::plugin_v4
