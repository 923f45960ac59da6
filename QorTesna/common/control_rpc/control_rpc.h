#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "control_rpc/session_grant.h"
#include "netbuf/netbuf.h"
#include "rpc/rpc_wrapper.h"
#include "runtime/object.h"

namespace vopa {
class rptSRMux;
}

namespace qor {

// The client side of the numbered control calls to the relay server, over
// the line RPC endpoint of the multiplexer's "QORRPC" service. A request is
// the call's arguments as one packet with the call number pushed last; a
// reply starts (read from its end) with a status word: 1 error, 2 done,
// 3 done with results. Stubs keep no state, so any thread may call any of
// them.
//
// Synchronous calls wait at most a per-client time-out, then fail with the
// endpoint's "wait" exception: call_timeout for every call but the two user
// interface queries (session transfer, mail template), which wait at most
// query_timeout, so a silent relay can neither block the connection
// executor nor a user interface thread for long.
//
// Failures: a server error is a control_rpc::exception with the server's
// code and text; a reply with an unexpected status word one with
// E_PROTOCOL; a short or malformed result the packet's vopa::exception; a
// broken endpoint its vopa::exception ("cleared" for a call in progress,
// "async_call" for a later one).
class control_rpc {
 public:
  // An error reply. Deliberately not a vopa::exception: code that handles
  // those does not mistake a server's refusal for a broken connection.
  class exception {
   public:
    exception(std::int32_t code, std::string text) : m_code(code), m_text(std::move(text)) {}
    std::int32_t code() const { return m_code; }
    // The server's text; empty when it sent none.
    const std::string& text() const { return m_text; }

   private:
    std::int32_t m_code;
    std::string m_text;
  };

  static constexpr std::int32_t E_PROTOCOL = 1;
  static constexpr std::int32_t E_ERROR = 2;
  static constexpr std::int32_t E_NOT_EXISTING = 4;
  static constexpr std::int32_t E_RESOLVE = 5;
  static constexpr std::int32_t E_NOT_ALLOWED = 6;
  static constexpr std::int32_t E_ALREADY = 7;
  static constexpr std::int32_t E_PASSWORD = 8;
  static constexpr std::int32_t E_WANT_TUNNEL = 9;
  static constexpr std::int32_t E_NO_H225 = 11;
  static constexpr std::int32_t E_UNAVAILABLE = 12;
  static constexpr std::int32_t E_NO_ADMIN = 13;
  static constexpr std::int32_t E_MUST_LOGIN = 14;
  static constexpr std::int32_t E_DISABLED = 15;
  static constexpr std::int32_t E_NO_SESSION = 16;
  static constexpr std::int32_t E_PAUSE_SESSION = 17;

  static constexpr long default_call_timeout = 30;
  static constexpr long default_query_timeout = 10;

  // An empty endpoint makes every call fail with the function exception
  // "get".
  explicit control_rpc(vopa::object<vopa::rpcWrapper> endpoint);
  // Disconnects the endpoint's transport, which closes "QORRPC".
  ~control_rpc();
  control_rpc(const control_rpc&) = delete;
  control_rpc& operator=(const control_rpc&) = delete;

  // Seconds; 0 fails a call unless its reply is already there.
  void set_timeouts(long call_seconds, long query_seconds);

  // The line RPC keep-alive; no reply.
  void ping();

  bool co_must_login();                               // 10
  void co_cversion(const std::string& peer_version);  // 16
  void co_language(const std::string& language);      // 18
  void co_graceful_exit();                            // 22
  void co_check_graceful();                           // 23
  void co_notification(const std::string& text);      // 24
  void co_my_configuration(unsigned short first, unsigned short second, bool http, bool https,
                           std::optional<unsigned short> leading = std::nullopt);  // 25
  std::vector<std::map<std::string, std::string>> co_get_plugins();                // 29
  void co_login_plaintext(const std::string& user, const std::string& password);   // 33
  void co_customization(const std::string& name);                                  // 38
  void co_login_web(const std::string& token);                                     // 39
  void co_close_session();                                                         // 41
  void co_network_interfaces(const std::vector<std::string>& addresses);           // 42
  void co_login_filters(const std::vector<std::string>& hardware_addresses);       // 43
  // The argument is sent only when not empty.
  void co_get_mail_template(std::string& subject, std::string& htmlbody, std::string& body,
                            const std::string& argument);                   // 44
  std::map<std::string, std::string> co_get_session_info();                 // 49
  void co_resume_session(const std::string& resume, session_grant& grant);  // 50
  // With both a session id and a key, asks by them (the code is not sent);
  // otherwise by the code. Returns the redirect address (empty: stay);
  // session_id, key and channel_sequence get the server's values.
  std::string co_resolve_session2(const std::string& code, std::string& session_id,
                                  std::string& key,
                                  unsigned long long& channel_sequence);  // 51
  // wanted -1 asks for the state, 0 or 1 changes it (-1 is not sent). An
  // empty result means the server refused.
  std::string co_session_transfer(bool flag, bool& state, int wanted);  // 54
  void co_continue2(unsigned long long channel_sequence, const std::string& desk_private_key,
                    const std::string& session_id);  // 55
  void co_create_session2(session_grant& grant);     // 56
  // Returns the redirect address (empty: stay).
  std::string co_i_am_client3(const std::string& session_id, const std::string& key);  // 57
  void co_features_root(const std::string& features);                                  // 58
  void co_features_unknown(const std::set<std::string>& features);                     // 59
  void co_send_rec_data_confirm();                                                     // 60

 private:
  // Reply checks shared by the stubs. void_exception accepts status 2,
  // val_exception status 3 (the results follow in the reply); both throw
  // for an error reply or any other status.
  static void void_exception(vopa::netbuf& reply);
  static void val_exception(vopa::netbuf& reply);
  // Pops the code and the optional text of an error reply and throws them.
  [[noreturn]] static void unpack_and_throw(vopa::netbuf& reply);
  // val_exception, then the nested packet that holds the results of most
  // calls.
  static vopa::netbuf results_of(vopa::netbuf& reply);

  vopa::netbuf call(vopa::netbuf request, long number, long timeout_seconds);
  void async(vopa::netbuf request, long number);

  vopa::object<vopa::rpcWrapper> m_endpoint;
  std::atomic<long> m_call_timeout{default_call_timeout};
  std::atomic<long> m_query_timeout{default_query_timeout};
};

// A client on the multiplexer's line RPC endpoint (empty before the
// multiplexer has started it).
vopa::object<control_rpc> get_control_rpc(vopa::object<vopa::rptSRMux> mux);

}  // namespace qor
