/*
 * Implements the calls a session's plug-ins make into the program and routes the peer's data and
 * commands to the plug-ins' sockets. Data for a sub-channel or a command for a plug-in goes to its
 * sink when there is one and otherwise waits in a bounded backlog. Lookups copy a counted handle
 * under the mutex and the plug-in is called after leaving it, so its code may call back in.
 * Interface calls such as callback_invoke keep exceptions away from the plug-in, while host-side
 * ones such as invoke_callbacks log them and pass them on. After clear() has emptied the tables
 * and set cleared, data, commands and plug-in requests are refused.
 */
#include "plugin_host/session_program_ifc_imp.h"

#include <atomic>
#include <utility>

#include "base/exception.h"
#include "base/fmt.h"
#include "config_init/instance_folder.h"
#include "host_hooks/frame_hooks.h"
#include "host_hooks/host_hooks.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_in_string_map.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_abi/xapi_out_string.h"
#include "plugin_abi/xapi_out_string_map.h"
#include "plugin_host/escaped_log.h"
#include "plugin_host/plugin_init_impl.h"
#include "plugin_host/plugin_init_mutex.h"
#include "plugin_host/plugin_load_pass.h"
#include "plugin_host/post_fn.h"
#include "plugin_host/root_state.h"
#include "runtime/notify_sink.h"
#include "runtime/post_job.h"
#include "session/session.h"
#include "session/thread_pools.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace qor_tesna::plugin_v4 {

namespace {

std::string next_name() {
  // Atomic, so sessions made at the same time on different threads still get different names; the
  // first is "session 0".
  static std::atomic<long long> counter{0};
  return "session " + std::to_string(counter.fetch_add(1));
}

vopa::executor pool(ThreadPool which) {
  // get_executor can give null; the caller then gets an empty executor instead.
  vopa::executor* ex = get_executor(which);
  return ex ? *ex : vopa::executor{};
}

// Call sites named in "bug in common" lines.
enum : int { site_callback = 501, site_received = 502, site_command = 503, site_closed = 504,
             site_shutdown = 505 };

}  // namespace

session_program_ifc_imp::session_program_ifc_imp(qor_tesna::session* owner, const std::string& path)
    : name(next_name()), session(owner), node_path(path) {
  vopa::errlog(name.c_str()).log(0, "creating");
  // Before the host's start-up there is no tree: the state stays unbound
  // and nothing is shown.
  if (plugin_abi::state_ifc* root = plugin::get_root_state())
    session_state.state_init(plugin::state(root).get_state_ifc(node_path));
  // The names are C strings ended by a null pointer, and a null array leaves not_running empty. A
  // name listed twice keeps its first future, because emplace does not replace.
  if (const char* const* names = plugin_abi::g_not_running_handlers)
    for (; *names; ++names) not_running.emplace(*names, vopa::fut<bool>());
}

session_program_ifc_imp::~session_program_ifc_imp() = default;

std::int32_t session_program_ifc_imp::add_ref() {
  refc_add();
  return 0;
}

// Nothing of the object is touched after destroy, as it may be gone by then. The result is 0, not
// the remaining count.
std::int32_t session_program_ifc_imp::release() {
  if (refc_sub() == 0) vopa::refc_obj_default_destroy::destroy(this);
  return 0;
}

std::int32_t session_program_ifc_imp::version() { return interface_version; }

plugin_abi::state_ifc* session_program_ifc_imp::get_state(xapi_in<std::string> path) {
  try {
    // An empty path stands for the session's own node.
    if (path.size() == 0) return session_state.ifc.get_or_null();
    return session_state.get_state_ifc(path.str());
  } catch (...) {
    return nullptr;
  }
}

