/*
 * Serves resumable plug-in downloads by ticket and can alter an answer in a chosen way. A request
 * passes from service::received() through knob_of(), which picks the download_knob, to download(),
 * where plan_for() works out the bytes and the ending. The plan is then sent at once or handed to
 * a paced_transfer, which sends later shares from the timer's thread. Services refer to the
 * plugin_downloads that made them for catalogue, knobs and timer, so it has to outlive them; each
 * service keeps its own paced transfers by ticket.
 */
#include "tools/relay/plugins_service.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "packet/packet.h"
#include "tools/relay/folder_files.h"
#include "tools/relay/packet_fields.h"
#include "tools/relay/plugin_catalogue.h"
#include "tools/relay/relay_timer.h"

namespace standin {
namespace {

constexpr std::size_t piece_bytes = 16 * 1024;
constexpr std::chrono::milliseconds rate_tick{100};

using fields = std::vector<std::pair<std::string, std::string>>;

std::string piece(const std::string& ticket, std::string_view data) {
  std::string message;
  push(message, std::string(data));
  push(message, ticket);
  push(message, std::string("pkt"));
  return message;
}

std::string complete(const std::string& ticket) {
  std::string message;
  push(message, ticket);
  push(message, std::string("complete"));
  return message;
}

std::string error(const std::string& ticket, const std::string& text) {
  std::string message;
  push(message, text);
  push(message, ticket);
  push(message, std::string("error"));
  return message;
}

void send_pieces(mux_channel& channel, const std::string& ticket, std::string_view data) {
  for (std::size_t at = 0; at < data.size(); at += piece_bytes)
    channel.send(piece(ticket, data.substr(at, piece_bytes)));
}

// What one download sends: `data`, then "complete", or the channel's
// close, or nothing.
struct transfer_plan {
  enum class ending { complete, close, none };
  std::string data;
  ending end = ending::complete;
  std::size_t per_tick = 0;  // 0: all at once
};

// Applies the knob to the part of the file from `offset`, which must not be greater than the
// file's size, or substr throws. Positions in knob.at count from the start of the file, not from
// the offset.
transfer_plan plan_for(const std::string& file, std::size_t offset, const download_knob& knob) {
  transfer_plan plan;
  plan.data = file.substr(offset);
  switch (knob.what) {
    case download_knob::kind::overrun:
      plan.data.append(static_cast<std::size_t>(knob.bytes), '+');
      break;
    case download_knob::kind::short_complete:
      // The cut is capped at the data's length so that the subtraction cannot wrap: 100 bytes less
      // 30 leave 70, less 200 leave none. "complete" still follows.
      plan.data.resize(plan.data.size() - std::min<std::size_t>(knob.bytes, plan.data.size()));
      break;
    case download_knob::kind::break_at:
      // With `at` 5000 and an offset of 1000, at most 4000 bytes go out before the close. A
      // download resumed at 5000 or later is past the break and runs to "complete".
      if (offset < knob.at) {
        plan.data.resize(std::min<std::size_t>(plan.data.size(), knob.at - offset));
        plan.end = transfer_plan::ending::close;
      }
      break;
    case download_knob::kind::stall: {
      // An `at` of 0 stalls one piece after the offset, wherever the download starts. With `at`
      // 20000, offset 4000 sends up to 16000 bytes and offset 20000 none; the comparison keeps the
      // unsigned difference from wrapping.
      const unsigned long long until = knob.at == 0 ? offset + piece_bytes : knob.at;
      plan.data.resize(until > offset ? std::min<std::size_t>(plan.data.size(), until - offset) : 0);
      plan.end = transfer_plan::ending::none;
      break;
    }
    case download_knob::kind::flip:
      // All bits of one byte are inverted and the length stays the same: `at` 10 with offset 4
      // changes data[6]. A byte outside the part being sent is left alone.
      if (knob.at >= offset && knob.at < file.size())
        plan.data[static_cast<std::size_t>(knob.at - offset)] ^= '\xff';
      break;
    case download_knob::kind::rate:
      plan.per_tick = static_cast<std::size_t>(knob.bytes);
      break;
    case download_knob::kind::plain:
    case download_knob::kind::error:
    case download_knob::kind::stale_after_cancel:
      break;
  }
  return plan;
}

// A download sent at a rate: a share now, the next ones from the timer's
// thread, until it is all out, cancelled, or the stream has ended.
class paced_transfer : public std::enable_shared_from_this<paced_transfer> {
 public:
  paced_transfer(std::shared_ptr<mux_channel> channel, std::string ticket, std::string data,
                 std::size_t per_tick, relay_timer& timer, mux_event_sink events)
      : m_channel(std::move(channel)),
        m_ticket(std::move(ticket)),
        m_data(std::move(data)),
        m_per_tick(per_tick),
        m_timer(timer),
        m_events(std::move(events)) {}

