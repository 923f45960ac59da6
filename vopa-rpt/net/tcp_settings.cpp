/*
 * Keeps TCP socket settings at two levels and fits kernel buffer sizes to the wanted value. A
 * value set globally is stored, then pushed through apply_setting_cb to the registered sockets,
 * each of which remembers it and calls its own apply only on a change. A socket that registers
 * later gets the stored values from add.
 */
#include "net/tcp_settings.h"

#include <sys/socket.h>

#include <climits>

#include "log/errlog.h"
#include "base/exception.h"
#include "base/fmt.h"

namespace tcpip_common {
namespace {

bool valid(setting_type type) {
  const int index = static_cast<int>(type);
  return index >= 0 && index < setting_count;
}

int index_of(setting_type type) {
  if (!valid(type)) throw vopa::exception::function("setting_type");
  return static_cast<int>(type);
}

int get_buffer(int descriptor, int option, const char* call) {
  int value = 0;
  socklen_t length = sizeof(value);
  if (getsockopt(descriptor, SOL_SOCKET, option, &value, &length) != 0)
    throw vopa::exception::system_error("get_buffer", call);
  return value;
}

void put_buffer(int descriptor, int option, const char* call, int value) {
  if (setsockopt(descriptor, SOL_SOCKET, option, &value, sizeof(value)) != 0)
    throw vopa::exception::system_error("set_buffer", call);
}

}  // namespace

int default_setting(setting_type type) {
  switch (type) {
    case setting_type::send_buffer:
    case setting_type::receive_buffer:
      return 131072;
    case setting_type::max_send:
      return 2147483647;
    case setting_type::no_delay:
    case setting_type::keep_alive:
      return 0;
    case setting_type::max_unhandled:
      return 524288;
  }
  return 0;
}

int tcp_socket_apply_setting::get_setting(setting_type type) const {
  if (valid(type)) {
    const std::optional<int>& value = m_values[static_cast<int>(type)];
    if (value) return *value;
  }
  // Unset and unknown types both end here; an unknown one yields 0, whereas the setters throw
  // through index_of.
  return default_setting(type);
}

void tcp_socket_apply_setting::apply_setting_cb(setting_type type, int value) {
  std::optional<int>& stored = m_values[index_of(type)];
  // An empty optional equals no int, so a first value is applied even if it matches the default,
  // such as 0 for no_delay.
  if (stored == value) return;
  stored = value;
  apply(type, value);
}

void tcp_socket_global_settings::apply_setting(setting_type type, int value, bool apply_now) {
  m_values[index_of(type)] = value;
  // Without apply_now the value reaches only sockets added later.
  if (!apply_now) return;
  for (i_tcp_socket_apply_setting* socket : m_sockets) {
    try {
      socket->apply_setting_cb(type, value);
    } catch (...) {
    }
  }
}

void tcp_socket_global_settings::add(i_tcp_socket_apply_setting* socket) {
  m_sockets.insert(socket);
  for (int index = 0; index < setting_count; ++index) {
    // A type never set globally is skipped, leaving the socket's own value or default in force.
    if (!m_values[index]) continue;
    try {
      socket->apply_setting_cb(static_cast<setting_type>(index), *m_values[index]);
    } catch (...) {
    }
  }
}

void tcp_socket_global_settings::remove(i_tcp_socket_apply_setting* socket) {
  m_sockets.erase(socket);
}

void set_buffer(int descriptor, bool send, int value) {
  const int option = send ? SO_SNDBUF : SO_RCVBUF;
  const char* set_call = send ? "setsockopt_SO_SNDBUF" : "setsockopt_SO_RCVBUF";
  const char* get_call = send ? "getsockopt_SO_SNDBUF" : "getsockopt_SO_RCVBUF";

  put_buffer(descriptor, option, set_call, value);
  int kept = get_buffer(descriptor, option, get_call);
  if (kept == value) return;
  // Asked for 131072, a doubling kernel reports 262144; 131072 * 131072 / 262144 = 65536 is then
  // requested and doubles to 131072. The product exceeds int, hence the double, and the check on
  // kept avoids dividing by zero.
  if (kept > 0) {
    // A kernel that scales the size (Linux doubles it) is asked for the size
    // that scales to the one wanted.
    const double scaled = static_cast<double>(value) * value / kept;
    put_buffer(descriptor, option, set_call,
               scaled >= INT_MAX ? INT_MAX : static_cast<int>(scaled));
    kept = get_buffer(descriptor, option, get_call);
    if (kept == value) return;
  }
  // The kernel caps the size (or has a floor): a working socket keeps what it
  // got.
  vopa::errlog("NetMT UNIX")
      .log(0,
           vopa::format("set_buffer %1%: asked %2%, the kernel keeps %3%", set_call, value, kept));
}

}  // namespace tcpip_common