// Returns 0 when the list changed and 1 otherwise: for a null callback, a second registration of
// the same pointer under one name, an unregister that finds nothing, or an exception. Callbacks
// are told apart by pointer, and one may be registered under several names.
std::int32_t session_program_ifc_imp::callback_manage(xapi_in<std::string> name_view,
                                                      plugin_abi::callback_ifc* callback,
                                                      bool register_it) {
  try {
    const std::string key = name_view.str();
    vopa::errlog(name.c_str())
        .log(0, vopa::format("callback_manage %2% %1%", key, register_it ? "register" : "unregister"));
    if (!callback) return 1;
    // Declared before hold because locals are destroyed in reverse order: the mutex is left first,
    // then this reference goes.
    vopa_abi::refc_obj<plugin_abi::callback_ifc> dropped;
    vopa::rec_lock hold(mutex);
    // The lookup makes an empty list for a new name, which is why the unregister paths erase the
    // key when the list ends up empty.
    auto& list = callbacks[key];
    auto it = list.begin();
    while (it != list.end() && it->get_or_null() != callback) ++it;
    if (register_it) {
      if (it != list.end()) return 1;
      list.emplace_back(callback);
      return 0;
    }
    if (it == list.end()) {
      if (list.empty()) callbacks.erase(key);
      return 1;
    }
    // The reference goes after the mutex: a last release runs the
    // callback's own code.
    dropped = std::move(*it);
    list.erase(it);
    if (list.empty()) callbacks.erase(key);
    return 0;
  } catch (...) {
    return 1;
  }
}

// The plug-in gets 0 even when a callback threw and the ones after it were skipped.
std::int32_t session_program_ifc_imp::callback_invoke(xapi_in<std::string> name_view,
                                                      xapi_in<vopa::netbuf> data) {
  try {
    invoke_callbacks(name_view.str(), data.get());
  } catch (...) {
    // Logged where it escaped.
  }
  return 0;
}

void session_program_ifc_imp::invoke_callbacks(const std::string& callback_name, const vopa::netbuf& data) {
  // The copy holds its own references, so a callback may unregister itself or another during the
  // run. One removed meanwhile is still called this time; one added meanwhile waits for the next
  // run.
  std::vector<vopa_abi::refc_obj<plugin_abi::callback_ifc>> copy;
  {
    vopa::rec_lock hold(mutex);
    const auto it = callbacks.find(callback_name);
    if (it != callbacks.end()) copy = it->second;
  }
  for (const auto& callback : copy) {
    try {
      callback->callback(xapi_in<std::string>(&callback_name), xapi_in<vopa::netbuf>(&data));
    } catch (...) {
      log_escaped(name.c_str(), site_callback);
      throw;
    }
  }
}

std::int32_t session_program_ifc_imp::reserved_7() { return 0; }

// Without a session this and is_desk both answer 0.
std::int32_t session_program_ifc_imp::is_client() {
  return session && session->type() == qor_tesna::session::SESSION_CLIENT ? 1 : 0;
}

std::int32_t session_program_ifc_imp::is_desk() {
  return session && session->type() == qor_tesna::session::SESSION_DESK ? 1 : 0;
}

std::int32_t session_program_ifc_imp::reserved_10(xapi_out<std::string> text) {
  try {
    text.clear();
  } catch (...) {
  }
  return 0;
}

// A result of 1 means the data was not sent: the object is cleared, there is no session or
// channel, or the send threw.
std::int32_t session_program_ifc_imp::send_session_data(xapi_in<vopa::netbuf> data) {
  try {
    if (is_cleared() || !session) return 1;
    vopa::object<vopa::rptSafeChannel> channel = session->channel();
    if (!channel) return 1;
    channel->send(-1, data.get());
    return 0;
  } catch (...) {
    return 1;
  }
}

vopa_abi::image_frame_ifc* session_program_ifc_imp::frame_alloc(xapi_in<std::string> frame_name,
                                                                const vopa_abi::Size& size,
                                                                vopa_abi::input_event_ifc* input) {
  if (!g_plugin_abi_impl_frame_alloc) return nullptr;
  return g_plugin_abi_impl_frame_alloc(frame_name, size, input);
}

