// The peer plug-in handshake: the two hosts of a session agree on the
// plug-ins both run and give each pair its sub-channel number, with
// "module_plugin_" messages on sub-channel -1.
#include <atomic>
#include <set>
#include <utility>
#include <vector>

#include "base/fmt.h"
#include "log/errlog.h"
#include "netbuf/netbuf.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_host/escaped_log.h"
#include "plugin_host/handshake_messages.h"
#include "plugin_host/plugin_load_pass.h"
#include "plugin_host/post_fn.h"
#include "plugin_host/session_program_ifc_imp.h"
#include "session/session.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace qor_tesna::plugin_v4 {
namespace {

using sink_ref = vopa_abi::refc_obj<plugin_abi::socket_sink>;
using session_plugin_ref = vopa_abi::refc_obj<plugin_abi::session_plugin_ifc>;

// Shared by every session of the process, so the numbers two sessions hand
// out never meet; the desk end hands out even numbers, the client end odd
// ones, so the two ends never pick the same.
std::atomic<std::int32_t> g_channel_counter{0};

// Numbers below this are the built-in plug-ins' fixed sub-channels.
constexpr std::int32_t first_plugin_channel = 50;

// Call sites of the guarded calls into a plug-in's socket, as logged.
enum : int {
  site_down_closed = 1221,
  site_link_command = 1222,
  site_link_connected = 1223,
};

// A call into a plug-in's socket: an exception is logged and passed on.
template <class Call>
void guarded(const std::string& area, int site, Call call) {
  try {
    call();
  } catch (...) {
    log_escaped(area.c_str(), site);
    throw;
  }
}

// Disables every definition of the session whose plug-in the peer does not
// run, and lists their names at "plugins_invalid" (empty when none).
void disable_missing(session_program_ifc_imp& program, const std::set<std::string>& running) {
  std::set<std::string> disabled;
  {
    vopa::rec_lock hold(program.mutex);
    if (program.cleared) return;
    for (auto& [key, def] : program.definitions) {
      const std::string plugin = def->get_name();
      if (running.count(plugin)) continue;
      vopa::errlog(program.name.c_str()).log(0, vopa::format("disabling plugin %1%", def->full_name()));
      def->values["_r_missing_"] = "true";
      def->status = plugin_def::avail_invalid;
      disabled.insert(plugin);
    }
  }
  // Written after the block has released the mutex, from names collected under it. An empty set is
  // written too.
  if (!program.session) return;
  if (const vopa::refc_obj<configuration_i> config = program.session->config()) {
    config->set_vector("plugins_invalid", std::vector<std::string>(disabled.begin(), disabled.end()));
  }
}

}  // namespace

// Builds one text header and appends the payload unchanged: command "req" gives "module_plugin_req
// " followed by the encoded requests. With a cleared program, no session or no channel the message
// is dropped without a log line, and the caller is not told.
void session_program_ifc_imp::send_plugin_message(const std::string& command, const vopa::netbuf& payload) {
  if (is_cleared() || !session) return;
  const vopa::object<vopa::rptSafeChannel> channel = session->channel();
  if (!channel) return;
  vopa::netbuf message = vopa::netbuf::from_string("module_plugin_" + command + " ");
  message.append(payload);
  channel->send(-1, message);
}

// Moves plug-ins without a socket one step on. Decisions are made under the mutex; statuses,
// start() and the two messages follow once it is released. A plug-in the peer asked for is
// answered with an acceptance, one wanted only here becomes a request. Each decision uses up its
// trigger (start_state, wants_peer, the peer_requests entry), so calling this again repeats
// nothing.
void session_program_ifc_imp::update_pin_table() {
  vopa::errlog log(name.c_str());
  // Taken before the mutex: it takes the session mutex (lock_order.h).
  if (!session || !session->is_connected()) return;
  log.log(0, "update_pin_table");

  std::vector<std::pair<std::string, session_plugin_ref>> to_start;
  plugin_requests requests;
  plugin_acceptances acceptances;
  std::vector<std::pair<std::string, const char*>> statuses;
  {
    vopa::rec_lock hold(mutex);
    if (cleared) return;
    for (auto& [plugin, entry] : plugin_table) {
      if (entry.sink) continue;
      if (!entry.session_plugin) {
        log.log(0, vopa::format("sip %1% is null", plugin));
        continue;
      }
      if (entry.start_state == 0) {
        entry.start_state = 1;
        to_start.emplace_back(plugin, entry.session_plugin);
      }
      const auto peer = peer_requests.find(plugin);
      if (peer == peer_requests.end() && !entry.wants_peer) continue;
      const auto enabled = socket_enabled.find(plugin);
      // Only an entry set to false holds the plug-in back; a missing one counts as enabled.
      // Leaving here keeps wants_peer and the peer's request, so a later pass can still act on
      // them.
      if (enabled != socket_enabled.end() && !enabled->second) {
        log.log(0, vopa::format("sip %1% socket not enabled", plugin));
        continue;
      }
      entry.wants_peer = false;
      socket_enabled[plugin] = true;
      if (peer == peer_requests.end()) {
        requests.insert({plugin, entry.session_plugin->init()});
        log.log(0, vopa::format("requesting: %1%", plugin));
        statuses.emplace_back(plugin, "requested");
      } else {
        const std::int32_t remote_version = peer->second;
        peer_requests.erase(peer);
        const std::int32_t own_version = entry.session_plugin->init();
        // A result of 0 does not stop the answer: the acceptance goes out with ok false, and the
        // peer's "accept" handling decides whether a channel follows.
        const bool ok = entry.session_plugin->set_remote_version(remote_version) != 0;
        acceptances.insert({plugin, own_version, ok});
        log.log(0, vopa::format("accepting: %1% (rver:%3% ok: %2%)", plugin, ok, remote_version));
        statuses.emplace_back(plugin, "accepted");
      }
    }
  }
  for (const auto& [plugin, status] : statuses) set_plugin_state(plugin, "status", status);

  for (const auto& [plugin, object] : to_start) {
    // An object of version 1 is not asked to start, though its start_state has moved to 1 as well.
    if (object->version() > 1) {
      log.log(0, vopa::format("starting: %1%", plugin));
      object->start();
    }
  }
  if (!requests.empty()) {
    send_plugin_message("req", vopa::netbuf::from_string(encode_requests(requests)));
    log.log(0, "sending requesting");
  }
  if (!acceptances.empty()) {
    send_plugin_message("accept", vopa::netbuf::from_string(encode_acceptances(acceptances)));
    log.log(0, "sending accept");
  }
}

