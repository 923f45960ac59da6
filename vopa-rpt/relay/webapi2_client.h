#pragma once

#include <atomic>
#include <list>
#include <map>
#include <string>

#include "json/element.h"
#include "netbuf/netbuf.h"
#include "relay/rpc_call.h"
#include "relay/webapi2.h"
#include "relay/webapi2_transport.h"
#include "runtime/executor.h"
#include "runtime/fut.h"
#include "runtime/queued_executor.h"
#include "runtime/rec_mutex.h"
#include "runtime/refc_obj.h"
#include "runtime/svar2.h"

namespace vopa::webapi2 {

// Milliseconds between two keep-alive echoes of clients made from now on;
// tests shorten it.
extern std::atomic<long long> x_keepalive_interval_ms;

}  // namespace vopa::webapi2

namespace vopa {

// The state of one web API connection: requests are built and queued under
// the mutex, sent from the caller's thread once the "WEBAPI2" channel is
// open, and their replies matched by the call table. The first call starts
// the connect step; a client makes one connection in its life and is
// finished (its sink taken out) when that connection ends. It never calls
// its sink or the transport handle with its mutex held.
//
// References are held by its owner, by every task posted to its executor, by
// the scheduled keep-alive and by the relay connection (from the connect
// until its broken event).
class webapi2_client : public refc_obj_class {
 public:
  // Copies the options and keeps the sink; logs "address: %1% product: %2%".
  // Nothing connects until the first call.
  webapi2_client(const std::map<std::string, std::string>& options,
                 refc_obj<webapi2::i_sink> sink);
  // finish("close"); pending calls fail with "clearing".
  ~webapi2_client() override;
  webapi2_client(const webapi2_client&) = delete;
  webapi2_client& operator=(const webapi2_client&) = delete;

  // Builds and queues one request (front: at the head of the send queue, for
  // the echoes), then flushes. Throws the function exception "call_int" on a
  // finished client, queueing nothing.
  fut<qorjson::element> call_int(const std::string& method, const qorjson::element& params,
                                 bool front);
  // Replaces the session parameters; they go with the next request.
  void set_session_params(const std::map<std::string, std::string>& params);
  // The "hs" session parameter, "" when absent.
  std::string get_session_token();
  // Finishes with "stop" and posts the teardown (do_stop).
  void stop();

  // The log area, "webapi2 " and the client's number.
  const std::string& log_area() const { return m_log_area; }

 private:
  friend struct webapi2_client_test_access;

  // A framed request waiting for the channel, with its call id so that a
  // send that fails can fail its call.
  struct queued_request {
    netbuf framed;
    unsigned long long id;
  };

  // ---- Requests and replies (webapi2_client.cpp) ----

  // Not started: marks the channel connecting and posts the connect step;
  // connecting: nothing; open: sends the whole queue in order from this
  // thread. A send that fails, or a queue taken while there is no transport,
  // fails those calls with "broken".
  void flush();
  // The continuation of one call, run where its reply future completes:
  // logs, decodes the reply, applies the token rules and tells the sink of a
  // changed token; returns the result or throws the call's failure. It holds
  // no reference: a call completes only while its client lives (the last
  // ones in the destructor).
  static qorjson::element call_done(webapi2_client* self, const std::string& method,
                                    long long start_ms, const svar2<netbuf, exception>& outcome);
  // Takes the sink out and tells it on_closed(reason); nothing when already
  // finished. Sink failures are swallowed.
  void finish(const std::string& reason);
  // On the executor: bytes of the client's channel go to the receive buffer,
  // and every whole reply packet in it to the call table (a bad packet is
  // dropped and the loop goes on). A frame longer than
  // webapi2::max_reply_size ends the stream: the buffer is dropped, later
  // bytes are ignored and the connection is disconnected (its break then
  // ends the client as "broken").
  void on_received(long long channel, const netbuf& bytes);
  // Empties the transport field and deletes the handle, at once or, while
  // flushes are still sending on it, when the last of them is done.
  void release_transport();

  // ---- The connection (webapi2_connection.cpp) ----

  // The connect step, on the executor.
  void connect();
  // The keep-alive, every x_keepalive_interval_ms on the executor.
  void ping();
  // The teardown posted by stop().
  void do_stop();
  // The break of the connection, on the executor.
  void on_broken(const std::string& reason);
  // A closed or failed channel, on the executor: stops when it is ours.
  void on_channel_closed(long long channel);
  // The handle's callbacks, `user` being the client: each posts its work.
  static void received_cb(void* user, long long channel, void* buffer);
  static void broken_cb(void* user);
  static void queue_empty_cb(void* user);
  static void channel_closed_cb(void* user, long long channel);
  static void channel_error_cb(void* user, long long channel, const char* text);
  static void pong_cb(void* user, void* buffer);

  // ---- Fields; the mutex guards all but the executor and the constants ----

  rec_mutex m_mutex;
  refc_obj<webapi2::i_sink> m_sink;  // empty: finished
  autotransport* m_transport = nullptr;
  rpc_call m_calls{&m_mutex};
  netbuf m_receive;
  bool m_receive_refused = false;  // an oversized frame ended the stream
  std::list<queued_request> m_send_queue;
  bool m_send_params = false;
  std::map<std::string, std::string> m_session_params;
  std::map<std::string, std::string> m_options;  // cleared by the connect step
  long long m_channel = -1;  // -1 not started, 0 connecting, else the channel
  long long m_keepalive_id = -1;
  // Flushes sending on m_transport right now, and a handle released while
  // they were: the last of them deletes it.
  int m_sending = 0;
  autotransport* m_retired_transport = nullptr;

  // Set at construction.
  const webapi2::transport_api* m_api;
  long long m_keepalive_ms;
  bool m_noping;
  std::string m_log_area;
  queued_executor m_executor;
};

}  // namespace vopa
