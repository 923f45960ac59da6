#pragma once

// A transport handle (handle/autotransport.h); opaque here.
struct autotransport;

namespace vopa {

using autotransport_handle = ::autotransport;

// The automatic transport's handle operations, as the relay transport
// selection exports them, gathered in one table so that the error-report
// upload can be driven by the real transport or by a stand-in.
//
// Callbacks of a connection run on the multiplexer's thread with the big
// lock held, each with the `user` given to autotransport_connect first. Once
// autotransport_delete has returned, no callback of the handle runs or is
// still running. A buffer is the raw implementation pointer of a netbuf
// (netbuf::get_ptr), valid for the call; whoever passes one keeps it.
struct autotransport_api {
  using received_fn = void (*)(void* user, long long channel, void* packet);
  using broken_fn = void (*)(void* user);  // nothing of the connection follows
  using queue_empty_fn = void (*)(void* user);
  using channel_closed_fn = void (*)(void* user, long long channel);
  using channel_error_fn = void (*)(void* user, long long channel, const char* text);
  using pong_fn = void (*)(void* user, void* payload);
  using report_fn = void (*)(void* user, const char* line);

  // A handle with no options and no connection; freed with autotransport_delete.
  autotransport_handle* (*autotransport_new)();
  // Disconnects and frees the handle.
  void (*autotransport_delete)(autotransport_handle* handle);
  // Each line the transport reports about its connection attempts goes to report.
  void (*autotransport_set_report)(autotransport_handle* handle, report_fn report, void* user);
  // Non-zero: the option "noreadopt" is "1", so the options remembered from
  // earlier runs are not read; zero removes it.
  void (*autotransport_set_no_read_options)(autotransport_handle* handle, int on);
  // Stores each "name=value" pair of the '&'-joined text as an option.
  void (*autotransport_set_raw_parameters)(autotransport_handle* handle, const char* text,
                                           int length);
  // The relay address that the next connect tries.
  void (*autotransport_set_target)(autotransport_handle* handle, const char* address);
  // Drops the connection, if any; never fails.
  void (*autotransport_disconnect)(autotransport_handle* handle);
  // Tries the transport methods and blocks until connected (non-zero) or
  // failed (0) within the time-out.
  int (*autotransport_connect)(autotransport_handle* handle, int timeout_seconds, void* user,
                               received_fn received, broken_fn broken, queue_empty_fn queue_empty,
                               channel_closed_fn channel_closed, channel_error_fn channel_error,
                               pong_fn pong);
  // Opens a channel with TLS to the named relay service; returns its id.
  long long (*autotransport_open_channel_ssl)(autotransport_handle* handle, const char* service);
  // Queues the packet on the channel; 0 when there is no connection or it failed.
  int (*autotransport_send)(autotransport_handle* handle, long long channel, void* packet);
  // Sends a multiplexer ping (empty payload when null); 0 without a connection.
  // The answer comes as the pong callback.
  int (*autotransport_ping)(autotransport_handle* handle, void* payload);
  // When the connection last received data (milliseconds of
  // vopa::relative_time); 0 without a connection.
  long long (*autotransport_last_received)(autotransport_handle* handle);
};

// Makes api the automatic transport of the process (the relay transport
// selection installs its own at start-up); null removes it. The table must
// stay valid while installed.
void install_autotransport_api(const autotransport_api* api);

// The installed table, or null when none is.
const autotransport_api* installed_autotransport_api();

}  // namespace vopa