  void step() {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_stopped) return;
    // At 20000 a step, 50000 bytes go out as 20000, 20000 and 10000.
    const std::size_t share = std::min(m_per_tick, m_data.size() - m_sent);
    send_pieces(*m_channel, m_ticket, std::string_view(m_data).substr(m_sent, share));
    m_sent += share;
    // Checked after the share is sent, so "complete" goes out in the same step as the last bytes,
    // and empty data completes in the first step.
    if (m_sent == m_data.size()) {
      m_stopped = true;
      m_channel->send(complete(m_ticket));
      if (m_events)
        m_events("download-complete", {{"ticket", m_ticket}, {"bytes", std::to_string(m_sent)}});
      return;
    }
    // The timer holds only a weak pointer, so a waiting tick does not keep a dropped transfer
    // alive; the lock gives a strong one for the length of the step.
    m_timer.after(rate_tick, [weak = weak_from_this()] {
      if (const std::shared_ptr<paced_transfer> self = weak.lock()) self->step();
    });
  }

  // Nothing more goes out, nor is told, once this returns.
  void stop() {
    // step() holds the same mutex while it sends, so this waits for a running share to finish.
    std::lock_guard<std::mutex> hold(m_mutex);
    m_stopped = true;
  }

 private:
  std::mutex m_mutex;  // one share at a time; guards what follows
  bool m_stopped = false;
  std::size_t m_sent = 0;
  const std::shared_ptr<mux_channel> m_channel;
  const std::string m_ticket;
  const std::string m_data;
  const std::size_t m_per_tick;
  relay_timer& m_timer;
  const mux_event_sink m_events;
};

}  // namespace

// Holds at most one paced transfer per ticket, while different tickets can run side by side. A
// finished transfer stays in m_paced until its ticket is named again or the service stops them
// all.
class plugin_downloads::service final : public mux_service {
 public:
  service(const plugin_downloads& owner, mux_event_sink events)
      : m_owner(owner), m_events(std::move(events)) {}
  ~service() override { stop_all(); }

  void opened(const std::shared_ptr<mux_channel>& channel) override { m_channel = channel; }

  void received(mux_channel& channel, std::string_view bytes) override {
    if (m_ended) return;
    std::string message(bytes);
    std::string command, ticket;
    unsigned long long offset = 0;
    try {
      vopa::vopa_packet<std::string>::pop(message, command);
      if (command != "download" && command != "cancel") return;
      vopa::vopa_packet<std::string>::pop(message, ticket);
      if (command == "download") vopa::vopa_packet<unsigned long long>::pop(message, offset);
    } catch (const vopa::exception& e) {
      m_ended = true;
      channel.fail(e.description());
      return;
    }
    // Done before any reply, so shares of the old download cannot mix with the answer to the new
    // request or follow a cancel.
    stop(ticket);
    const std::string file = file_name(ticket);
    const download_knob knob = m_owner.knob_of(ticket, file, offset);
    if (command == "cancel") {
      event("download-cancel", {{"ticket", ticket}});
      // This piece goes out for a ticket already cancelled; with the other knobs a cancel gets no
      // reply.
      if (knob.what == download_knob::kind::stale_after_cancel) channel.send(piece(ticket, "stale"));
      return;
    }
    download(channel, ticket, file, offset, knob);
  }

  void closed() override { stop_all(); }

 private:
  // The file the ticket names: the catalogue's of that ticket, else the
  // ticket itself as a file name.
  std::string file_name(const std::string& ticket) const {
    return m_owner.m_catalogue.file_of_ticket(ticket).value_or(ticket);
  }

