#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

// The six settings of a TCP socket of the socket layer, where their values
// are kept and how they reach the descriptor:
//
//   - code above the socket layer changes them through
//     vopa::tcp_socket_interface (get one for any transport that sits on a
//     TCP socket with vopa::get_tcp_socket_interface, net/tcp_socket_interface.h);
//   - the TCP socket keeps its own values in a tcp_socket_apply_setting and
//     puts a changed value into effect with its apply() on its listener
//     thread;
//   - each listener slot keeps a tcp_socket_global_settings table of
//     process-wide values that every socket of the slot takes when it is
//     added, and optionally at once.
//
// A default is only what get_setting reports while nothing is set; no default
// is ever written to a descriptor, so a new socket keeps the kernel's buffer
// sizes, no-delay and keep-alive until a value is set.
namespace tcpip_common {

enum class setting_type : int {
  send_buffer = 0,     // SO_SNDBUF, through set_buffer
  receive_buffer = 1,  // SO_RCVBUF, through set_buffer
  max_send = 2,        // bytes per sendmsg when > 0; nothing on the descriptor
  no_delay = 3,        // TCP_NODELAY on when not 0
  keep_alive = 4,      // SO_KEEPALIVE on when not 0
  max_unhandled = 5,   // limit of received bytes not yet handled when > 0
};
constexpr int setting_count = 6;

// The value reported while none is set; 0 for a type outside the six.
int default_setting(setting_type type);

}  // namespace tcpip_common

namespace vopa {

// The setters of a TCP socket's settings. A setter only asks for the change:
// it takes effect later, on the socket's listener thread.
class tcp_socket_settings {
 public:
  virtual ~tcp_socket_settings() = default;
  virtual void set_send_buffer(int bytes) = 0;
  virtual void set_receive_buffer(int bytes) = 0;
  virtual void set_no_delay(bool on) = 0;
  virtual void set_keep_alive(bool on) = 0;
  virtual void set_max_send(int bytes) = 0;
  virtual void set_max_unhandled(int bytes) = 0;
};

// The settings and the two ends of a TCP connection. A null pointer skips
// that result. Texts: address as inet_ntop writes it (dotted IPv4 or IPv6),
// address_port "a.b.c.d:port" or "[v6]:port".
class tcp_socket_interface : public virtual tcp_socket_settings {
 public:
  virtual void get_local_address(std::string* address, int* port, std::string* address_port) = 0;
  virtual void get_remote_address(std::string* address, int* port, std::string* address_port) = 0;
};

}  // namespace vopa

namespace tcpip_common {

// The six setters as one operation. A class that derives from this and from
// vopa::tcp_socket_interface (as the TCP socket does) has one shared set of
// setters, because both derive virtually from vopa::tcp_socket_settings.
class tcp_socket_settings : public virtual vopa::tcp_socket_settings {
 public:
  void set_send_buffer(int bytes) override { set_setting(setting_type::send_buffer, bytes); }
  void set_receive_buffer(int bytes) override { set_setting(setting_type::receive_buffer, bytes); }
  void set_no_delay(bool on) override { set_setting(setting_type::no_delay, on ? 1 : 0); }
  void set_keep_alive(bool on) override { set_setting(setting_type::keep_alive, on ? 1 : 0); }
  void set_max_send(int bytes) override { set_setting(setting_type::max_send, bytes); }
  void set_max_unhandled(int bytes) override { set_setting(setting_type::max_unhandled, bytes); }

  virtual void set_setting(setting_type type, int value) = 0;
};

// What a slot table calls on each of its live sockets.
class i_tcp_socket_apply_setting {
 public:
  virtual ~i_tcp_socket_apply_setting() = default;
  virtual void apply_setting_cb(setting_type type, int value) = 0;
};

// The value store of one socket: six optional values, all unset at first.
// Used on the socket's listener thread only.
class tcp_socket_apply_setting : public i_tcp_socket_apply_setting {
 public:
  // The set value, else the default.
  int get_setting(setting_type type) const;

  // Nothing when the same value is set already; otherwise stores value and
  // calls apply(type, value). What apply throws passes through, with the
  // value stored.
  void apply_setting_cb(setting_type type, int value) override;

 protected:
  // Puts a value into effect on the descriptor.
  virtual void apply(setting_type type, int value) = 0;

 private:
  std::optional<int> m_values[setting_count];
};

// The process-wide values of one listener slot and the live sockets of that
// slot. Used on the slot's listener thread only: sockets add and remove
// themselves in jobs there, and the process-wide objects post their changes
// there.
class tcp_socket_global_settings {
 public:
  // Stores value for type, replacing an earlier one. With apply_now every
  // socket in the set gets apply_setting_cb(type, value); what one throws is
  // dropped for that socket.
  void apply_setting(setting_type type, int value, bool apply_now);

  // Puts socket into the set and gives it every stored value, in type order;
  // what it throws is dropped.
  void add(i_tcp_socket_apply_setting* socket);
  void remove(i_tcp_socket_apply_setting* socket);

 private:
  std::optional<int> m_values[setting_count];
  std::set<i_tcp_socket_apply_setting*> m_sockets;
};

// A process-wide settings object: set_setting reaches the tables of all
// listener slots. global_tcp_settings_set says where they are, with
//
//   static void post_to_each_table(const std::function<void(tcp_socket_global_settings&)>& job);
//
// which runs job on each slot's table, on that slot's listener thread.
// With apply_now the value reaches the live sockets and those created later;
// without, only those created later.
template <class global_tcp_settings_set, bool apply_now>
class global_tcp_settings : public tcp_socket_settings {
 public:
  void set_setting(setting_type type, int value) override {
    global_tcp_settings_set::post_to_each_table([type, value](tcp_socket_global_settings& table) {
      table.apply_setting(type, value, apply_now);
    });
  }
};

// Sets SO_SNDBUF (send) or SO_RCVBUF and reads it back. A kernel that keeps
// a different size than asked (Linux doubles the value and caps it) is asked
// once more for value * value / read-back, so that the read-back matches;
// when it still does not, the size the kernel kept is logged and left as it
// is. Failing calls throw the system error for "setsockopt_SO_SNDBUF" /
// "setsockopt_SO_RCVBUF" in "set_buffer", or for "getsockopt_SO_SNDBUF" /
// "getsockopt_SO_RCVBUF" in "get_buffer".
void set_buffer(int descriptor, bool send, int value);

}  // namespace tcpip_common