std::int32_t session_program_ifc_imp::file_select(xapi_in<string_map> request, xapi_out<string_map> answer) {
  // Without the hook the answer map is left untouched and the result is still 0.
  if (!g_plugin_abi_impl_file_select) return 0;
  return g_plugin_abi_impl_file_select(request, answer);
}

// Packs the line into a buffer and runs the callbacks registered for "chat.append", the same path
// a plug-in reaches through callback_invoke.
std::int32_t session_program_ifc_imp::chat_line(xapi_in<string_map> line) {
  try {
    const string_map copy = line.make();
    vopa::netbuf packet;
    vopa::vopa_packet<string_map>::push(packet, copy);
    invoke_callbacks("chat.append", packet);
  } catch (...) {
    // Logged where it escaped.
  }
  return 0;
}

std::int32_t session_program_ifc_imp::set_activity(bool streaming, bool control, bool viewing) {
  try {
    if (!session || !session->is_connected()) return 0;
    vopa::refc_obj<notification_i> writer = session->notification();
    if (!writer) return 0;
    // The flags are added to a base of 2: streaming 4, viewing 8, control 64. Streaming with
    // control gives 2 + 4 + 64 = 70. Control without streaming gives 66 here, while the status
    // fields below name control only together with streaming.
    writer->write_state(2 + (streaming ? 4 : 0) + (viewing ? 8 : 0) + (control ? 64 : 0), 0);
    if (writer->slot_enabled()) {
      std::map<std::string, std::string> fields{{"status", "connected"}};
      if (streaming) fields["streaming"] = "true";
      if (streaming && control) fields["control"] = "true";
      if (viewing) fields["viewing"] = "true";
      writer->write_status(fields);
    }
  } catch (...) {
    vopa::log_sink_failure(name.c_str());
  }
  return 0;
}

// The result is 0 on failure too, so it does not tell the caller whether path was filled.
std::int32_t session_program_ifc_imp::get_instance_path(xapi_out<std::string> path) {
  try {
    path.assign(get_loc_instance());
  } catch (...) {
  }
  return 0;
}

std::int32_t session_program_ifc_imp::connect_file_save(xapi_in<std::string> folder,
                                                        xapi_out<std::string> file_path) {
  try {
    if (!session) return 1;
    // Collected in a local first, so file_path stays untouched when the session refuses.
    std::string written;
    if (!session->connect_file_save(folder.str(), written)) return 1;
    file_path.assign(written);
    return 0;
  } catch (...) {
    return 1;
  }
}

std::int32_t session_program_ifc_imp::connect_file_clear() {
  try {
    if (!session) return 1;
    session->connect_file_clear(true);
    return 0;
  } catch (...) {
    return 1;
  }
}

// Does nothing on a client. Only a change to enabled posts plugin_init, so a second call with on
// set posts nothing. With on at 0 a missing name is recorded as disabled, but a name already
// enabled stays enabled.
void session_program_ifc_imp::socket_enable(const char* plugin_name, std::int32_t on) {
  try {
    if (!plugin_name || is_client()) return;
    const std::string key = plugin_name;
    bool switched_on = false;
    {
      vopa::rec_lock hold(mutex);
      auto it = socket_enabled.find(key);
      if (on) {
        if (it != socket_enabled.end() && it->second) return;
        socket_enabled[key] = true;
        switched_on = true;
      } else if (it == socket_enabled.end()) {
        socket_enabled.emplace(key, false);
      }
    }
    if (switched_on) {
      // The captured reference keeps this object alive until the posted run is over.
      program_ref self(this);
      post_fn(init_executor(), [self] { self->plugin_init(); });
    }
  } catch (...) {
    vopa::log_sink_failure(name.c_str());
  }
}

void session_program_ifc_imp::register_handler_proxy() {
  if (!session_state.ifc) return;
  for (const auto& [handler, waiting] : not_running) {
    const std::string key = handler + ".";
    vopa::notify_sink(name.c_str(), [&] {
      session_state.ifc->state_callback_manage(xapi_in<std::string>(&key), this, true, true);
    });
  }
}

