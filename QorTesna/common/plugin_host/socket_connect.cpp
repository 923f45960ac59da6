#include <string>

#include "base/exception.h"
#include "base/fmt.h"
#include "log/errlog.h"
#include "plugin_host/session_program_ifc_imp.h"
#include "runtime/notify_sink.h"
#include "session/session.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace qor_tesna::plugin_v4 {

std::int32_t session_program_ifc_imp::connect_socket(const char* plugin_name, std::int32_t sub_channel) {
  vopa::errlog log(name.c_str());
  const std::string plugin = plugin_name ? plugin_name : "";
  vopa_abi::refc_obj<plugin_abi::socket_sink> sink;
  bool opened = false;
  try {
    // The session mutex and the big lock come before this object's mutex.
    vopa::object<vopa::rptSafeChannel> channel;
    if (session) channel = session->channel();
    if (!channel) throw vopa::exception("connect_socket");
    const vopa::refc_obj<socket_trans_impl> send_end(new socket_trans_impl(sub_channel, channel));
    log.log(0, vopa::format("socket connect %1%, chan %2%", plugin, sub_channel));
    if (is_cleared()) throw vopa::exception("connect_socket");
    const vopa_abi::refc_obj<plugin_abi::session_plugin_ifc> owner = get_session_plugin(plugin);
    if (!owner) {
      log.log(0, " no plugin");
      throw vopa::exception("connect_socket");
    }
    if (get_socket_sink(plugin)) {
      log.log(0, " already connected");
      throw vopa::exception("connect_socket");
    }
    {
      // Another plug-in's number would take its socket over and leave its
      // send end open: a number in use is refused before the plug-in is
      // asked for a sink.
      vopa::rec_lock hold(mutex);
      if (channel_table.count(sub_channel) || socket_send_ends.count(sub_channel)) {
        log.log(0, vopa::format(" chan %1% in use", sub_channel));
        throw vopa::exception("connect_socket");
      }
    }
    sink = vopa_abi::refc_obj<plugin_abi::socket_sink>(owner->create_socket(send_end.get()));
    // A plug-in that gives no receive end has no socket.
    if (!sink) throw vopa::exception("connect_socket");
    {
      vopa::rec_lock hold(mutex);
      if (cleared) throw vopa::exception("connect_socket");
      const auto it = plugin_table.find(plugin);
      if (it == plugin_table.end()) throw vopa::exception("connect_socket");
      if (it->second.sink) {
        log.log(0, vopa::format("... already connected to %1%", it->second.channel));
        throw vopa::exception("connect_socket");
      }
      if (channel_table.count(sub_channel) || socket_send_ends.count(sub_channel)) {
        log.log(0, vopa::format(" chan %1% in use", sub_channel));
        throw vopa::exception("connect_socket");
      }
      it->second.channel = sub_channel;
      it->second.sink = sink;
      channel_table[sub_channel] = sink;
      socket_send_ends[sub_channel] = send_end;
      // Data that came before the socket goes first, in order.
      if (channel_backlog.count(sub_channel)) channel_flushing.insert(sub_channel);
    }
    opened = true;
  } catch (const vopa::exception& e) {
    log.log(0, vopa::format("error: %1%", e.description()));
  } catch (...) {
    log.log(0, "error: na");
  }
  if (opened) {
    set_plugin_state(plugin, "status", "connected");
    flush_channel_backlog(sub_channel, sink);
    return 0;
  }
  log.log(0, vopa::format("cannot connect %1%, chan %2%", plugin, sub_channel));
  if (sink) vopa::notify_sink(name.c_str(), [&] { sink->closed(); });
  return 1;
}

}  // namespace qor_tesna::plugin_v4
