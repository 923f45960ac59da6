/*
 * Answers a small request and reply API on mux channels. The service object holds the tokens, the
 * knobs and the delay timer; each channel has its own object with a packet buffer, the last
 * session token received and the replies held back. Incoming bytes are cut into packets, and each
 * one is decoded, matched to a method and reported as an event before its reply is held, delayed
 * or sent as the knobs ask. Channels share the tokens and knobs, which are read and changed under
 * the service's mutex.
 */
#include "tools/relay/webapi_service.h"

#include <algorithm>
#include <random>
#include <utility>

#include "base/exception.h"
#include "tools/relay/webapi_packet.h"

namespace standin {
namespace {

webapi_json error_result(const std::string& code) {
  return webapi_json::object(
      {{"result", webapi_json::object({{"errors", webapi_json::object({{"_", webapi_json::string(code)}})}})}});
}

webapi_json ok_with(webapi_json data) {
  return webapi_json::object({{"result", webapi_json::object({{"code", webapi_json::string("OK")}})},
                              {"data", std::move(data)}});
}

webapi_json server_error(const std::string& description) {
  return webapi_json::object({{"result", webapi_json::object({{"code", webapi_json::string("ERR")},
                                                              {"description", webapi_json::string(description)}})}});
}

// The sessions methods' answer and its event name ("data" or "error").
webapi_json sessions_answer(const webapi_sessions& table, const webapi_request& request,
                            std::string& answer) {
  if (request.method == "qortesna/session/list/1") {
    if (const std::optional<std::string> error = table.list_error()) {
      answer = "error";
      return server_error(*error);
    }
    std::vector<std::string> ids;
    std::vector<long long> sizes;
    table.list(ids, sizes);
    std::vector<webapi_json> id_items;
    for (std::string& id : ids) id_items.push_back(webapi_json::string(std::move(id)));
    std::vector<webapi_json> size_items;
    for (long long size : sizes) size_items.push_back(webapi_json::integer(size));
    answer = "data";
    return ok_with(webapi_json::object({{"databaseIds", webapi_json::array(std::move(id_items))},
                                        {"statusSizes", webapi_json::array(std::move(size_items))}}));
  }
  // Params that are not an object, or that lack a string databaseId, end in the same answer as an
  // unknown id.
  const std::map<std::string, std::string> params = webapi_string_params(request.params);
  const auto id = params.find("databaseId");
  // A row can exist only when the id was found, which is why id->second may be used further down.
  const std::optional<webapi_sessions::row> row =
      id != params.end() ? table.find(id->second) : std::nullopt;
  if (!row) {
    answer = "error";
    return server_error("no such session");
  }
  answer = "data";
  return ok_with(webapi_json::object({{"info", webapi_json::object({
      {"dbid", webapi_json::string(id->second)},
      {"status", webapi_json::string(webapi_sessions::status_name(row->status))},
      {"code", webapi_json::string(row->code)},
      {"createdOn", webapi_json::integer(row->created_on)},
  })}}));
}

bool is_sessions_method(const std::string& method) {
  return method == "qortesna/session/list/1" || method == "qortesna/session/info/1";
}

}  // namespace

// One opened "WEBAPI2" channel. The stream's serving thread calls it, one
// call at a time.
class webapi_service::channel_service final : public mux_service {
 public:
  channel_service(webapi_service& owner, mux_event_sink events)
      : m_owner(owner), m_events(std::move(events)) {}

  void opened(const std::shared_ptr<mux_channel>& channel) override { m_channel = channel; }

  void received(mux_channel& channel, std::string_view bytes) override {
    if (m_ended) return;
    m_reader.add(bytes);
    try {
      // One call may bring several packets or just part of one. The loop also stops when take ends
      // the channel.
      while (!m_ended) {
        std::optional<std::string> packet = m_reader.next();
        if (!packet) break;
        take(std::move(*packet));
      }
    } catch (const vopa::exception& e) {
      // After a bad length there is no telling where the next packet starts, so this channel reads
      // nothing more.
      m_ended = true;
      event("webapi-error", {{"message", e.description()}});
      channel.fail(e.description());
    }
  }

  // Gives up this object's share of the channel; a delayed reply holds its own share until it is
  // sent.
  void closed() override { m_channel.reset(); }