// Key and object have to match those given in register_handler_proxy for the registration to be
// found.
void session_program_ifc_imp::unregister_handler_proxy() {
  if (!session_state.ifc) return;
  for (const auto& [handler, waiting] : not_running) {
    const std::string key = handler + ".";
    vopa::notify_sink(name.c_str(), [&] {
      session_state.ifc->state_callback_manage(xapi_in<std::string>(&key), this, false, true);
    });
  }
}

void session_program_ifc_imp::clear() {
  vopa::errlog log(name.c_str());
  log.log(0, "clearing ...");
  // The proxy is withdrawn first, so that the session's node stops passing it state calls before
  // the tables are emptied.
  unregister_handler_proxy();
  std::map<std::int32_t, vopa_abi::refc_obj<plugin_abi::socket_sink>> channels;
  std::map<std::string, plugin_table_entry> entries;
  std::map<std::int32_t, vopa::refc_obj<plugin_def>> defs;
  std::map<std::string, std::vector<vopa_abi::refc_obj<plugin_abi::callback_ifc>>> named;
  std::map<std::int32_t, vopa::refc_obj<socket_trans_impl>> send_ends;
  {
    // The tables move into locals, so the plug-ins can be closed below without the mutex, and one
    // that calls back in finds the tables empty. A second clear() finds no sockets or plug-ins
    // left to close.
    vopa::rec_lock hold(mutex);
    channels.swap(channel_table);
    entries.swap(plugin_table);
    defs.swap(definitions);
    named.swap(callbacks);
    send_ends.swap(socket_send_ends);
    channel_backlog.clear();
    channel_backlog_size.clear();
    command_backlog.clear();
    // Set in the same locked section as the swaps: whoever takes the mutex next sees both, and
    // received_channel and send_plugin_command cannot fill the backlogs again.
    cleared = true;
  }
  for (auto& [number, end] : send_ends) end->close();
  for (auto& [number, sink] : channels) {
    log.log(0, vopa::format("  chan %1%", number));
    try {
      sink->closed();
    } catch (...) {
      log_escaped(name.c_str(), site_closed);
      throw;
    }
  }
  for (auto& [plugin_name, entry] : entries) {
    // A row can lack an object, since init_plugin_type adds the row before it calls the factory.
    if (!entry.session_plugin) continue;
    log.log(0, vopa::format("  clear session %1%", plugin_name));
    try {
      entry.session_plugin->shutdown();
    } catch (...) {
      log_escaped(name.c_str(), site_shutdown);
      throw;
    }
  }
  std::map<std::string, vopa::fut<bool>> waiting;
  {
    vopa::rec_lock hold(mutex);
    // Copied rather than swapped out: the futures are failed without the mutex, and not_running
    // keeps its names for later lookups.
    waiting = not_running;
  }
  for (auto& [handler, f] : waiting) {
    try {
      f.set_exception(vopa::exception("closing"));
    } catch (...) {
      // Completed before: initialised, timed out or refused.
    }
  }
}

bool session_program_ifc_imp::request_plugin(const std::string& plugin_name) {
  {
    vopa::rec_lock hold(mutex);
    if (cleared) return false;
    // A missing name starts as false, so a first request and a name stored as false both go on.
    // Testing and marking in one locked section lets only one of two concurrent callers post the
    // loading pass.
    bool& wanted = app_run[plugin_name];
    if (wanted) return false;
    wanted = true;
  }
  post_plugin_lib_load(program_ref(this));
  return true;
}

bool session_program_ifc_imp::has_app_run(const std::string& plugin_name) const {
  vopa::rec_lock hold(mutex);
  return app_run.count(plugin_name) != 0;
}

bool session_program_ifc_imp::app_run_wanted(const std::string& plugin_name) const {
  vopa::rec_lock hold(mutex);
  // find rather than the index operator: asking must not add the name, or has_app_run would report
  // it from then on.
  const auto it = app_run.find(plugin_name);
  return it != app_run.end() && it->second;
}

