/*
 * Runs a chat session between three parties: the program that hosts it, the peer's socket and the
 * list of lines. Program lines arrive through callback and peer lines through the sink's received;
 * both are unpacked into a string map and end in add_line, which stores, logs and perhaps sends
 * them. Construction registers the callback, init asks for the socket, create_socket supplies the
 * transport, and shutdown gives up both. One mutex guards the program, the transport and the
 * lines, and is released before calls go out to the program or the transport.
 */
#include "chat/chat_session.h"

#include <string>
#include <utility>

#include "base/exception.h"
#include "base/fmt.h"
#include "host_hooks/host_hooks.h"
#include "log/errlog.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_netbuf.h"
#include "runtime/atomic.h"
#include "runtime/notify_sink.h"

namespace qor_tesna::plugin_v4 {

namespace {

const char* const chat_area = "chat";
const std::string append_name = "chat.append";

vopa::atomic g_chat_common_count{0};
vopa::atomic g_chat_socket_count{0};
vopa::atomic g_chat_session_count{0};
vopa::atomic g_chat_options_count{0};

// The receive end of the chat's socket.
class chat_sink final : public plugin_abi::self_counted<plugin_abi::socket_sink> {
 public:
  explicit chat_sink(chat_session* chat) : m_chat(chat) { g_chat_socket_count.fetch_add(1); }
  ~chat_sink() override { g_chat_socket_count.fetch_sub(1); }

  std::int32_t version() override { return interface_version; }
  std::int32_t closed() override {
    // The chat hears of the closing before the sink lets go of it, since its transport reference
    // must be dropped too. Lines that arrive after this are ignored.
    if (m_chat) m_chat.get()->socket_closed();
    m_chat.reset();
    return 0;
  }
  std::int32_t connected() override { return 0; }
  std::int32_t reserved_5() override { return 0; }
  std::int32_t received(xapi_in<vopa::netbuf> data) override {
    vopa::notify_sink(chat_area, [&] {
      vopa::netbuf packet = data.get();
      chat_session::chat_line line;
      vopa::vopa_packet<chat_session::chat_line>::pop(packet, line);
      if (m_chat) m_chat.get()->peer_line(line);
    });
    return 0;
  }
  std::int32_t command(xapi_in<vopa::netbuf>) override { return 0; }

 private:
  vopa_abi::refc_obj<chat_session> m_chat;
};

plugin_abi::session_plugin_ifc* create_chat(plugin_abi::session_program_ifc* program) {
  try {
    // An exception from the constructor ends here and the caller gets null instead.
    return new chat_session(program);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

chat_session::chat_session(plugin_abi::session_program_ifc* program) : m_program(program) {
  g_chat_session_count.fetch_add(1);
  // The destructor does not undo this registration; shutdown does, with the same name and object.
  m_program->callback_manage(xapi_in<std::string>(&append_name), this, true);
}

chat_session::~chat_session() { g_chat_session_count.fetch_sub(1); }

std::int32_t chat_session::version() { return interface_version; }

std::int32_t chat_session::shutdown() {
  // Declared outside the locked block, so that these references are released after the mutex is: a
  // release may run foreign code.
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> program;
  vopa_abi::refc_obj<plugin_abi::socket_trans> trans;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    program = std::move(m_program);
    trans = std::move(m_trans);
  }
  if (program) program->callback_manage(xapi_in<std::string>(&append_name), this, false);
  return 0;
}

std::int32_t chat_session::init() {
  vopa_abi::refc_obj<plugin_abi::session_program_ifc> program;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    program = m_program;
  }
  // Called without the mutex, because create_socket takes it and would deadlock if the program
  // called it from in here. A failure is only logged: the chat then goes on locally.
  if (program && program->connect_socket("chat", chat_channel) != 0)
    vopa::errlog(chat_area).log(0, "no chat socket");
  return 0;
}

std::int32_t chat_session::set_remote_version(std::int32_t) { return 1; }

plugin_abi::socket_sink* chat_session::create_socket(plugin_abi::socket_trans* trans) {
  try {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_trans = vopa_abi::refc_obj<plugin_abi::socket_trans>(trans);
    return new chat_sink(this);
  } catch (...) {
    return nullptr;
  }
}

std::int32_t chat_session::start() { return 0; }

std::int32_t chat_session::callback(xapi_in<std::string>, xapi_in<vopa::netbuf> data) {
  vopa::notify_sink(chat_area, [&] {
    vopa::netbuf packet = data.get();
    chat_line line;
    vopa::vopa_packet<chat_line>::pop(packet, line);
    // Looked up, not indexed: the line goes on as it came, with no "send"
    // key added.
    const auto send = line.find("send");
    // A missing "send" means send, and only the exact text "false" holds the line back; "False" or
    // "0" would still go out.
    add_line(line, send == line.end() || send->second != "false");
  });
  return 0;
}

std::vector<chat_session::chat_line> chat_session::lines() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_lines;
}

// Passing false keeps a peer's line from echoing back, whatever its own "send" says.
void chat_session::peer_line(const chat_line& line) { add_line(line, false); }

void chat_session::socket_closed() {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_trans.reset();
}

void chat_session::add_line(const chat_line& line, bool send) {
  vopa_abi::refc_obj<plugin_abi::socket_trans> trans;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_lines.push_back(line);
    // Taking a reference under the lock keeps the transport usable below even if socket_closed
    // resets the member meanwhile.
    if (send) trans = m_trans;
  }
  const auto tag = line.find("tag");
  const auto text = line.find("text");
  // The text is the users' own: its size goes to the log, not its words.
  vopa::errlog(chat_area).log(0, vopa::format("chat line [%1%] %2% bytes",
                                              tag == line.end() ? "" : tag->second,
                                              text == line.end() ? 0 : text->second.size()));
  // Null covers both a line not meant for the peer and a chat without a socket. Such a line stays
  // in the list and is not queued for a later connection.
  if (!trans) return;
  vopa::netbuf packet;
  vopa::vopa_packet<chat_line>::push(packet, line);
  if (trans->send(xapi_in<vopa::netbuf>(&packet)) != 0) vopa::errlog(chat_area).log(0, "chat line not sent");
}

void register_chat_plugin() {
  plugin_abi::init_ifc* init = plugin_abi::g_init_ifc;
  // Without an init object nothing is registered, so it must be set before this call.
  if (!init) return;
  init->register_counter("chat_common_count", &g_chat_common_count);
  init->register_counter("chat_socket_count", &g_chat_socket_count);
  init->register_counter("chat_session_count", &g_chat_session_count);
  init->register_counter("chat_options_count", &g_chat_options_count);
  init->register_plugin("chat", &create_chat, nullptr);
}

}  // namespace qor_tesna::plugin_v4
