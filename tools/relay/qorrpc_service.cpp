/*
 * Control calls arrive as a byte stream that is cut into messages, answered one by one and written
 * back in the configured manner. The service attaches its connection to the shared sessions when
 * it is made and detaches it when destroyed, so calls in between act on that connection's state.
 * For each call the order is: work out the reply, raise the event, send the reply, then end the
 * session if the call asked for it. An unreadable message fails the channel for good.
 */
#include "tools/relay/qorrpc_service.h"

#include <string>

#include "base/exception.h"
#include "tools/relay/control_calls.h"
#include "tools/relay/length_line_reader.h"
#include "tools/relay/relay_sessions.h"
#include "tools/relay/server_calls.h"
#include "tools/relay/session_ends.h"

namespace standin {
namespace {

class qorrpc_service final : public mux_service {
 public:
  qorrpc_service(qorrpc_answer answer, relay_sessions& sessions, qorrpc_links links,
                 mux_service_context context)
      : m_answer(answer), m_sessions(sessions), m_links(links), m_context(std::move(context)) {
    // Passes the member, since the parameter has already been moved from.
    m_sessions.attach(m_context);
  }
  ~qorrpc_service() override { m_sessions.detach(m_context.connection); }

  void opened(const std::shared_ptr<mux_channel>& channel) override {
    if (m_links.calls) m_links.calls->opened(m_context.connection, channel);
  }

  void received(mux_channel& channel, std::string_view bytes) override {
    // After a framing error there is no telling where the next packet starts, so later bytes are
    // dropped.
    if (m_broken) return;
    // A frame may hold part of a packet or several. The reader keeps an incomplete rest for the
    // next frame, and the loop handles every packet that is complete.
    m_reader.append(bytes);
    try {
      while (std::optional<std::string> message = m_reader.next()) handle(channel, *message);
    } catch (const vopa::exception& e) {
      m_broken = true;
      channel.fail(e.description());
    }
  }

 private:
  void handle(mux_channel& channel, const std::string& message) {
    const std::size_t feed = message.find('\n');
    const std::string line = message.substr(0, feed);
    // A message without a line feed is all call line, with an empty payload.
    const std::string payload = feed == std::string::npos ? "" : message.substr(feed + 1);
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) throw vopa::exception::function("qorrpc_service");
    // For the line " 41 x" start is 1 and the next space is at 3, so the word is the two
    // characters "41". With no further space the length is huge and substr stops at the end of the
    // line.
    const std::string word = line.substr(start, line.find(' ', start) - start);
    if (word == "result") return;
    const control_reply reply =
        answer_control_call(payload, m_sessions, m_context, m_links.hooks, m_links.results,
                            m_links.catalogue);
    if (m_context.events) {
      // Read after the call has been carried out, so a call that changes the role is reported with
      // the new one.
      const std::optional<session_role> role = m_sessions.role_of(m_context.connection);
      m_context.events("rpc", {{"no", reply.number}, {"role", role ? role_name(*role) : "none"}});
    }
    if (reply.payload) send(channel, length_line_packet("result " + word + "\n" + *reply.payload));
    // Must follow the send, or the session would end before the client has its reply.
    if (reply.ends_session && m_links.ends) m_links.ends->close(m_context);
  }

  void send(mux_channel& channel, const std::string& packet) {
    switch (m_answer) {
      case qorrpc_answer::plain:
        channel.send(packet);
        return;
      case qorrpc_answer::ok_line:
        channel.send("OK\n" + packet);
        return;
      case qorrpc_answer::split_length: {
        // For a packet starting "12\n" the feed is at 2, so the cut is 1: the first frame is "1"
        // and the second starts "2\n".
        const std::size_t cut = (packet.find('\n') + 1) / 2;
        channel.send(packet.substr(0, cut));
        channel.send(packet.substr(cut));
        return;
      }
      case qorrpc_answer::negative_length:
        channel.send("-1\n");
        return;
      case qorrpc_answer::no_line_feed:
        channel.send(std::string(21, '1'));
        return;
    }
  }

  const qorrpc_answer m_answer;
  relay_sessions& m_sessions;
  const qorrpc_links m_links;
  const mux_service_context m_context;
  length_line_reader m_reader;
  bool m_broken = false;
};

}  // namespace

void add_qorrpc_service(mux_service_table& services, relay_sessions& sessions,
                        qorrpc_answer answer, qorrpc_links links) {
  // The sessions are captured by reference and shared by all connections; the answer mode and
  // links are copied into the factory.
  services["QORRPC"] = [answer, &sessions, links](const mux_service_context& context) {
    return std::make_unique<qorrpc_service>(answer, sessions, links, context);
  };
}

void add_qorrpc_service(mux_service_table& services, qorrpc_answer answer) {
  auto sessions = std::make_shared<relay_sessions>();
  // The factory owns a share of the sessions, which keeps them alive for as long as the table
  // entry exists. The services themselves hold only a reference.
  services["QORRPC"] = [answer, sessions](const mux_service_context& context) {
    return std::make_unique<qorrpc_service>(answer, *sessions, qorrpc_links{}, context);
  };
}

}  // namespace standin
