/*
 * Records a handle's settings for the selections it builds later. Most setters write one text into
 * the options map through set_option, the switches go through set_flag_option, and the reconnect,
 * report and filter settings are fields of the state. Every change runs inside change_state, which
 * takes the big lock, finds the state and drops exceptions, so a caller gets no sign that a
 * setting was not stored.
 */
#include "handle/autotransport_options.h"

#include <string>
#include <utility>

#include "http/cgi_params.h"
#include "runtime/big_lock.h"
#include "transport/reconnect_queue_filter.h"

using vopa::big_lock_guard;

namespace {

// Null becomes the empty text, since constructing a std::string from a null pointer is undefined.
std::string text_of(const char* text) { return text ? std::string(text) : std::string(); }

// Runs change on the handle's state under the big lock; swallows failures.
template <class Change>
void change_state(autotransport* handle, Change change) noexcept {
  // Lock, state lookup and change all sit inside the try: the function is noexcept, so an
  // exception that got out would end the process.
  try {
    big_lock_guard lock;
    change(autotransport::state(handle));
  } catch (...) {
  }
}

void set_option(autotransport* handle, const char* name, const char* value) {
  // A null value stores an empty text under the key; unlike a switch turned off, it does not
  // remove the key.
  change_state(handle, [&](autotransport_& state) { state.options[name] = text_of(value); });
}

void set_flag_option(autotransport* handle, const char* name, int on) {
  change_state(handle, [&](autotransport_& state) {
    // Any non-zero value stores the same text, so 2 and -1 both give "1". Off erases the key, so
    // that a switch which is off looks like one never set.
    if (on)
      state.options.insert_or_assign(name, std::string(1, '1'));
    else
      state.options.erase(name);
  });
}

}  // namespace

extern "C" {

void autotransport_set_target(autotransport* handle, const char* address) {
  change_state(handle, [&](autotransport_& state) {
    std::string text = text_of(address);
    std::string& original = state.options["original"];
    // Copied before the move below, which leaves text unspecified. Setting "a:1" and then "b:2"
    // ends with "original" = "a:1" and "connect" = "b:2". An empty address leaves "original"
    // empty, so the next non-empty one still fills it.
    if (original.empty()) original = text;
    state.options["connect"] = std::move(text);
  });
}

void autotransport_set_additional_targets(autotransport* handle, const char* text) {
  set_option(handle, "additional", text);
}

void autotransport_set_ports(autotransport* handle, const char* text) {
  set_option(handle, "httpt_port", text);
}

void autotransport_set_product(autotransport* handle, const char* text) {
  set_option(handle, "product", text);
}

void autotransport_set_force_transport(autotransport* handle, const char* text) {
  set_option(handle, "force", text);
}

void autotransport_set_http_proxy(autotransport* handle, const char* text) {
  set_option(handle, "http_proxy", text);
}

void autotransport_set_http_proxy_pac(autotransport* handle, const char* text) {
  set_option(handle, "http_proxy_pac", text);
}

void autotransport_set_http_proxy_account(autotransport* handle, const char* user,
                                          const char* password) {
  // Both halves change under one lock, so no other holder of the lock sees the new user with the
  // old password.
  change_state(handle, [&](autotransport_& state) {
    state.options["http_proxy_user"] = text_of(user);
    state.options["http_proxy_password"] = text_of(password);
  });
}

void autotransport_set_http(autotransport* handle, int on) { set_flag_option(handle, "http", on); }

void autotransport_set_https(autotransport* handle, int on) {
  set_flag_option(handle, "https", on);
}

void autotransport_set_no_oldhttp(autotransport* handle, int on) {
  set_flag_option(handle, "nooldhttp", on);
}

void autotransport_set_no_read_options(autotransport* handle, int on) {
  set_flag_option(handle, "noreadopt", on);
}

void autotransport_set_no_wininet(autotransport* handle, int on) {
  set_flag_option(handle, "nowininet", on);
}

void autotransport_set_raw_parameters(autotransport* handle, const char* text, int length) {
  // Has to come before the cast below, which would turn a negative length into a huge size.
  if (!text || length <= 0) return;
  try {
    // Parsed before the lock is taken and before the options are touched: a text that fails to
    // parse changes nothing, and the lock is held only for the copying.
    const vopa::cgi_param_map pairs =
        vopa::cgi_parse_param(std::string(text, static_cast<std::size_t>(length)), '&', '=');
    change_state(handle, [&](autotransport_& state) {
      // Names missing from the text keep their value: with "retry" stored, "mtu=1400" sets "mtu"
      // and leaves "retry" alone.
      for (const auto& [name, value] : pairs) state.options[name] = value;
    });
  } catch (...) {
  }
}

void autotransport_set_georeconnect(autotransport* handle, int on) {
  change_state(handle, [&](autotransport_& state) { state.georeconnect = on != 0; });
}

void autotransport_set_capture_reproduce(autotransport* handle, int on) {
  change_state(handle, [&](autotransport_& state) { state.capture_reproduce = on != 0; });
}

void autotransport_set_servicereconnect(autotransport* handle, const char* service) {
  change_state(handle, [&](autotransport_& state) { state.servicereconnect = text_of(service); });
}

void autotransport_set_report(autotransport* handle, void (*report)(void* user, const char* text),
                              void* user) {
  // Function and user pointer are replaced together, so a report function is not paired with the
  // user pointer of the one before it.
  change_state(handle, [&](autotransport_& state) {
    state.report = report;
    state.report_user = user;
  });
}

void autotransport_enable_reconnect_queue(autotransport* handle) {
  // The filter is created outside change_state, so this needs its own try to keep an exception
  // from leaving the C interface.
  try {
    autotransport_enable_filter_(handle, vopa::create_reconnect_queue_filter());
  } catch (...) {
  }
}

}  // extern "C"

void autotransport_enable_filter_(autotransport* handle,
                                  vopa::object<vopa::AutoTransportFilter> filter) {
  change_state(handle, [&](autotransport_& state) { state.filter = std::move(filter); });
}
