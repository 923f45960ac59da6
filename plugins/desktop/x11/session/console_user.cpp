#include "session/console_user.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/fmt.h"
#include "log/errlog.h"

namespace x11 {
namespace {

const char* const kArea = "running_as_console_user";
const char* const kLogind = "org.freedesktop.login1";
const char* const kManagerPath = "/org/freedesktop/login1";
const char* const kManager = "org.freedesktop.login1.Manager";
const char* const kSession = "org.freedesktop.login1.Session";
const char* const kConsoleSeat = "seat0";

struct bus_closer {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using bus_handle = std::unique_ptr<sd_bus, bus_closer>;

struct message_unref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using message_handle = std::unique_ptr<sd_bus_message, message_unref>;

// An sd-bus error, freed at the end of its scope.
struct bus_error {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~bus_error() { sd_bus_error_free(&error); }
  // The error's name and message, or the errno text of a failure that set
  // no error.
  std::string text(int result) const {
    if (sd_bus_error_is_set(&error)) return std::string(error.name) + ": " + (error.message ? error.message : "");
    return std::strerror(-result);
  }
};

void cannot_tell(const std::string& why) {
  vopa::errlog(kArea).log(0, vopa::format("Unable to get login session: %1%", why));
}

bus_handle open_bus(const std::string& address) {
  sd_bus* bus = nullptr;
  int r = 0;
  if (address.empty()) {
    r = sd_bus_open_system(&bus);
  } else if ((r = sd_bus_new(&bus)) >= 0) {
    bus_handle held(bus);
    if ((r = sd_bus_set_address(bus, address.c_str())) >= 0 && (r = sd_bus_set_bus_client(bus, 1)) >= 0)
      r = sd_bus_start(bus);
    if (r >= 0) return held;
    bus = nullptr;
  }
  if (r < 0) {
    cannot_tell(vopa::format("cannot reach the bus: %1%", std::strerror(-r)));
    return nullptr;
  }
  return bus_handle(bus);
}

// The object path of the session that the manager's method answers for
// the argument, or "" with the reason in why.
template <class Argument>
std::string session_path(sd_bus* bus, const char* method, const char* signature, Argument argument,
                         std::string& why) {
  bus_error error;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus, kLogind, kManagerPath, kManager, method, &error.error, &reply, signature,
                             argument);
  message_handle held(reply);
  if (r < 0) {
    why = error.text(r);
    return "";
  }
  const char* path = nullptr;
  if ((r = sd_bus_message_read(reply, "o", &path)) < 0) {
    why = vopa::format("bad answer to %1%: %2%", method, std::strerror(-r));
    return "";
  }
  return path;
}

}  // namespace

bool running_as_console_user(const std::string& bus_address) {
  bus_handle bus = open_bus(bus_address);
  if (!bus) return false;

  std::string why;
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  std::string path = session_path(bus.get(), "GetSessionByPID", "u", pid, why);
  // A process outside the session's processes (a user service, say) still
  // carries the session's id from its start.
  const char* session_id = std::getenv("XDG_SESSION_ID");
  if (path.empty() && session_id && *session_id)
    path = session_path(bus.get(), "GetSession", "s", session_id, why);
  if (path.empty()) {
    cannot_tell(why);
    return false;
  }

  bus_error error;
  int active = 0;
  int r = sd_bus_get_property_trivial(bus.get(), kLogind, path.c_str(), kSession, "Active", &error.error, 'b',
                                      &active);
  if (r < 0) {
    cannot_tell(vopa::format("cannot read Active of %1%: %2%", path, error.text(r)));
    return false;
  }
  sd_bus_message* reply = nullptr;
  r = sd_bus_get_property(bus.get(), kLogind, path.c_str(), kSession, "Seat", &error.error, &reply, "(so)");
  message_handle held(reply);
  const char* seat = nullptr;
  const char* seat_path = nullptr;
  if (r >= 0) r = sd_bus_message_read(reply, "(so)", &seat, &seat_path);
  if (r < 0) {
    cannot_tell(vopa::format("cannot read Seat of %1%: %2%", path, error.text(r)));
    return false;
  }
  return active && seat && std::strcmp(seat, kConsoleSeat) == 0;
}

}  // namespace x11
