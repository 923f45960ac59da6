#pragma once

#include <string>

#include "netbuf/netbuf.h"
#include "runtime/refc_obj.h"
#include "http/http_header.h"
#include "net/netmt_packet_handled.h"
#include "net/netmt_queue.h"

namespace vopa {

// Drives one HTTP request-response exchange of a tunnel over a connection
// that may pass through a web proxy: writes the request, reads the response
// head, answers a proxy's 407 with Digest, Basic or NTLM, skips bodies it does
// not want and finally hands over the bytes that followed the accepted
// response. It never touches a socket: its owner feeds it received bytes,
// sends what it writes to `out` and acts on the result code.
//
// Credentials go only to a configured proxy: when the connection goes
// straight to the server (via_proxy false), a 407 fails the exchange. One
// attempt asks for credentials at most max_credential_rounds times, so a
// provider that keeps handing back refused credentials cannot loop.
class httpt_auth_engine {
 public:
  // Source of proxy credentials. `rejected` is true when the credentials
  // given before were refused; `proxy` is the proxy's host, colon and port.
  class i_httpt_password : public virtual refc_obj_class {
   public:
    ~i_httpt_password() override = default;
    virtual void get_credentials(bool rejected, const std::string& proxy, std::string& user,
                                 std::string& password) = 0;
  };

  // Result codes of received().
  enum : long {
    result_continue = 0,      // send out (when not empty), wait for more data
    result_reset = 1,         // connection_was_reset, reconnect, received with no data
    result_new_attempt = 2,   // reconnect with a successor built from this one
    result_accepted = 3,      // send out, then flush_received: the tunnel is up
    result_need_credentials = 4,
    result_failed = 5,
    result_rejected = 6,      // credentials refused: ask again as a retry
  };

  static constexpr int max_credential_rounds = 3;

  // With a predecessor, carries on its knowledge that the proxy wants
  // authentication, its count of credential rounds and, for the same host
  // and port, its credentials. A POST needs a predecessor (it is never the
  // first request of a tunnel).
  httpt_auth_engine(const riro::http& request, const std::string& host, int port,
                    const httpt_auth_engine* predecessor, bool via_proxy);

  long received(netbuf& data, netmt_packet_handled& handled, netbuf& out);
  void set_credentials(const std::string& host_port, const std::string& user,
                       const std::string& password);
  void connection_was_reset();
  void flush_received(netbuf& data, netmt_packet_handled& handled);

  const riro::http& get_request() const { return request; }
  const riro::http& get_response() const { return response; }
  const std::string& get_host_port() const { return host_port; }
  bool get_auth_required() const { return auth_required; }

 private:
  enum step_outcome { keep_going, stop };
  step_outcome step(long& code, netbuf& out);
  step_outcome send_request(netbuf& out);
  step_outcome read_response_head(long& code);
  step_outcome decide_on_status(long& code);
  step_outcome skip_body();
  step_outcome after_credentials_written();
  step_outcome answer_challenge(long& code);
  step_outcome ask_for_credentials(long asked_code, long& code);
  void finish(long outcome);
  bool take_front(netbuf& data, netmt_packet_handled& handled);
  void put_front(netbuf& data, netmt_packet_handled& handled);
  void split_ntlm_user();

  int state = 0;
  refc_obj<i_netmt_queue> queue;
  riro::http request;
  riro::http response;
  bool is_post = false;
  std::string post_length;
  bool auth_required = false;
  bool scheme_tried = false;
  int ntlm_phase = 0;
  std::string ntlm_domain, ntlm_user;
  std::string host_port;
  std::string user, password;
  bool has_credentials = false;
  long result = 0;
  long long body_done = 0;
  bool via_proxy = false;
  int credential_rounds = 0;
};

}  // namespace vopa
