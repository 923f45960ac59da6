// The session arguments of the command line: a session code to join, or a
// restore file to resume from.
#include <algorithm>
#include <utility>
#include <vector>

#include "base/fmt.h"
#include "base/tokens.h"
#include "files/file_operations.h"
#include "json/merge.h"
#include "log/errlog.h"
#include "runtime/notify_sink.h"
#include "session/restore_file.h"
#include "session/restore_folder.h"
#include "session/restore_password.h"
#include "session/session.h"

namespace qor_tesna {
namespace {

// The keys a restore file puts back into the session tree, in this order.
constexpr const char* restored_keys[] = {"session_params", "connect_params", "reconnect_params",
                                         "external_params"};

// Merges the file's member into the element of the session tree; a member
// the file has not got leaves the tree's as it is.
void merge_member(qorjson::element& into, const qorjson::element& file, const char* key) {
  const qorjson::element* from = file.c_get(key);
  if (from && from->kind() != qorjson::kind_null) qorjson::merge_overwrite(into, *from);
}

}  // namespace

bool session::connect_check(std::string* holder) {
  const std::vector<std::string> arguments = m_config->get_vector("app_args");
  log(vopa::format("checking %1% arguments for connect", arguments.size()));
  const bool wait_for_console =
      std::find(arguments.begin(), arguments.end(), "--wait-for-console") != arguments.end();
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (!::starts_with(arguments[i], "--connect")) continue;
    if (arguments[i] == "--connect") {
      m_config->set("session_params.code", arguments[++i]);
    } else if (arguments[i] == "--connect-restore") {
      connect_restore(arguments[++i], wait_for_console, holder);
    }
  }
  return !m_config->get_map("connect_params").empty() && !m_config->get_map("session_params").empty();
}

void session::connect_restore(const std::string& argument, bool wait_for_console, std::string* holder) {
  log(vopa::format("checking %1%", argument));
  std::string path;
  try {
    path = checked_restore_path(argument);
    // The first reading turns a missing or broken file away before any
    // waiting for its lock.
    decode_restore_file(read_restore_file(path));
    session_lock_wait waiting = m_lock_wait;
    waiting.wait_for_console = wait_for_console;
    vopa::object<vopa::lock_file> lock = waiting.wait(path, m_name, holder);
    // The holder before may have changed the file: this reading counts.
    qorjson::element state = decode_restore_file(read_restore_file(path));

    state["session_params.__restore_connection__"].make_string() = "true";
    // The proxy password waited in the keychain; a file that still holds
    // one (written by an earlier version) is taken as it is.
    if (names_proxy_user(state) && !state.c_get("connect_params.http_proxy_password")) {
      const std::string password =
          kept_restore_password(state.c_get_value_auto("session_params.sid_string", nullptr, std::string()));
      if (password.empty())
        log("no proxy password kept for the restored session");
      else
        state["connect_params.http_proxy_password"].make_string() = password;
    }
    for (const char* key : restored_keys) {
      const qorjson::element* value = state.c_get(key);
      m_config->set_element(key, value ? *value : qorjson::element());
    }
    qorjson::element app_on, app_run;
    m_config->get_element("app_on", app_on);
    m_config->get_element("app_run", app_run);
    merge_member(app_on, state, "app_on");
    merge_member(app_run, state, "app_run");
    vopa::refc_obj<configuration_i> shared = configuration_simple("config");
    shared->set_element("app_run", app_run);
    shared->set_element("app_on", app_on);
    // Held from here on; a failure above released the lock again.
    vopa::object<vopa::lock_file> earlier = swap_restore_lock(path, std::move(lock));
  } catch (const restore_file_refused& e) {
    log(vopa::format("refusing restore file: %1%", e.description()));
  } catch (const std::exception& e) {
    log(vopa::format("invalid connect file: %1%", e.what()));
    log("deleting invalid connect file");
    // Only a checked path: anything else was refused above.
    if (!path.empty()) vopa::notify_sink(m_name.c_str(), [&] { vopa::delete_file(path); });
  }
}

}  // namespace qor_tesna