  void download(mux_channel& channel, const std::string& ticket, const std::string& name,
                unsigned long long offset, const download_knob& knob) {
    const std::optional<std::string> file = read_servable_file(m_owner.m_catalogue.folder(), name);
    fields told = {{"ticket", ticket}, {"offset", std::to_string(offset)}};
    std::string refusal;
    if (!file)
      refusal = "unknown ticket";
    else if (offset > file->size())
      refusal = "offset past the end";
    else if (knob.what == download_knob::kind::error)
      refusal = knob.text;
    if (!refusal.empty()) {
      event("download", std::move(told));
      send_error(channel, ticket, refusal);
      return;
    }
    transfer_plan plan = plan_for(*file, static_cast<std::size_t>(offset), knob);
    told.emplace_back("size", std::to_string(plan.data.size()));
    event("download", std::move(told));
    // A paced transfer outlives this call and needs the shared channel pointer from opened();
    // without that or a timer the data goes out all at once.
    if (plan.per_tick != 0 && m_owner.m_timer && m_channel) {
      auto paced = std::make_shared<paced_transfer>(m_channel, ticket, std::move(plan.data),
                                                    plan.per_tick, *m_owner.m_timer, m_events);
      m_paced[ticket] = paced;
      paced->step();
      return;
    }
    send_pieces(channel, ticket, plan.data);
    switch (plan.end) {
      case transfer_plan::ending::complete:
        channel.send(complete(ticket));
        event("download-complete", {{"ticket", ticket}, {"bytes", std::to_string(plan.data.size())}});
        break;
      case transfer_plan::ending::close:
        event("download-break", {{"ticket", ticket}, {"at", std::to_string(offset + plan.data.size())}});
        m_ended = true;
        channel.close();
        break;
      case transfer_plan::ending::none:
        break;
    }
  }

  void send_error(mux_channel& channel, const std::string& ticket, const std::string& text) {
    event("download-error", {{"ticket", ticket}, {"text", text}});
    channel.send(error(ticket, text));
  }

  // A paced download of the ticket stops: the client asked anew or cancelled.
  void stop(const std::string& ticket) {
    if (const auto found = m_paced.find(ticket); found != m_paced.end()) {
      found->second->stop();
      m_paced.erase(found);
    }
  }

  void stop_all() {
    for (auto& [ticket, paced] : m_paced) paced->stop();
    m_paced.clear();
  }

  void event(const std::string& name, fields told) {
    if (m_events) m_events(name, std::move(told));
  }

  const plugin_downloads& m_owner;
  const mux_event_sink m_events;
  std::shared_ptr<mux_channel> m_channel;
  std::map<std::string, std::shared_ptr<paced_transfer>> m_paced;
  bool m_ended = false;
};

plugin_downloads::plugin_downloads(const plugin_catalogue& catalogue, plugins_answer answer,
                                   relay_timer* timer)
    : m_catalogue(catalogue), m_answer(answer), m_timer(timer) {}

// The stored function keeps `this`, so the object must stay in place while the table can still
// call it.
void plugin_downloads::add_to(mux_service_table& services) {
  services["PLUGINS"] = [this](const mux_service_context& context) {
    return std::make_unique<service>(*this, context.events);
  };
}

bool plugin_downloads::set_knob(const std::string& key, download_knob knob) {
  // A rate needs a timer for its later shares, and a share of 0 already means all at once in
  // transfer_plan.
  if (knob.what == download_knob::kind::rate && (!m_timer || knob.bytes == 0)) return false;
  std::lock_guard<std::mutex> hold(m_mutex);
  m_knobs[key] = std::move(knob);
  return true;
}

download_knob plugin_downloads::knob_of(const std::string& ticket, const std::string& file,
                                        unsigned long long offset) const {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    // A knob set for the ticket wins over one for the file name, and either wins over m_answer, so
    // a plain knob switches the general answer off for one file.
    for (const std::string& key : {ticket, file})
      if (const auto found = m_knobs.find(key); found != m_knobs.end()) return found->second;
  }
  download_knob knob;
  switch (m_answer) {
    case plugins_answer::plain:
      break;
    case plugins_answer::overrun:
      knob.what = download_knob::kind::overrun;
      break;
    case plugins_answer::short_complete:
      knob.what = download_knob::kind::short_complete;
      break;
    case plugins_answer::stall:
      knob.what = download_knob::kind::stall;
      break;
    case plugins_answer::broken:
      knob.what = download_knob::kind::break_at;
      // Counted from this request's offset, so a resumed download breaks again after at most one
      // more piece.
      knob.at = offset + piece_bytes;
      break;
    case plugins_answer::stale_after_cancel:
      knob.what = download_knob::kind::stale_after_cancel;
      break;
  }
  return knob;
}

void add_plugins_service(mux_service_table& services, const std::string& folder,
                         plugins_answer answer) {
  struct kept {
    explicit kept(const std::string& folder, plugins_answer answer)
        : catalogue(folder), downloads(catalogue, answer) {}
    plugin_catalogue catalogue;
    plugin_downloads downloads;
  };
  auto own = std::make_shared<kept>(folder, answer);
  own->downloads.add_to(services);
  // Wraps the function that add_to() stored so that the table also holds `own`; without that the
  // catalogue and downloads would be gone when this function returns.
  services["PLUGINS"] = [own, made = services["PLUGINS"]](const mux_service_context& context) {
    return made(context);
  };
}

}  // namespace standin