 private:
  void take(std::string packet) {
    webapi_request request;
    try {
      request = read_webapi_request(std::move(packet));
    } catch (const vopa::exception&) {
      // The framing is still intact, so only this packet is lost and the next one is read as
      // usual.
      event("webapi-error", {{"message", "a packet without a call id"}});
      return;
    }
    std::vector<std::pair<std::string, std::string>> fields = {
        {"method", request.method}, {"id", std::to_string(request.id)}};
    if (request.session) {
      const auto hs = request.session->find("hs");
      // A session map without "hs" clears the token, while a request without a map keeps the one
      // from before.
      m_hs = hs != request.session->end() ? hs->second : "";
      fields.emplace_back("session", "1");
      fields.emplace_back("hs", m_hs.empty() ? "0" : "1");
    }
    // One copy serves the whole request, so a change made by another thread cannot apply to half
    // of it.
    const webapi_knobs knobs = m_owner.knobs();
    // The answer names the outcome for the event. Where a branch leaves the reply empty, it also
    // selects the reply built below.
    std::string answer;
    std::string reply;
    // Tested before the methods, so a request that breaks the connection neither creates nor
    // removes a token.
    if (knobs.break_connection) {
      answer = "break";
    } else if (!request.complete) {
      answer = "failed";
    } else if (request.method == "utils/login/1") {
      answer = "data";
      reply = webapi_reply(reply_id(request.id, knobs),
                           webapi_json::object({{"data", webapi_json::object({{"sid", webapi_json::string(m_owner.new_token())}})}}));
    } else if (request.method == "utils/logout/1") {
      m_owner.invalidate(m_hs);
      answer = "result";
    } else if (request.method == "utils/echo/1") {
      answer = m_owner.token_valid(m_hs) ? "result" : "invalid-session";
    } else if (m_owner.m_sessions && is_sessions_method(request.method)) {
      reply = webapi_reply(reply_id(request.id, knobs),
                           sessions_answer(*m_owner.m_sessions, request, answer));
    } else {
      answer = "not-implemented";
    }
    // Any answer not handled by name becomes an error code: "invalid-session" is sent as
    // "/webapi/invalid-session".
    if (reply.empty() && answer != "break") {
      const std::uint64_t id = reply_id(request.id, knobs);
      if (answer == "failed")
        reply = webapi_failed_reply(id);
      else if (answer == "result")
        reply = webapi_reply(id, webapi_json::object({{"result", webapi_json::object()}}));
      else
        reply = webapi_reply(id, error_result("/webapi/" + answer));
    }
    // Applied after the method has run: an unanswered login still adds its token, and an
    // unanswered logout still removes one.
    if (knobs.no_reply && answer != "break") answer = "none";
    fields.emplace_back("answer", answer);
    event("webapi", std::move(fields));

    if (answer == "break") {
      m_ended = true;
      if (m_channel) m_channel->break_stream();
      return;
    }
    if (answer == "none") return;
    // Both copies form one held entry, so they stay together and count once towards the reorder
    // knob.
    if (knobs.reply_id == webapi_reply_id::duplicate) reply += reply;
    m_held.push_back(std::move(reply));
    // With reorder at 3, replies A and B wait here and C releases all three as C, B, A. If the
    // knob is lowered meanwhile, the next reply takes the waiting ones along.
    if (knobs.reorder > 1 && m_held.size() < static_cast<std::size_t>(knobs.reorder)) return;
    std::reverse(m_held.begin(), m_held.end());
    std::string out;
    for (std::string& each : m_held) out += each;
    m_held.clear();
    if (knobs.delay.count() > 0 && m_channel) {
      // The lambda owns the bytes and a share of the channel, so it depends on neither this call
      // nor this object. For a held batch the delay starts with the request that released it.
      m_owner.m_delays.after(knobs.delay, [channel = m_channel, out = std::move(out)] {
        channel->send(out);
      });
    } else if (m_channel) {
      m_channel->send(out);
    }
  }

  static std::uint64_t reply_id(std::uint64_t id, const webapi_knobs& knobs) {
    // Id 5 becomes 0x8000000000000005. An id that already has bit 63 set comes back unchanged.
    return knobs.reply_id == webapi_reply_id::unknown ? id | (1ull << 63) : id;
  }

  void event(const std::string& name, std::vector<std::pair<std::string, std::string>> fields) {
    if (m_events) m_events(name, std::move(fields));
  }

  webapi_service& m_owner;
  const mux_event_sink m_events;
  std::shared_ptr<mux_channel> m_channel;
  webapi_packet_reader m_reader;
  std::string m_hs;  // never logged
  std::vector<std::string> m_held;  // replies the reorder knob holds back
  bool m_ended = false;
};

void webapi_service::add_to(mux_service_table& services) {
  // The lambda and the channel objects refer to this service without owning it.
  services["WEBAPI2"] = [this](const mux_service_context& context) {
    return std::make_unique<channel_service>(*this, context.events);
  };
}

void webapi_service::set_knobs(const webapi_knobs& knobs) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_knobs = knobs;
}

// Returns a copy, so the caller can go on using it without the lock.
webapi_knobs webapi_service::knobs() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_knobs;
}

std::size_t webapi_service::valid_tokens() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_tokens.size();
}

std::string webapi_service::new_token() {
  static const char digits[] = "0123456789abcdef";
  std::random_device source;
  std::string token;
  // Each digit takes four random bits, 128 in all. The lock is taken only afterwards, for the
  // insert.
  for (int i = 0; i < 32; ++i) token += digits[source() & 15];
  std::lock_guard<std::mutex> hold(m_mutex);
  m_tokens.insert(token);
  return token;
}

bool webapi_service::token_valid(const std::string& token) const {
  std::lock_guard<std::mutex> hold(m_mutex);
  // A channel that has received no "hs" asks with an empty token, which is refused without a
  // lookup.
  return !token.empty() && m_tokens.count(token) != 0;
}

void webapi_service::invalidate(const std::string& token) {
  std::lock_guard<std::mutex> hold(m_mutex);
  // Erasing an unknown token does nothing, so a repeated logout is answered like the first.
  m_tokens.erase(token);
}

}  // namespace standin