vopa_abi::refc_obj<plugin_abi::session_plugin_ifc> session_program_ifc_imp::get_session_plugin(
    const std::string& plugin_name) const {
  // The returned handle is copied before the mutex is left, so the object stays alive for the
  // caller even if clear() empties the table right afterwards.
  vopa::rec_lock hold(mutex);
  const auto it = plugin_table.find(plugin_name);
  return it == plugin_table.end() ? vopa_abi::refc_obj<plugin_abi::session_plugin_ifc>()
                                  : it->second.session_plugin;
}

vopa_abi::refc_obj<plugin_abi::socket_sink> session_program_ifc_imp::get_socket_sink(
    const std::string& plugin_name) const {
  vopa::rec_lock hold(mutex);
  const auto it = plugin_table.find(plugin_name);
  return it == plugin_table.end() ? vopa_abi::refc_obj<plugin_abi::socket_sink>() : it->second.sink;
}

// The reference points into plugin_table. Do not keep it past the mutex, as clear() moves the rows
// out.
session_program_ifc_imp::plugin_table_entry& session_program_ifc_imp::plugin_entry(
    const std::string& plugin_name) {
  return plugin_table[plugin_name];
}

std::string session_program_ifc_imp::plugin_for_channel(const std::string& channel_name) const {
  vopa::rec_lock hold(mutex);
  const auto it = channel_names.find(channel_name);
  return it == channel_names.end() || it->second.empty() ? channel_name : it->second;
}

void session_program_ifc_imp::received_channel(std::int32_t sub_channel, const vopa::netbuf& data) {
  vopa_abi::refc_obj<plugin_abi::socket_sink> sink;
  {
    vopa::rec_lock hold(mutex);
    if (cleared) return;
    const auto it = channel_table.find(sub_channel);
    // A sub-channel in channel_flushing may have its sink already, but older data is still on its
    // way there; delivering directly now would overtake it.
    if (it == channel_table.end() || channel_flushing.count(sub_channel)) {
      // Kept for the socket that may still appear, within the caps: a peer
      // must not make this end hold data without bound.
      auto kept = channel_backlog.find(sub_channel);
      std::size_t& held = channel_backlog_size[sub_channel];
      const bool new_channel = kept == channel_backlog.end();
      // The channel cap applies only to a sub-channel not waiting yet; the byte cap applies to
      // each one. With 4194000 of the 4194304 bytes held, a buffer of 304 bytes still fits and one
      // of 305 is dropped.
      if ((new_channel && channel_backlog.size() >= channel_backlog_channels) ||
          held + data.size() > channel_backlog_bytes) {
        // The lookup above made a zero count for the refused sub-channel; left there,
        // channel_backlog_size would grow with every new number the peer sends.
        if (new_channel && held == 0) channel_backlog_size.erase(sub_channel);
        vopa::errlog(name.c_str())
            .log(0, vopa::format("channel %1% backlog full, dropped %2% bytes", sub_channel, data.size()));
        return;
      }
      held += data.size();
      channel_backlog[sub_channel].push_back(vopa::netbuf(data));
      return;
    }
    // The handle keeps the sink alive for the call below, even if clear() runs in between.
    sink = it->second;
  }
  try {
    sink->received(xapi_in<vopa::netbuf>(&data));
  } catch (...) {
    log_escaped(name.c_str(), site_received);
    throw;
  }
}

