/*
 * Passes the plug-in's requests to the person at the console and brings the answers back.
 * handle_callback_ex queues a request, prints it and returns a future at once; answer() later
 * takes the oldest request off the queue and sets that future. m_mutex guards the queue, since
 * requests and answers may come on different threads.
 */
#include "tools/console/consent_dialog.h"

#include <map>
#include <utility>

#include "base/exception.h"
#include "json/typed_value.h"
#include "plugin_host/root_state.h"
#include "tools/console/json_line.h"

namespace qor_console {
namespace {

const char* const served_keys[] = {"streaming_request", "req_control", "req_control_f12"};

qorjson::element string_map(const std::map<std::string, std::string>& members) {
  return qorjson::encode(members);
}

}  // namespace

consent_dialog::consent_dialog(console_output& out) : state_callback_proxy(vopa::executor{}), m_out(out) {}

vopa::refc_obj<consent_dialog> consent_dialog::open(console_output& out, const std::string& session_node) {
  vopa::refc_obj<consent_dialog> dialog(new consent_dialog(out));
  // Without a root state the dialog is still returned, but no key is registered on it.
  if (plugin_abi::state_ifc* root = plugin::get_root_state()) {
    dialog->proxy_state.state_init(plugin::state(root).get_state_ifc(session_node + ".desktop"));
    for (const char* key : served_keys) dialog->state_callback_add(key);
  }
  return dialog;
}

// An answer takes a person's time, so requests are served only through the future of
// handle_callback_ex.
qorjson::element consent_dialog::handle_callback(const std::string&, const qorjson::element&) {
  throw vopa::exception::function("handle_callback");
}

vopa::fut<qorjson::element> consent_dialog::handle_callback_ex(const std::string& key,
                                                               const qorjson::element& value) {
  waiting request{key, "", vopa::fut<qorjson::element>()};
  if (key != "streaming_request") {
    const qorjson::element* expecting = value.c_get("expecting");
    const std::string* text = expecting ? expecting->c_string() : nullptr;
    // A missing, non-string or empty "expecting" falls back to "ok", so a granted control request
    // has an action to send.
    request.expecting = text && !text->empty() ? *text : "ok";
  }
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    // Queued before it is printed, so an answer sent on seeing the line finds it. The queued copy
    // and the returned one must share one result, as answer() sets the queued one.
    m_waiting.push_back(request);
  }
  m_out.print(json_line().text("cb", key).json("request", value.to_javascript()));
  return request.reply;
}

qorjson::element consent_dialog::reply_to(const waiting& request, console_command::answer given) {
  using answer = console_command::answer;
  if (given == answer::deny) return string_map({{"action", "cancel"}});
  if (request.key != "streaming_request") return string_map({{"action", request.expecting}});
  if (given == answer::control) return string_map({{"action", "continue"}, {"control", "true"}});
  return string_map({{"action", "continue"}});
}

bool consent_dialog::answer(console_command::answer given) {
  waiting request;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_waiting.empty()) return false;
    request = std::move(m_waiting.front());
    m_waiting.pop_front();
  }
  // Outside the lock: the plug-in goes on with the answer on this thread.
  request.reply.set(reply_to(request, given));
  return true;
}

void consent_dialog::close() {
  // The keys go first, so that the loop below is not emptying a queue they still fill. It ends
  // when answer() finds nothing waiting.
  state_callback_clear();
  while (answer(console_command::answer::deny)) {
  }
}

}  // namespace qor_console
