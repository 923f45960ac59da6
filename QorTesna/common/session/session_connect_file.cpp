// The session's restore file: written on request while the session is
// connected, held under its lock, forgotten or deleted when the session
// stops.
#include <exception>
#include <map>
#include <utility>

#include "base/fmt.h"
#include "files/file_operations.h"
#include "files/standard_folders.h"
#include "files/whole_file.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "runtime/notify_sink.h"
#include "session/restore_file.h"
#include "session/restore_folder.h"
#include "session/restore_password.h"
#include "session/session.h"
#include "session/session_lock.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"
#include "vopa-conn-qortesna/rpt_srmux.h"

namespace qor_tesna {
namespace {

// The keys of the session tree that a restore file carries.
constexpr const char* saved_keys[] = {"session_params", "connect_params", "external_params", "app_run", "app_on"};

}  // namespace

vopa::object<vopa::lock_file> session::swap_restore_lock(const std::string& path,
                                                         vopa::object<vopa::lock_file> lock) {
  vopa::rec_lock guard(m_mutex);
  m_restore_path = path;
  std::swap(m_restore_lock, lock);
  return lock;
}

bool session::connect_file_save(const std::string&, std::string& path) {
  vopa::errlog log("connect_file");
  {
    vopa::rec_lock guard(m_mutex);
    if (!m_restore_path.empty()) {
      log.log(0, "state already exists");
      path = m_restore_path;
      return true;
    }
  }
  vopa::object<vopa::rptSafeChannel> ch = channel();
  if (!ch) {
    log.log(0, "saving state when not connected!");
    return false;
  }

  qorjson::element state;
  state.make_object();
  for (const char* key : saved_keys) {
    qorjson::element& member = state[key];
    if (m_config) m_config->get_element(key, member);
  }
  // The restart secrets; without them the file still rejoins the session,
  // only as a new channel.
  qorjson::element& secrets = state["reconnect_params"];
  secrets.make_object();
  vopa::notify_sink("connect_file", [&] {
    std::map<std::string, std::string> values;
    ch->secret_get(values);
    for (const auto& [name, value] : values) secrets[name].make_string() = value;
  });
  // The relay address that worked, as a hint for the next connection.
  if (vopa::object<vopa::rptSRMux> relay = mux()) {
    vopa::notify_sink("connect_file", [&] {
      std::string reply;
      relay->ioctl("tcpip::tcp::get_remote_address::1", reply);
      if (reply.empty()) return;
      std::string hint;
      vopa::vopa_packet<std::string>::pop(reply, hint);
      state["connect_params.hint"].make_string() = hint;
    });
  }

  const std::string sid = state.c_get_value_auto("session_params.sid_string", nullptr, std::string());
  if (sid.empty()) {
    log.log(0, "saving state when no sid string!");
    return false;
  }
  // The proxy password waits in the keychain, never in the file.
  const std::string proxy_password = take_restore_password(state);
  std::string folder;
  try {
    folder = make_restore_folder();
  } catch (const vopa::exception& e) {
    log.log(0, vopa::format("failed to make the restore folder: %1%", e.description()));
    return false;
  }
  const std::string file = restore_file_path(folder, sid);
  std::string binary;
  vopa::notify_sink("connect_file", [&] { binary = vopa::get_exe_path(); });
  state["binary"].make_string() = binary;
  state["args"].make_string() = "--connect-restore \"" + file + "\"";

  log.log(0, vopa::format("saving connection %1%", file));
  vopa::object<vopa::lock_file> lock = lock_session(file, nullptr);
  if (!lock) {
    log.log(0, "session already locked!");
    return false;
  }
  keep_restore_password(sid, proxy_password);
  try {
    vopa::put_file(file, encode_restore_file(std::move(state)), 0600);
  } catch (const vopa::exception& e) {
    log.log(0, vopa::format("failed to save file %1%", e.description()));
    if (!proxy_password.empty()) forget_restore_password(sid);
    return false;
  }
  log.log(0, vopa::format("saved to %1%", file));
  vopa::object<vopa::lock_file> earlier = swap_restore_lock(file, std::move(lock));
  path = file;
  return true;
}

void session::connect_file_clear(bool remove) {
  vopa::object<vopa::lock_file> lock;
  std::string path;
  {
    vopa::rec_lock guard(m_mutex);
    path = std::exchange(m_restore_path, std::string());
    std::swap(lock, m_restore_lock);
  }
  if (!path.empty() && remove) {
    vopa::errlog("connect_file").log(0, vopa::format("clear session file %1%: %2%", m_reconnect.load(), path));
    // A file that names a proxy user has its password waiting in the
    // keychain: it goes with the file.
    qorjson::element state;
    vopa::notify_sink("connect_file", [&] { state = decode_restore_file(read_restore_file(path)); });
    vopa::notify_sink("connect_file", [&] { vopa::delete_file(path); });
    if (names_proxy_user(state)) {
      vopa::notify_sink("connect_file", [&] {
        forget_restore_password(state.c_get_value_auto("session_params.sid_string", nullptr, std::string()));
      });
    }
  }
  // The lock goes last, so no other program takes the file while it is
  // still there.
}

bool session::connect_file_exists() {
  vopa::rec_lock guard(m_mutex);
  return static_cast<bool>(m_restore_lock);
}

}  // namespace qor_tesna
