/*
 * Keeps the relay's RQ streams in one map by client key and decides what a handshake for a key
 * gets. A handshake finds or makes a stream and attaches its connection; when that connection
 * ends, the stream calls wake() and the reaper thread looks for streams that are due. A stream is
 * taken out of the map under m_mutex and ended after the lock is released, since end() calls into
 * the inner handler. The lock order is m_mutex first, then a stream's own lock; streams call
 * wake() with their state lock released, which keeps to that order.
 */
#include "tools/relay/rq_streams.h"

#include "tools/relay/rq_connection.h"
#include "tools/relay/rq_stream.h"

namespace standin {

rq_streams::rq_streams(rq_settings settings, inner_factory make_inner, event_listener events)
    : m_keep(settings.keep),
      m_make_inner(std::move(make_inner)),
      m_events(std::move(events)),
      m_knobs(settings.knobs) {}

rq_streams::~rq_streams() { stop(); }

// Applies to handshakes that start later; one under way works on its own copy. The keep time is
// fixed at construction.
void rq_streams::set_knobs(const rq_knobs& knobs) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_knobs = knobs;
}

rq_knobs rq_streams::knobs() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_knobs;
}

std::size_t rq_streams::size() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_streams.size();
}

std::shared_ptr<stream_handler> rq_streams::connection_handler(int connection, std::string address) {
  return std::make_shared<rq_streams::connection>(*this, connection, std::move(address));
}

// A second call finds no thread to join and no streams, so the destructor may follow an explicit
// stop(). It must not run on the reaper's thread, which would then join itself.
void rq_streams::stop() {
  std::map<std::string, std::shared_ptr<rq_stream>> streams;
  std::thread reaper;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_stopping = true;
    streams = std::exchange(m_streams, {});
    reaper = std::move(m_reaper);
    m_changed.notify_all();
  }
  // Joined with the lock released, because reap_loop() needs it to wake up and see m_stopping.
  if (reaper.joinable()) reaper.join();
  for (auto& [key, stream] : streams) stream->end();
}

rq_streams::outcome rq_streams::handshake(const rq_request& request, int connection,
                                          const std::string& answer_server,
                                          const std::shared_ptr<tunnel_stream>& tunnel) {
  std::vector<std::pair<std::string, std::string>> fields;
  outcome result;
  std::shared_ptr<rq_stream> ended;
  std::string end_reason;
  std::size_t resent = 0;
  {
    // A unique_lock, as making a new stream gives the lock up halfway.
    std::unique_lock<std::mutex> hold(m_mutex);
    const rq_knobs knobs = m_knobs;
    const auto found = m_streams.find(request.key);
    std::shared_ptr<rq_stream> stream = found == m_streams.end() ? nullptr : found->second;
    // One past its time is gone, even before the reaper comes by.
    if (stream && !stream->closing()) {
      const auto since = stream->waiting_since();
      // With keep at 60000 ms, a handshake 60000 ms after the connection ended finds the key
      // unknown: State 0 then begins a new stream and State 5 gets 404.
      if (since && rq_stream::clock::now() - *since >= m_keep) {
        m_streams.erase(found);
        ended = std::exchange(stream, nullptr);
        end_reason = "expired";
      }
    }
    // attach() calls this under the stream's lock, so the count told is exact for the moment the
    // connection takes over. With state_too_high a count of 7 is told as 8.
    const auto answer = [&](std::uint64_t received) {
      const std::uint64_t told = knobs.state_too_high ? received + 1 : received;
      std::string head = "HTTP/1.0 200 OK\r\n";
      switch (knobs.server) {
        case rq_server_field::address:
          head += "Server: " + answer_server + "\r\n";
          break;
        case rq_server_field::lb_prefixed:
          head += "Server: -7-." + answer_server + "\r\n";
          break;
        case rq_server_field::outside:
          head += "Server: relay.elsewhere.invalid\r\n";
          break;
        case rq_server_field::omitted:
          break;
      }
      return head + "State: " + std::to_string(told) + "\r\n\r\n";
    };
    // Tested first, so that no stream enters the map once stop() has emptied it.
    if (m_stopping) {
      result.status = 503;
    } else if (stream && stream->closing()) {
      // The stream stays in the map; the reaper ends it once its connection is gone.
      result.status = 404;
    } else if (stream && knobs.refuse_resume) {
      result.status = 404;
      m_streams.erase(request.key);
      ended = stream;
      end_reason = "refused resume";
    } else if (stream) {
      fields.emplace_back("resume", "1");
      const std::optional<std::uint64_t> attachment =
          stream->attach(tunnel, request.state, answer, resent);
      if (attachment) {
        result = {200, stream, *attachment};
      } else {
        result.status = 400;
        m_streams.erase(request.key);
        ended = stream;
        end_reason = "bad state";
      }
      fields.emplace_back("stream", std::to_string(stream->number()));
    } else if (request.state > 0) {
      result.status = 404;
    } else if (knobs.first_answer != 200) {
      result.status = knobs.first_answer;
    } else {
      auto made = std::make_shared<rq_stream>(++m_numbers, connection, request.key,
                                              [this] { wake(); });
      fields.emplace_back("stream", std::to_string(made->number()));
      // Entered before the lock is released, so another handshake for the key meanwhile finds this
      // stream and does not make a second one.
      m_streams[request.key] = made;
      if (!m_reaper.joinable()) m_reaper = std::thread([this] { reap_loop(); });
      hold.unlock();
      // Outside the lock: the inner handler is the relay's, and may be slow
      // to make.
      made->start(m_make_inner(connection));
      // What the inner handler sent while opening was kept, as no connection was attached yet; it
      // goes out right after the answer and counts as resent even though the stream is new. State
      // 0 is in range here, so a failure means the stream is closing or has ended.
      if (const std::optional<std::uint64_t> attachment = made->attach(tunnel, 0, answer, resent)) {
        result = {200, made, *attachment};
      } else {
        // The inner handler closed the stream as it opened.
        result.status = 503;
        hold.lock();
        // Looked up afresh, since the map may have changed while the lock was free; another stream
        // now under the key is left alone.
        const auto again = m_streams.find(request.key);
        if (again != m_streams.end() && again->second == made) m_streams.erase(again);
        ended = made;
        end_reason = "closed";
      }
    }
  }
  // Put in front, so the event begins with "answer" and "state" whichever branch added fields
  // before.
  fields.insert(fields.begin(), {{"answer", std::to_string(result.status)},
                                 {"state", std::to_string(request.state)}});
  if (result.stream) {
    // Its connection's thread is here, and the connection before it no
    // longer counts: the number is the one the answer told.
    fields.emplace_back("received", std::to_string(result.stream->received()));
    fields.emplace_back("resent", std::to_string(resent));
  }
  if (!request.lb.empty()) fields.emplace_back("lb", request.lb);
  emit(relay_event{"rq", connection, std::move(fields)});
  if (ended) {
    ended->end();
    emit(relay_event{"rq-end", connection,
                     {{"stream", std::to_string(ended->number())}, {"reason", end_reason}}});
  }
  return result;
}

