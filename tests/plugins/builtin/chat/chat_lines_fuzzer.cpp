// A chat line as the peer's chat socket delivers it: whatever the buffer
// holds, the chat takes it without failing; a buffer that ends in a string
// map adds exactly that map to the chat and one that does not adds nothing;
// a line from the peer is never sent back. The same bytes as the session's
// own "chat.append" line are sent to the peer unless "send" is "false", and
// what is sent reads back as the line itself, with nothing after it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "plugin_abi/refc_obj.h"
#include "plugin_abi/self_counted.h"
#include "plugin_abi/session_program_ifc.h"
#include "plugin_abi/socket_sink.h"
#include "plugin_abi/socket_trans.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_in_string_map.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_abi/xapi_out_string.h"
#include "plugin_abi/xapi_out_string_map.h"
#include "chat/chat_session.h"
#include "support/fuzz/fuzz_runtime.h"

namespace {

using chat_line = qor_tesna::plugin_v4::chat_session::chat_line;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// The peer's end of the chat socket: keeps what the chat sends.
class sent_lines final : public plugin_abi::self_counted<plugin_abi::socket_trans> {
 public:
  std::vector<vopa::netbuf> packets;

  std::int32_t version() override { return interface_version; }
  std::int32_t send(xapi_in<vopa::netbuf> data) override {
    packets.push_back(data.get());
    return 0;
  }
  std::int64_t unsent_bytes() override { return 0; }
};

// The session as the chat sees it: it takes the chat's registration and
// opens its socket; nothing else is asked of it.
class quiet_program final : public plugin_abi::self_counted<plugin_abi::session_program_ifc> {
 public:
  std::int32_t version() override { return interface_version; }
  plugin_abi::state_ifc* get_state(xapi_in<std::string>) override { return nullptr; }
  std::int32_t callback_manage(xapi_in<std::string>, plugin_abi::callback_ifc*, bool) override { return 0; }
  std::int32_t callback_invoke(xapi_in<std::string>, xapi_in<vopa::netbuf>) override { return 0; }
  std::int32_t connect_socket(const char*, std::int32_t) override { return 0; }
  std::int32_t reserved_7() override { return 0; }
  std::int32_t is_client() override { return 1; }
  std::int32_t is_desk() override { return 0; }
  std::int32_t reserved_10(xapi_out<std::string> text) override {
    text.clear();
    return 0;
  }
  std::int32_t send_session_data(xapi_in<vopa::netbuf>) override { return 0; }
  vopa_abi::image_frame_ifc* frame_alloc(xapi_in<std::string>, const vopa_abi::Size&,
                                         vopa_abi::input_event_ifc*) override {
    return nullptr;
  }
  std::int32_t file_select(xapi_in<string_map>, xapi_out<string_map>) override { return 0; }
  std::int32_t chat_line(xapi_in<string_map>) override { return 0; }
  std::int32_t set_activity(bool, bool, bool) override { return 0; }
  std::int32_t get_instance_path(xapi_out<std::string> path) override {
    path.assign("/instance");
    return 0;
  }
  std::int32_t connect_file_save(xapi_in<std::string>, xapi_out<std::string>) override { return 1; }
  std::int32_t connect_file_clear() override { return 0; }
  void socket_enable(const char*, std::int32_t) override {}
};

// The string map at the end of the bytes, read the way a line is read.
std::optional<chat_line> line_of(const vopa::netbuf& bytes) {
  vopa::netbuf packet = bytes;
  chat_line line;
  try {
    vopa::vopa_packet<chat_line>::pop(packet, line);
  } catch (...) {
    return std::nullopt;
  }
  return line;
}

// One chat with its socket open to a peer that keeps what it is sent.
struct open_chat {
  vopa_abi::refc_obj<quiet_program> program{new quiet_program};
  vopa_abi::refc_obj<qor_tesna::plugin_v4::chat_session> chat{
      new qor_tesna::plugin_v4::chat_session(program.get())};
  vopa_abi::refc_obj<sent_lines> peer{new sent_lines};
  vopa_abi::refc_obj<plugin_abi::socket_sink> sink{chat.get()->create_socket(peer.get())};

  ~open_chat() {
    if (sink) sink.get()->closed();
    chat.get()->shutdown();
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vopa::netbuf bytes =
      vopa::netbuf::from_string(std::string(reinterpret_cast<const char*>(data), size));
  const std::optional<chat_line> expected = line_of(bytes);

  {
    open_chat from_peer;
    require(static_cast<bool>(from_peer.sink));
    require(from_peer.sink.get()->received(xapi_in<vopa::netbuf>(&bytes)) == 0);
    const std::vector<chat_line> lines = from_peer.chat.get()->lines();
    require(lines.size() == (expected ? 1u : 0u));
    if (expected) require(lines.front() == *expected);
    require(from_peer.peer.get()->packets.empty());
  }

  {
    open_chat own;
    const std::string name = "chat.append";
    require(own.chat.get()->callback(xapi_in<std::string>(&name), xapi_in<vopa::netbuf>(&bytes)) == 0);
    const std::vector<chat_line> lines = own.chat.get()->lines();
    require(lines.size() == (expected ? 1u : 0u));
    if (!expected) return 0;
    require(lines.front() == *expected);
    const auto send = expected->find("send");
    const bool sent = send == expected->end() || send->second != "false";
    const std::vector<vopa::netbuf>& packets = own.peer.get()->packets;
    require(packets.size() == (sent ? 1u : 0u));
    if (!sent) return 0;
    vopa::netbuf echo = packets.front();
    chat_line again;
    vopa::vopa_packet<chat_line>::pop(echo, again);
    require(again == *expected && echo.empty());
  }
  return 0;
}
