/*
 * Turns each control call into a packet, sends it over the line RPC endpoint and unpacks the
 * answer. A stub pushes its arguments and hands them to call, which waits for a reply, or to
 * async, which does not. Waiting stubs then check the status word, through void_exception when no
 * results are expected and through val_exception or results_of otherwise, before they pop a
 * result. Packets work last in, first out, so the order of pushes and pops in a stub is part of
 * the wire format and must match the server's.
 */
#include "control_rpc/control_rpc.h"

#include <utility>

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "runtime/notify_sink.h"
#include "vopa-conn-qortesna/rpt_srmux.h"

namespace qor {

namespace {

// A known status still fails when it does not fit the call: status 3 in reply to a call that
// expects no results ends in E_PROTOCOL.
constexpr long status_error = 1;
constexpr long status_done = 2;
constexpr long status_value = 3;

template <class T>
void push(vopa::netbuf& packet, const T& value) {
  vopa::vopa_packet<T>::push(packet, value);
}

template <class T>
T pop(vopa::netbuf& packet) {
  T value{};
  vopa::vopa_packet<T>::pop(packet, value);
  return value;
}

// The server number and database id that newer relays append to a granted
// session. Taken together or not at all: without them (or with a tail cut
// short) the caller's values stay.
void pop_optional_tail(vopa::netbuf& results, session_grant& grant) {
  // Both values go into locals first, so a tail with a server number but no readable database id
  // changes neither field.
  try {
    const int server = pop<int>(results);
    std::string database_id = pop<std::string>(results);
    grant.server = server;
    grant.database_id = std::move(database_id);
  } catch (const vopa::exception&) {
    return;  // an older relay: no tail
  }
}

// Shared by co_resume_session and co_create_session2, whose results have the same layout. The tail
// has to be tried last, because only what is left after the six fixed values shows whether the
// relay sent one.
void pop_grant(vopa::netbuf& results, session_grant& grant) {
  grant.desk_private_key = pop<std::string>(results);
  grant.grid = pop<std::string>(results);
  grant.key = pop<std::string>(results);
  grant.session_id = pop<std::string>(results);
  grant.code = pop<std::string>(results);
  grant.channel_sequence = pop<unsigned long long>(results);
  pop_optional_tail(results, grant);
}

}  // namespace

control_rpc::control_rpc(vopa::object<vopa::rpcWrapper> endpoint)
    : m_endpoint(std::move(endpoint)) {}

control_rpc::~control_rpc() {
  // A client built on an empty endpoint has no transport to ask for.
  if (!m_endpoint) return;
  vopa::notify_sink("control rpc", [&] {
    // Empty once the endpoint has broken: nothing left to close then.
    vopa::object<rptTransport> transport = m_endpoint->get_rptTransport();
    if (transport) transport->disconnect();
  });
}

// A stub reads its limit once, as it makes the call, so new values apply to later calls and not to
// one that is already waiting.
void control_rpc::set_timeouts(long call_seconds, long query_seconds) {
  m_call_timeout = call_seconds;
  m_query_timeout = query_seconds;
}

void control_rpc::ping() {
  vopa::access_object<vopa::rpcWrapper> endpoint(m_endpoint);
  endpoint->ping();
}

vopa::netbuf control_rpc::call(vopa::netbuf request, long number, long timeout_seconds) {
  // Pushed last, the number is the first value the receiver pops, so it can tell which call this
  // is before it reads the arguments.
  push(request, number);
  vopa::access_object<vopa::rpcWrapper> endpoint(m_endpoint);
  // The address is that of this call's own copy of the limit, so the members stay untouched by
  // whatever happens to it.
  return endpoint->call(request, &timeout_seconds);
}

// No status word is checked on this path, so a server error never reaches the caller. A stub whose
// outcome matters has to go through call instead.
void control_rpc::async(vopa::netbuf request, long number) {
  push(request, number);
  vopa::access_object<vopa::rpcWrapper> endpoint(m_endpoint);
  // The pending call goes at once: its reply is dropped when it comes.
  endpoint->async_call(request);
}

void control_rpc::unpack_and_throw(vopa::netbuf& reply) {
  const std::int32_t code = static_cast<std::int32_t>(pop<long>(reply));
  std::string text;
  // A bare code is a complete error reply. Without the size check, popping the absent text would
  // throw the packet's exception and lose the server's code.
  if (reply.size() > 0) text = pop<std::string>(reply);
  throw exception(code, std::move(text));
}

void control_rpc::void_exception(vopa::netbuf& reply) {
  const long status = pop<long>(reply);
  // unpack_and_throw does not return, so the next check sees only statuses other than error.
  if (status == status_error) unpack_and_throw(reply);
  if (status != status_done) throw exception(E_PROTOCOL, "");
}

void control_rpc::val_exception(vopa::netbuf& reply) {
  const long status = pop<long>(reply);
  if (status == status_error) unpack_and_throw(reply);
  if (status != status_value) throw exception(E_PROTOCOL, "");
}

vopa::netbuf control_rpc::results_of(vopa::netbuf& reply) {
  val_exception(reply);
  return pop<vopa::netbuf>(reply);
}

bool control_rpc::co_must_login() {
  vopa::netbuf reply = call(vopa::netbuf(), 10, m_call_timeout);
  // The flag lies directly in the reply, not in a nested packet, so results_of would not fit here;
  // co_get_plugins reads its list the same way.
  val_exception(reply);
  return pop<bool>(reply);
}

void control_rpc::co_cversion(const std::string& peer_version) {
  vopa::netbuf request;
  push(request, peer_version);
  async(std::move(request), 16);
}

void control_rpc::co_language(const std::string& language) {
  vopa::netbuf request;
  push(request, language);
  async(std::move(request), 18);
}

void control_rpc::co_graceful_exit() { async(vopa::netbuf(), 22); }

void control_rpc::co_check_graceful() { async(vopa::netbuf(), 23); }

void control_rpc::co_notification(const std::string& text) {
  vopa::netbuf request;
  push(request, text);
  async(std::move(request), 24);
}

void control_rpc::co_my_configuration(unsigned short first, unsigned short second, bool http,
                                      bool https, std::optional<unsigned short> leading) {
  vopa::netbuf request;
  // Pushed first, the optional value lies beneath the other four and is popped last, so those four
  // keep their places whether it is sent or not.
  if (leading) push(request, *leading);
  push(request, first);
  push(request, second);
  push(request, http);
  push(request, https);
  vopa::netbuf reply = call(std::move(request), 25, m_call_timeout);
  void_exception(reply);
}

std::vector<std::map<std::string, std::string>> control_rpc::co_get_plugins() {
  vopa::netbuf reply = call(vopa::netbuf(), 29, m_call_timeout);
  val_exception(reply);
  return pop<std::vector<std::map<std::string, std::string>>>(reply);
}

void control_rpc::co_login_plaintext(const std::string& user, const std::string& password) {
  vopa::netbuf request;
  push(request, user);
  push(request, password);
  // A refused login arrives as an error status and leaves as control_rpc::exception; a normal
  // return means the server answered "done".
  vopa::netbuf reply = call(std::move(request), 33, m_call_timeout);
  void_exception(reply);
}

void control_rpc::co_customization(const std::string& name) {
  vopa::netbuf request;
  push(request, name);
  async(std::move(request), 38);
}

void control_rpc::co_login_web(const std::string& token) {
  vopa::netbuf request;
  push(request, token);
  vopa::netbuf reply = call(std::move(request), 39, m_call_timeout);
  void_exception(reply);
}

void control_rpc::co_close_session() {
  vopa::netbuf reply = call(vopa::netbuf(), 41, m_call_timeout);
  void_exception(reply);
}

void control_rpc::co_network_interfaces(const std::vector<std::string>& addresses) {
  vopa::netbuf request;
  push(request, addresses);
  async(std::move(request), 42);
}

void control_rpc::co_login_filters(const std::vector<std::string>& hardware_addresses) {
  vopa::netbuf request;
  push(request, hardware_addresses);
  async(std::move(request), 43);
}

void control_rpc::co_get_mail_template(std::string& subject, std::string& htmlbody,
                                       std::string& body, const std::string& argument) {
  vopa::netbuf request;
  if (!argument.empty()) push(request, argument);
  vopa::netbuf reply = call(std::move(request), 44, m_query_timeout);
  vopa::netbuf results = results_of(reply);
  // All three or none: a short reply leaves the caller's texts alone.
  std::string popped_body = pop<std::string>(results);
  // The results come as body, HTML body, subject, which is not the order of the parameters.
  std::string popped_html = pop<std::string>(results);
  std::string popped_subject = pop<std::string>(results);
  body = std::move(popped_body);
  htmlbody = std::move(popped_html);
  subject = std::move(popped_subject);
}

std::map<std::string, std::string> control_rpc::co_get_session_info() {
  vopa::netbuf reply = call(vopa::netbuf(), 49, m_call_timeout);
  vopa::netbuf results = results_of(reply);
  return pop<std::map<std::string, std::string>>(results);
}

void control_rpc::co_resume_session(const std::string& resume, session_grant& grant) {
  vopa::netbuf request;
  push(request, resume);
  vopa::netbuf reply = call(std::move(request), 50, m_call_timeout);
  vopa::netbuf results = results_of(reply);
  pop_grant(results, grant);
}

std::string control_rpc::co_resolve_session2(const std::string& code, std::string& session_id,
                                             std::string& key,
                                             unsigned long long& channel_sequence) {
  // Three strings are sent in either case, so the layout stays fixed and the unused ones are
  // empty. With code "c", session id "s" and key "k" the request holds "", "s", "k"; with an empty
  // key it holds "c", "", "", and the session id is left out too.
  const bool by_session = !session_id.empty() && !key.empty();
  vopa::netbuf request;
  push(request, by_session ? std::string() : code);
  push(request, by_session ? session_id : std::string());
  push(request, by_session ? key : std::string());
  vopa::netbuf reply = call(std::move(request), 51, m_call_timeout);
  vopa::netbuf results = results_of(reply);
  std::string redirect = pop<std::string>(results);
  std::string new_key = pop<std::string>(results);
  std::string new_session_id = pop<std::string>(results);
  const unsigned long long new_sequence = pop<unsigned long long>(results);
  // Popped before the assignments below, so a reply that lacks even this value fails while the
  // caller's session_id, key and channel_sequence are still unchanged.
  pop<std::string>(results);  // sent by the server, not used here
  key = std::move(new_key);
  session_id = std::move(new_session_id);
  channel_sequence = new_sequence;
  return redirect;
}

std::string control_rpc::co_session_transfer(bool flag, bool& state, int wanted) {
  vopa::netbuf request;
  // With wanted 1 and flag true the request holds 1, true; with wanted -1 it holds just true. The
  // flag is on top in both cases, so the receiver can pop it first and then see whether a wanted
  // state is left.
  if (wanted != -1) push(request, wanted);
  push(request, flag);
  vopa::netbuf reply = call(std::move(request), 54, m_query_timeout);
  vopa::netbuf results = results_of(reply);
  std::string result = pop<std::string>(results);
  state = pop<bool>(results);
  return result;
}

void control_rpc::co_continue2(unsigned long long channel_sequence,
                               const std::string& desk_private_key, const std::string& session_id) {
  vopa::netbuf request;
  push(request, channel_sequence);
  push(request, desk_private_key);
  push(request, session_id);
  vopa::netbuf reply = call(std::move(request), 55, m_call_timeout);
  void_exception(reply);
}

void control_rpc::co_create_session2(session_grant& grant) {
  vopa::netbuf reply = call(vopa::netbuf(), 56, m_call_timeout);
  vopa::netbuf results = results_of(reply);
  pop_grant(results, grant);
}

std::string control_rpc::co_i_am_client3(const std::string& session_id, const std::string& key) {
  vopa::netbuf request;
  // The empty first string keeps the session id and key in second and third place, as in the
  // request of co_resolve_session2.
  push(request, std::string());
  push(request, session_id);
  push(request, key);
  vopa::netbuf reply = call(std::move(request), 57, m_call_timeout);
  vopa::netbuf results = results_of(reply);
  return pop<std::string>(results);
}

void control_rpc::co_features_root(const std::string& features) {
  vopa::netbuf request;
  push(request, features);
  async(std::move(request), 58);
}

void control_rpc::co_features_unknown(const std::set<std::string>& features) {
  vopa::netbuf request;
  push(request, features);
  async(std::move(request), 59);
}

void control_rpc::co_send_rec_data_confirm() { async(vopa::netbuf(), 60); }

vopa::object<control_rpc> get_control_rpc(vopa::object<vopa::rptSRMux> mux) {
  // The returned object owns the new client. Letting go of the last reference runs the destructor,
  // which disconnects the endpoint's transport, so keep it for as long as calls are to be made.
  return vopa::object<control_rpc>(new control_rpc(mux->rpc()));
}

}  // namespace qor