void rq_streams::finish(const std::shared_ptr<rq_stream>& stream, int connection,
                        const std::string& reason) {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    const auto found = m_streams.find(stream->key());
    // Whoever takes a stream out of the map ends it. If it is gone, or the key now belongs to a
    // newer stream, there is nothing to do here and no second "rq-end" is told.
    if (found == m_streams.end() || found->second != stream) return;
    m_streams.erase(found);
  }
  stream->end();
  emit(relay_event{"rq-end", connection,
                   {{"stream", std::to_string(stream->number())}, {"reason", reason}}});
}

void rq_streams::wake() {
  // The reaper holds this lock from its scan until it waits, so a change cannot slip in between
  // the two and leave it asleep.
  std::lock_guard<std::mutex> hold(m_mutex);
  m_changed.notify_all();
}

void rq_streams::reap_loop() {
  std::unique_lock<std::mutex> hold(m_mutex);
  while (!m_stopping) {
    const rq_stream::clock::time_point now = rq_stream::clock::now();
    std::optional<rq_stream::clock::time_point> next;
    std::vector<std::pair<std::shared_ptr<rq_stream>, std::string>> due;
    for (auto at = m_streams.begin(); at != m_streams.end();) {
      const std::optional<rq_stream::clock::time_point> since = at->second->waiting_since();
      const bool closing = at->second->closing();
      // A closing stream that still has a connection has no waiting time and is passed over, which
      // lets the connection send what it holds first.
      if (since && (closing || now - *since >= m_keep)) {
        due.emplace_back(at->second, closing ? "closed" : "expired");
        at = m_streams.erase(at);
        continue;
      }
      // The earliest deadline wins: with keep at 60 s, streams waiting since 10 s and 25 s give a
      // wake-up at 70 s.
      if (since && (!next || *since + m_keep < *next)) next = *since + m_keep;
      ++at;
    }
    if (!due.empty()) {
      // Ended outside the lock: their inner handlers may take a while.
      hold.unlock();
      for (auto& [stream, reason] : due) {
        stream->end();
        emit(relay_event{"rq-end", stream->connection(),
                         {{"stream", std::to_string(stream->number())}, {"reason", reason}}});
      }
      hold.lock();
      // The map and m_stopping may have changed while the lock was free, so both are looked at
      // again before any waiting.
      continue;
    }
    if (next)
      m_changed.wait_until(hold, *next);
    else
      m_changed.wait(hold);
  }
}

// Called with m_mutex released, so a listener may call size() or knobs() without locking itself
// out.
void rq_streams::emit(relay_event event) {
  if (m_events) m_events(event);
}

}  // namespace standin