// Linking a plug-in takes four messages. One end sends "req" with its version and the other
// answers "accept"; the first then picks a number, connects its socket and offers it in
// "channels"; the other connects to that number and echoes the payload as "init_ok". Each end
// flushes its backlog and calls connected() on the last message it receives. "check" and "down"
// stand outside this sequence, and an unknown command has no effect.
void session_program_ifc_imp::plugins_handle_message(const std::string& text) {
  if (is_cleared()) return;
  const handshake_message message = split_handshake_message(text);
  vopa::errlog log(name.c_str());
  const std::string& command = message.command;

  if (command == "check") {
    log.log(0, "==> check");
    const auto decoded = decode_names(message.payload);
    // Whatever did not decode counts as not running at the peer.
    if (!decoded.complete) {
      log.log(0, vopa::format("check payload not decodable after %1% names: the others are disabled",
                              decoded.entries.size()));
    }
    std::set<std::string> running;
    for (const auto& channel_name : decoded.entries) running.insert(plugin_for_channel(channel_name));
    // A definition's availability changes only on the plug-in executor,
    // where the loading pass reads it.
    const program_ref self(this);
    post_fn(plugins_executor(), [self, running = std::move(running)] { disable_missing(*self, running); });
    return;
  }

  if (command == "req") {
    log.log(0, "==> req");
    const auto decoded = decode_requests(message.payload);
    bool load = false;
    {
      vopa::rec_lock hold(mutex);
      if (cleared) return;
      const bool desk = is_desk() != 0;
      for (const auto& request : decoded.entries) {
        const std::string plugin = plugin_for_channel(request.name);
        log.log(0, vopa::format("adding request channel: %1% (plugin:%3%) ver: %2%", request.name,
                                request.version, plugin));
        // A missing plug-in is added as false here, so load becomes true when a request names a
        // plug-in that was not yet set to run. If all of them were, no loading pass is needed.
        bool& run = app_run[plugin];
        if (!run) load = true;
        run = true;
        socket_enabled[request.name] = true;
        socket_enabled[plugin] = true;
        // The desk only notes the name as wanted. The other end stores the peer's version in
        // peer_requests, which update_pin_table turns into the acceptance.
        if (desk) {
          app_run[request.name] = true;
        } else if (get_socket_sink(request.name)) {
          log.log(0, " plugin already loaded");
        } else if (peer_requests.size() >= peer_request_limit && !peer_requests.count(request.name)) {
          log.log(0, vopa::format("request table full, dropped: %1%", request.name));
        } else {
          // A name already in the table gets its new version even when the table is full, as that
          // adds no entry.
          peer_requests[request.name] = request.version;
        }
      }
    }
    // The mutex is released by now. update_pin_table needs that: it asks the session first, which
    // takes the session mutex, and that one has to come before this one.
    if (load) {
      post_plugin_lib_load(program_ref(this));
      plugin_init();
    } else {
      update_pin_table();
    }
    return;
  }

  if (command == "accept") {
    log.log(0, "==> accept");
    const auto decoded = decode_acceptances(message.payload);
    plugin_channels channels;
    {
      vopa::rec_lock hold(mutex);
      if (cleared) return;
      const std::int32_t offset = is_client() ? 51 : 50;
      for (const auto& acceptance : decoded.entries) {
        log.log(0, vopa::format("acepted plugin:%1% (plugin:%4%) ok:%2% rver:%3%)", acceptance.name,
                                acceptance.ok, acceptance.version, plugin_for_channel(acceptance.name)));
        const auto entry = plugin_table.find(acceptance.name);
        if (entry != plugin_table.end() && entry->second.sink) {
          log.log(0, " plugin already loaded");
          continue;
        }
        if (entry == plugin_table.end() || !entry->second.session_plugin) {
          log.log(0, " no plugin");
          // -1 tells the peer that no channel comes for this name. A plug-in that already has a
          // socket is left out of the answer instead.
          channels[acceptance.name] = -1;
          continue;
        }
        // One end's consent is enough: the pair is refused only when the plug-in here answers 0
        // and the peer sent ok false.
        if (entry->second.session_plugin->set_remote_version(acceptance.version) == 0 && !acceptance.ok) {
          channels[acceptance.name] = -1;
          continue;
        }
        // fetch_add returns the value before the step, so a fresh process starts with 0 + 2 + 50 =
        // 52 at the desk and 0 + 2 + 51 = 53 at the client, and goes on with 54 or 55. The step of
        // 2 keeps the parity. A number is used up even if connecting fails below.
        const std::int32_t number = g_channel_counter.fetch_add(2) + 2 + offset;
        channels[acceptance.name] = number;
        log.log(0, vopa::format("using chan (%1%)", number));
      }
    }
    // Connecting happens outside the mutex. number is a reference into the map, so a failed
    // connect changes the offer to -1 before it is encoded.
    for (auto& [plugin, number] : channels) {
      if (number != -1 && connect_socket(plugin.c_str(), number) != 0) number = -1;
    }
    if (!channels.empty()) {
      log.log(0, "<== channels");
      send_plugin_message("channels", vopa::netbuf::from_string(encode_channels(channels)));
    }
    return;
  }

  if (command == "channels" || command == "init_ok") {
    log.log(0, vopa::format("==> %1%", command));
    // Only "channels" brings numbers to connect. When "init_ok" arrives, this end has already
    // connected its sockets while handling "accept", so only the backlog and connected() remain.
    const bool offered = command == "channels";
    const auto decoded = decode_channels(message.payload);
    // The peer hands out numbers from 50 up with its own parity: even at
    // the desk, odd at the client.
    const std::int32_t peer_parity = is_client() ? 0 : 1;
    std::vector<std::string> linked;
    for (const auto& [plugin, number] : decoded.entries) {
      log.log(0, vopa::format("linking plugin %1% (%2%)", plugin, number));
      if (!get_session_plugin(plugin)) {
        log.log(0, " no plugin");
        continue;
      }
      if (offered && number != -1) {
        // At the client 52 passes, 53 is refused as odd and 48 as below 50. At the desk 53 passes
        // and 52 is refused.
        if (number < first_plugin_channel || (number & 1) != peer_parity) {
          // A built-in plug-in's fixed channel or one this end hands out.
          log.log(0, vopa::format("refusing chan %1% for %2%", number, plugin));
        } else if (connect_socket(plugin.c_str(), number) != 0) {
          log.log(0, "socket connect failed");
        }
      }
      linked.push_back(plugin);
    }
    if (offered) send_plugin_message("init_ok", vopa::netbuf::from_string(message.payload));

    for (const auto& plugin : linked) {
      const sink_ref sink = get_socket_sink(plugin);
      if (!sink) {
        log.log(0, vopa::format("unknown cmd: %1%", plugin));
        continue;
      }
      // Queued commands are delivered first, in the order of the backlog, so the plug-in gets them
      // before connected().
      const std::vector<vopa::netbuf> queued = take_command_backlog(plugin);
      if (!queued.empty()) {
        log.log(0, vopa::format("flushing: %1% size:%2%", plugin, queued.size()));
        for (const auto& buffer : queued) {
          guarded(name, site_link_command, [&] { sink->command(xapi_in<vopa::netbuf>(&buffer)); });
        }
      }
      guarded(name, site_link_connected, [&] { sink->connected(); });
    }
    return;
  }

  if (command == "down") {
    log.log(0, "==> down");
    const auto decoded = decode_channels(message.payload);
    for (const auto& entry : decoded.entries) {
      sink_ref taken;
      {
        vopa::rec_lock hold(mutex);
        const auto found = plugin_table.find(entry.first);
        // Without a socket there is nothing to take, and its channel -1
        // may be another plug-in's.
        if (found == plugin_table.end() || !found->second.sink) continue;
        // The sink is moved out under the mutex and closed after it is released. With no sink and
        // the channel at -1, update_pin_table considers the entry again, and a second "down" for
        // the name finds nothing to take.
        taken = std::move(found->second.sink);
        channel_table.erase(found->second.channel);
        found->second.channel = -1;
      }
      guarded(name, site_down_closed, [&] { taken->closed(); });
    }
  }
}

}  // namespace qor_tesna::plugin_v4
