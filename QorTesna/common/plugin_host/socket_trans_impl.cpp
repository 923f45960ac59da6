/*
 * Forwards a plug-in's sends to the session's reliable channel under one fixed sub-channel number,
 * refusing once closed and turning exceptions into plain results.
 */
#include "plugin_host/socket_trans_impl.h"

#include <utility>

#include "plugin_abi/xapi_netbuf.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace qor_tesna::plugin_v4 {

socket_trans_impl::socket_trans_impl(std::int32_t sub_channel, vopa::object<vopa::rptSafeChannel> channel)
    : m_sub_channel(sub_channel), m_channel(std::move(channel)) {}

socket_trans_impl::~socket_trans_impl() = default;

std::int32_t socket_trans_impl::add_ref() {
  refc_add();
  return 0;
}

std::int32_t socket_trans_impl::release() {
  // Whichever holder drops the last count, plug-in or host, destroys the object here, so a caller
  // must not touch it after its own release.
  if (refc_sub() == 0) vopa::refc_obj_default_destroy::destroy(this);
  return 0;
}

std::int32_t socket_trans_impl::version() { return interface_version; }

std::int32_t socket_trans_impl::send(xapi_in<vopa::netbuf> data) {
  try {
    if (closed() || !m_channel) return 1;
    m_channel->send(m_sub_channel, data.get());
    return 0;
  } catch (...) {
    return 1;
  }
}

std::int64_t socket_trans_impl::unsent_bytes() {
  try {
    if (closed() || !m_channel) return 0;
    return m_channel->unsent_bytes(m_sub_channel);
  } catch (...) {
    return 0;
  }
}

}  // namespace qor_tesna::plugin_v4
