#pragma once

#include <map>
#include <string>

// A transport handle (handle/autotransport.h); opaque here.
struct autotransport;

namespace vopa::webapi2 {

// The transport handle's functions that a web API client calls, as one
// table, so that tests can drive a client over a fake connection. Each entry
// has the meaning of the handle function of the same name.
struct transport_api {
  using received_fn = void (*)(void* user, long long channel, void* buffer);
  using broken_fn = void (*)(void* user);
  using queue_empty_fn = void (*)(void* user);
  using channel_closed_fn = void (*)(void* user, long long channel);
  using channel_error_fn = void (*)(void* user, long long channel, const char* text);
  using pong_fn = void (*)(void* user, void* buffer);

  autotransport* (*autotransport_new)();
  void (*autotransport_delete)(autotransport* handle);
  void (*autotransport_enable_reconnect_queue)(autotransport* handle);
  void (*autotransport_fill_from_options)(autotransport* handle,
                                          const std::map<std::string, std::string>& options);
  void (*autotransport_set_georeconnect)(autotransport* handle, int on);
  void (*autotransport_set_servicereconnect)(autotransport* handle, const char* service);
  void (*autotransport_set_capture_reproduce)(autotransport* handle, int on);
  int (*autotransport_connect)(autotransport* handle, int timeout_seconds, void* user,
                               received_fn received, broken_fn broken, queue_empty_fn queue_empty,
                               channel_closed_fn channel_closed, channel_error_fn channel_error,
                               pong_fn pong);
  long long (*autotransport_open_channel_ssl)(autotransport* handle, const char* service);
  int (*autotransport_get_connect_options)(autotransport* handle, const char** text, int* length);
  int (*autotransport_send)(autotransport* handle, long long channel, void* buffer);
  void (*autotransport_disconnect)(autotransport* handle);
};

// The real transport handle's functions.
const transport_api& handle_transport_api();

// The table that clients made from now on use (each client keeps the one it
// was made with); null puts the real one back. The table must stay valid
// while clients made with it live.
void install_transport_api(const transport_api* api);
const transport_api& installed_transport_api();

}  // namespace vopa::webapi2
