/*
 * Named messages are passed between relay code and clients through one store shared by all
 * connections and guarded by one mutex. Each channel's service decodes a frame, hands it to the
 * intake, appends it to the store and wakes those waiting for a number of messages. In the other
 * direction, a push finds the connection's channel and sends an encoded message on it. The hub has
 * to outlive the services, since they hold a reference to it.
 */
#include "tools/relay/qormsg_hub.h"

#include "base/exception.h"
#include "packet/packet.h"
#include "tools/relay/results_intake.h"

namespace standin {

class qormsg_hub::service final : public mux_service {
 public:
  service(qormsg_hub& hub, results_intake* results, mux_service_context context)
      : m_hub(hub), m_results(results), m_context(std::move(context)) {}

  void opened(const std::shared_ptr<mux_channel>& channel) override {
    std::lock_guard<std::mutex> hold(m_hub.m_mutex);
    // A newer channel of the same connection replaces the older one as the target of push. The map
    // holds it weakly, so it does not keep a closed channel alive.
    m_hub.m_channels[m_context.connection] = channel;
  }
  void received(mux_channel& channel, std::string_view bytes) override {
    message got;
    try {
      got = decode(std::string(bytes));
    } catch (const vopa::exception& e) {
      channel.fail(e.description());
      return;
    }
    // The bytes do not say who sent them, so decode leaves 0 here and the service fills in its own
    // connection.
    got.connection = m_context.connection;
    got.size = got.arguments.size();
    // The intake gets the full arguments, so this has to come before they are cleared below.
    if (m_results) m_results->take(m_context, got.name, got.arguments);
    std::vector<std::pair<std::string, std::string>> fields = {{"name", got.name},
                                                               {"size", std::to_string(got.size)}};
    {
      std::lock_guard<std::mutex> hold(m_hub.m_mutex);
      if (got.name == "rec" || got.name == "chat_live") {
        got.arguments.clear();
        // The first message creates a tally of zeros. Two "rec" messages of 100 and 50 bytes
        // report count 1, total 100 and then count 2, total 150.
        tally& sum = m_hub.m_kept[{got.connection, got.name}];
        ++sum.count;
        sum.bytes += got.size;
        fields.emplace_back("count", std::to_string(sum.count));
        fields.emplace_back("total", std::to_string(sum.bytes));
      }
      // The message is moved away here, so the event's fields are gathered before this line.
      m_hub.m_messages.push_back(std::move(got));
      m_hub.m_changed.notify_all();
    }
    // Raised after the lock is released, so a handler may call back into the hub without blocking
    // on its mutex.
    if (m_context.events) m_context.events("message", std::move(fields));
  }

 private:
  qormsg_hub& m_hub;
  results_intake* const m_results;
  const mux_service_context m_context;
};

void qormsg_hub::add_to(mux_service_table& services, results_intake* results) {
  services["QORMSG"] = [this, results](const mux_service_context& context) {
    return std::make_unique<service>(*this, results, context);
  };
}

std::string qormsg_hub::encode(const std::string& name, const std::string& arguments) {
  std::string bytes = arguments;
  vopa::vopa_packet<std::string>::push(bytes, name);
  vopa::vopa_packet<int>::push(bytes, 0);
  return bytes;
}

qormsg_hub::message qormsg_hub::decode(std::string bytes) {
  message got{0, "", "", 0};
  int reserved = 0;
  // Popped in the reverse of encode's order. What is left in front of the name is the arguments,
  // byte for byte as they were pushed.
  vopa::vopa_packet<int>::pop(bytes, reserved);
  vopa::vopa_packet<std::string>::pop(bytes, got.name);
  got.arguments = std::move(bytes);
  got.size = got.arguments.size();
  return got;
}

bool qormsg_hub::push(int connection, const std::string& name, const std::string& arguments) {
  std::shared_ptr<mux_channel> channel;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    const auto found = m_channels.find(connection);
    if (found != m_channels.end()) channel = found->second.lock();
  }
  // The lock covers only the lookup. The shared pointer taken there keeps the channel alive while
  // sending without the mutex.
  if (!channel) return false;
  channel->send(encode(name, arguments));
  return true;
}

std::vector<qormsg_hub::message> qormsg_hub::wait_for(std::size_t count,
                                                      std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(m_mutex);
  // The count covers all messages since the hub was made, as none are removed: after two earlier
  // ones, waiting for 3 needs just one more. On a timeout the shorter list is returned.
  m_changed.wait_for(hold, limit, [&] { return m_messages.size() >= count; });
  return m_messages;
}

qormsg_hub::tally qormsg_hub::kept(int connection, const std::string& name) const {
  std::lock_guard<std::mutex> hold(m_mutex);
  const auto found = m_kept.find({connection, name});
  // Looked up with find, so asking about an unknown pair gives zeros and adds no entry.
  return found == m_kept.end() ? tally{} : found->second;
}

}  // namespace standin
