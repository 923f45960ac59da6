/*
 * Two channel services meet here: one swallows whatever arrives, so that its channel can serve as
 * a send target, and the other reads commands and answers them. A command frame is popped field by
 * field from its end. A boot request loads the program from the folder, wraps it in signed parts
 * when asked, looks up the target channel through the context and streams the transfer there. A
 * translations request is answered on the channel it came in on. A decoding or signing exception
 * ends up in one catch, which fails the command channel and stops further handling.
 */
#include "tools/relay/programs_service.h"

#include <map>
#include <optional>
#include <set>

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "tools/relay/folder_files.h"
#include "tools/relay/program_signing.h"
#include "tools/relay/translations_service.h"
#include "tools/relay/packet_fields.h"

namespace standin {
namespace {

constexpr std::size_t piece_bytes = 16 * 1024;

// A reply on "PROGRAMS": its own fields, the transfer's id, the command.
std::string transfer_reply(std::string fields, const std::string& id, const std::string& command) {
  // Packets are read from the end, so the command has to be pushed last: the client pops it first,
  // then the id, and then knows which fields are left.
  push(fields, id);
  push(fields, command);
  return fields;
}

// What the client sends on its "PROGRAMS" channel is of no interest.
class programs_channel_service final : public mux_service {
 public:
  void received(mux_channel&, std::string_view) override {}
};

class programs_list_service final : public mux_service {
 public:
  programs_list_service(std::string folder, mux_service_context context, std::string signing_key)
      : m_folder(std::move(folder)), m_context(std::move(context)), m_signing_key(std::move(signing_key)) {}

  void received(mux_channel& channel, std::string_view bytes) override {
    // Frames can still arrive after the channel has failed. They are dropped here, so the channel
    // is failed only once.
    if (m_ended) return;
    std::string message(bytes);
    try {
      std::string command;
      // The pop also shortens the message, so the handler is given the arguments alone.
      vopa::vopa_packet<std::string>::pop(message, command);
      if (command == "start-boot")
        start_boot(channel, message);
      else if (command == "get-translations")
        get_translations(channel, message);
    } catch (const vopa::exception& e) {
      m_ended = true;
      channel.fail(e.description());
    }
  }

 private:
  void start_boot(mux_channel& channel, std::string& message) {
    std::map<std::string, std::string> query;
    long long programs_channel = 0;
    std::string resume_text, connect;
    unsigned long long resume_number = 0;
    // The pops run in the reverse of the order the client pushed in. All five come before any
    // reply, so a message that is cut short fails before a transfer has begun.
    vopa::vopa_packet<std::map<std::string, std::string>>::pop(message, query);
    vopa::vopa_packet<long long>::pop(message, programs_channel);
    vopa::vopa_packet<std::string>::pop(message, resume_text);
    vopa::vopa_packet<unsigned long long>::pop(message, resume_number);
    vopa::vopa_packet<std::string>::pop(message, connect);

    std::optional<std::string> program = read_servable_file(m_folder, "program");
    // The signed form needs a program, a key and the value "2". Without a key, or with another
    // value, the plain file goes out. A missing entry reads as an empty string and so counts as
    // not asked for.
    if (program && !m_signing_key.empty() && query["use_signed_format"] == "2") {
      std::set<std::string> md5s;
      std::string encoded = query["my_md5"];
      // The value is a packet of its own inside the query string. When it is absent the set stays
      // empty, and every chunk is sent as bytes.
      if (!encoded.empty()) vopa::vopa_packet<std::set<std::string>>::pop(encoded, md5s);
      program = signed_program(*program, md5s, m_signing_key);
    }
    // This comes before the channel lookup, so with no program the client gets "boot-none" even if
    // its channel number names nothing.
    if (!program) {
      event("start-boot", {{"result", "boot-none"}});
      std::string reply;
      push(reply, std::string("boot-none"));
      channel.send(reply);
      return;
    }
    // The shared pointer keeps the target channel alive until "done" is sent. A context without a
    // lookup function is treated like a channel that was not found.
    const std::shared_ptr<mux_channel> target =
        m_context.channel ? m_context.channel(programs_channel, "PROGRAMS") : nullptr;
    if (!target) {
      event("start-boot", {{"result", "no programs channel"}});
      m_ended = true;
      channel.fail("no PROGRAMS channel " + std::to_string(programs_channel));
      return;
    }
    // Counted only once program and target are both there, so refused requests use up no id and
    // the first transfer is "1".
    const std::string id = std::to_string(++m_transfers);
    event("start-boot", {{"result", "program"},
                         {"size", std::to_string(program->size())},
                         {"channel", std::to_string(programs_channel)}});
    std::string start;
    push(start, 0ull);
    push(start, std::string());
    // This is the length of what is really sent: for a signed program the signed form's, not the
    // file's. It equals the sum of the data pieces below.
    push(start, static_cast<unsigned long long>(program->size()));
    push(start, std::string("program"));
    target->send(transfer_reply(start, id, "start"));
    // The last piece is shortened by substr: 40000 bytes go out as 16384, 16384 and 7232.
    for (std::size_t at = 0; at < program->size(); at += piece_bytes) {
      std::string data;
      push(data, program->substr(at, piece_bytes));
      target->send(transfer_reply(data, id, "data"));
    }
    target->send(transfer_reply("", id, "done"));
  }

  void get_translations(mux_channel& channel, std::string& message) {
    // module, program, plugin and tver, then the client's seq
    std::string requested_seq;
    // Each pop overwrites the same string, so after the fifth it holds the seq, which the client
    // pushed first.
    for (int at = 0; at < 5; ++at) vopa::vopa_packet<std::string>::pop(message, requested_seq);
    std::string packet, seq;
    std::vector<std::pair<std::string, std::string>> fields;
    if (!read_translations(m_folder, packet, seq)) {
      fields = {{"result", "none"}};
    } else if (seq == requested_seq) {
      // The client already has this version, so the packet is emptied, but a reply is still sent:
      // the client gets an answer in all three cases.
      packet.clear();
      fields = {{"result", "current"}};
    } else {
      fields = {{"result", "sent"}, {"size", std::to_string(packet.size())}};
    }
    event("get-translations", std::move(fields));
    std::string reply;
    push(reply, packet);
    push(reply, std::string("translations"));
    channel.send(reply);
  }

  void event(const std::string& name, std::vector<std::pair<std::string, std::string>> fields) {
    if (m_context.events) m_context.events(name, std::move(fields));
  }

  const std::string m_folder;
  const mux_service_context m_context;
  const std::string m_signing_key;
  bool m_ended = false;
  unsigned long long m_transfers = 0;
};

}  // namespace

void add_programs_services(mux_service_table& services, const std::string& folder,
                           const std::string& signing_key_pem) {
  services["PROGRAMS"] = [](const mux_service_context&) {
    return std::make_unique<programs_channel_service>();
  };
  // Folder and key are captured by copy, because the table may call this factory long after the
  // caller's strings are gone.
  services["PROGRAMS_LIST"] = [folder, signing_key_pem](const mux_service_context& context) {
    return std::make_unique<programs_list_service>(folder, context, signing_key_pem);
  };
}

}  // namespace standin