// Loops because data can join the backlog while a batch is being delivered. If buffers 1 and 2 are
// kept and 3 arrives during delivery, the first pass hands over 1 and 2, the second 3, and the
// third finds nothing and ends. The flushing mark goes in the same locked section that finds the
// backlog empty, so no later buffer can slip ahead of a kept one.
void session_program_ifc_imp::flush_channel_backlog(
    std::int32_t sub_channel, const vopa_abi::refc_obj<plugin_abi::socket_sink>& sink) {
  for (;;) {
    std::vector<vopa::netbuf> kept;
    {
      vopa::rec_lock hold(mutex);
      const auto it = channel_backlog.find(sub_channel);
      if (it == channel_backlog.end() || cleared) {
        channel_flushing.erase(sub_channel);
        return;
      }
      kept.swap(it->second);
      channel_backlog.erase(it);
      // The count goes with the batch, so data arriving during the delivery has the full byte cap
      // again.
      channel_backlog_size.erase(sub_channel);
      channel_flushing.insert(sub_channel);
    }
    for (const vopa::netbuf& data : kept) {
      try {
        sink->received(xapi_in<vopa::netbuf>(&data));
      } catch (...) {
        log_escaped(name.c_str(), site_received);
        vopa::rec_lock hold(mutex);
        // Without this, received_channel would go on queuing for a sub-channel that is no longer
        // being flushed.
        channel_flushing.erase(sub_channel);
        throw;
      }
    }
  }
}

void session_program_ifc_imp::send_plugin_command(const std::string& plugin_name,
                                                  const vopa::netbuf& command) {
  vopa_abi::refc_obj<plugin_abi::socket_sink> sink;
  {
    vopa::rec_lock hold(mutex);
    if (cleared) return;
    const auto it = plugin_table.find(plugin_name);
    if (it != plugin_table.end() && it->second.sink) {
      sink = it->second.sink;
    } else {
      // The caps count commands, not bytes: the 257th waiting command of one plug-in is dropped,
      // and so is the first command of a 33rd name. Names already waiting are not affected by the
      // cap on names.
      auto queued = command_backlog.find(plugin_name);
      if ((queued == command_backlog.end() && command_backlog.size() >= command_backlog_names) ||
          (queued != command_backlog.end() && queued->second.size() >= command_backlog_per_name)) {
        vopa::errlog(name.c_str()).log(0, vopa::format("command backlog of %1% full, dropped", plugin_name));
        return;
      }
      command_backlog[plugin_name].push_back(vopa::netbuf(command));
      return;
    }
  }
  try {
    sink->command(xapi_in<vopa::netbuf>(&command));
  } catch (...) {
    log_escaped(name.c_str(), site_command);
    throw;
  }
}

std::vector<vopa::netbuf> session_program_ifc_imp::take_command_backlog(const std::string& plugin_name) {
  std::vector<vopa::netbuf> queued;
  vopa::rec_lock hold(mutex);
  const auto it = command_backlog.find(plugin_name);
  if (it == command_backlog.end()) return queued;
  queued.swap(it->second);
  // Removing the row, not just its commands, frees a place under the cap on names. A second call
  // then returns an empty vector.
  command_backlog.erase(it);
  return queued;
}

void session_program_ifc_imp::set_plugin_state(const std::string& plugin_name, const std::string& key,
                                               const std::string& value) const {
  if (!session_state.ifc) return;
  // For plug-in "a" and key "b" the state key is "plugins.a.b".
  session_state.state_set("plugins." + plugin_name + "." + key, value, false);
}

// The answer can be out of date once the mutex is left, so code that goes on to change a table
// tests cleared again under its own lock, as init_plugin_type does.
bool session_program_ifc_imp::is_cleared() const {
  vopa::rec_lock hold(mutex);
  return cleared;
}

bool session_program_ifc_imp::prepare_step(plugin_def& def, plugin_def_prep& record) {
  return plugin_prepare_task(def, record);
}

// The override is read on each call, so it takes effect for work posted after it is set. With
// neither an override nor a pool the result is an empty executor.
vopa::executor session_program_ifc_imp::plugins_executor() const {
  return plugins_executor_override.empty() ? pool(POOL_PLUGINS) : plugins_executor_override;
}

vopa::executor session_program_ifc_imp::init_executor() const {
  return init_executor_override.empty() ? pool(POOL_STATUS) : init_executor_override;
}

}  // namespace qor_tesna::plugin_v4
