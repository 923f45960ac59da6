/*
 * Offers the listed files to the server, asks the user and sends the accepted ones one at a time.
 * list_files() comes before run(), which connects, sends the offer and then polls in
 * wait_for_server(). Answers arrive on the transport's thread: accept_crashdumps() brings up the
 * question to the user, and crashdump_received() deletes the stored file and calls next(). The two
 * threads share the atomic state, outcome and activity time, and, under the big lock, the handle
 * and the record of the file being sent. stop() ends the wait from either thread.
 */
#include "errorreport/error_reporting_core.h"

#include <algorithm>
#include <exception>

#include "runtime/big_lock.h"
#include "http/cgi_params.h"
#include "log/errlog.h"
#include "base/exception.h"
#include "base/fmt.h"
#include "runtime/time_base.h"
#include "errorreport/handover_secret.h"
#include "files/file_operations.h"
#include "files/file_queries.h"
#include "files/paths.h"
#include "files/whole_file.h"

namespace vopa {

namespace {

const char* const area = "error_reporting";

void log_line(const std::string& text) { errlog(area).log(0, text); }

// A file that cannot be deleted is logged and left, so that it does not end the upload.
void remove_file(const std::string& path) {
  try {
    delete_file(path);
  } catch (const exception& e) {
    log_line(format("cannot delete %1%: %2%", path, e.what()));
  }
}

std::string option(const std::map<std::string, std::string>& options, const char* name) {
  const auto found = options.find(name);
  return found == options.end() ? std::string() : found->second;
}

// Progress in thousandths, at least 10 so that the user sees a start.
int thousandths(unsigned long long done, unsigned long long total) {
  if (total == 0) return 10;
  // 500 of 2000 bytes give 250, and 1 of 1000 gives 1, which is raised to 10. The minimum caps the
  // result at 1000 when a file has grown since it was listed.
  const unsigned long long part = std::min(done, total) * 1000 / total;
  return static_cast<int>(std::max(10ULL, part));
}

}  // namespace

error_reporting_core::error_reporting_core(const std::map<std::string, std::string>& options,
                                           error_reporting_cb* callback)
    : m_options(options), m_callback(callback) {
  if (!callback) throw exception::function("error_reporting_core");
}

error_reporting_core::~error_reporting_core() {
  // The transport goes first because its callbacks use this object. Cleanup permits the callback
  // object to be freed, so nothing may touch m_callback after it.
  free_transport();
  try {
    tell(error_reporting_cb::Cleanup);
  } catch (...) {
  }
}

void error_reporting_core::list_files(const std::vector<std::string>& files,
                                      netbuf& small_information) {
  m_local.clear();
  m_offered.clear();
  m_total = 0;
  // The swap takes over the caller's buffer and leaves an empty one in its place.
  m_small_information = netbuf();
  m_small_information.swap(small_information);

  const long now = absolute_time_t();
  for (const std::string& path : files) {
    // Files beyond the limit are neither offered nor deleted.
    if (m_offered.size() == max_offered_files) break;
    unsigned long long size = 0;
    long long modified = 0;
    try {
      size = filesize(path);
      modified = file_mtime(path);
    } catch (const exception&) {
      remove_file(path);
      continue;
    }
    std::map<std::string, std::string> entry{{"file", basename(path)},
                                             {"size", std::to_string(size)},
                                             {"age", std::to_string(now - modified)}};
    // Both lists hold the same file at the same index, which is how the server's ids are matched
    // later. The server sees the bare name; m_local keeps the full path for reading and deleting.
    m_offered.push_back(entry);
    entry["file"] = path;
    m_local.push_back(entry);
    m_total += size;
  }
  log_line(format("total %1% to report of size %2%", m_local.size(), m_total));
}

void error_reporting_core::run() {
  if (m_local.empty()) {
    log_line("no files");
    return;
  }
  bool failed = false;
  try {
    if (!converse()) {
      log_line("could not connect to server!");
      failed = true;
    }
  } catch (const std::exception& e) {
    log_line("exception");
    log_line(e.what());
    failed = true;
  } catch (...) {
    log_line("exception");
    failed = true;
  }
  // Cleared on success and failure alike, so next() starts no further file once the run is ending.
  m_callback->running = false;
  try {
    if (failed) tell(error_reporting_cb::Failed);
  } catch (...) {
  }
  log_line("done");
  // Has its own try block, so that an exception from the Failed call cannot keep Done from being
  // told.
  try {
    tell(error_reporting_cb::Done);
  } catch (...) {
  }
  free_transport();
}

// Connects, offers and waits for the end of the exchange. False when the
// connection was not made or the user did not want it; throws on any other
// failure.
bool error_reporting_core::converse() {
  log_line("init");
  if (!m_handle) open_transport();
  m_api->autotransport_disconnect(m_handle);
  log_line("connecting");
  // Set before anything can answer, so that an early end is not lost.
  m_callback->running = true;
  if (!tell(error_reporting_cb::Connecting)) return false;
  if (!m_api->autotransport_connect(m_handle, m_timeout_seconds, this, &on_received, &on_broken,
                                    &on_queue_empty, &on_channel_closed, &on_channel_error,
                                    &on_pong))
    return false;
  // Sets the state before the offer goes out; accept_crashdumps() drops an answer that comes in
  // any other state.
  if (!tell(error_reporting_cb::RequestingRemote)) return false;

  const long long channel =
      m_api->autotransport_open_channel_ssl(m_handle, crashdumpChannel::proto().c_str());
  if (channel < 0) throw exception("no channel to " + crashdumpChannel::proto());
  // Must be set before the offer is sent, because on_received() ignores packets of other channels.
  m_channel = channel;
  netbuf offer = crashdumpChannel::accept_crashdumps(m_offered, m_small_information);
  if (!m_api->autotransport_send(m_handle, channel, offer.get_ptr()))
    throw exception("the offer could not be sent");

  log_line("running");
  wait_for_server();
  // When the user interface ends the wait by clearing running, the outcome is still open and does
  // not count as a failure.
  if (m_outcome == outcome::failed) throw exception("the upload failed");
  return true;
}

void error_reporting_core::open_transport() {
  m_api = installed_autotransport_api();
  if (!m_api) throw exception("no automatic transport installed");
  autotransport_handle* handle = m_api->autotransport_new();
  if (!handle) throw exception("no automatic transport");
  {
    // next() reads the handle under this lock, possibly on the transport's thread.
    big_lock_guard hold;
    m_handle = handle;
  }
  m_api->autotransport_set_report(handle, &on_report, this);

  cgi_param_map parameters = cgi_parse_param(option(m_options, "connect_options"), '&', '=');
  // "a=1&b=2" with the reproduce text "b=3" gives a=1 and b=3.
  for (auto& [name, value] : cgi_parse_param(option(m_options, "reproduce"), '&', '='))
    parameters[name] = value;
  // The proxy password is not handed over in the file; it waits in the
  // keychain for this run.
  if (!option(parameters, "http_proxy_user").empty() &&
      option(parameters, "http_proxy_password").empty()) {
    // The pid is that of the crashed process, as the hand-over holds it, not of this one.
    const std::string password = take_proxy_password(option(m_options, "pid"));
    if (!password.empty()) parameters["http_proxy_password"] = password;
  }
  const std::string text = cgi_get_param(parameters, urlencode_unreserved);

  m_api->autotransport_set_no_read_options(handle, 1);
  m_api->autotransport_set_raw_parameters(handle, text.data(), static_cast<int>(text.size()));
  m_api->autotransport_set_target(handle, option(m_options, "connect").c_str());
}

void error_reporting_core::wait_for_server() {
  const long long timeout_ms = m_timeout_seconds * 1000LL;
  // With a time-out of 30 seconds a ping is due after 10, which leaves a quiet connection time to
  // answer before it is given up.
  const long long ping_interval_ms = timeout_ms / 3;
  long long last_ping = relative_time();
  m_last_activity = last_ping;

  while (m_callback->running) {
    // Returns early when stop() posts; otherwise the state is looked at about every 50 ms.
    m_wake.wait_ms(50);
    switch (m_state.load()) {
      case error_reporting_cb::RequestingLocal:
        ask_user();
        break;
      case error_reporting_cb::Running:
        report_progress();
        break;
      default:
        break;
    }

    long long received;
    {
      big_lock_guard hold;
      received = m_api->autotransport_last_received(m_handle);
    }
    long long seen = m_last_activity;
    // Raises the activity time but does not lower it. With 900 stored and 1000 received it becomes
    // 1000; if on_queue_empty() stores 1200 in between, the failed exchange loads 1200 into seen
    // and the loop ends.
    while (received > seen && !m_last_activity.compare_exchange_weak(seen, received)) {
    }
    const long long now = relative_time();
    if (m_last_activity + timeout_ms < now) throw exception("no traffic from the server");
    if (now - last_ping >= ping_interval_ms) {
      netbuf empty;
      if (!m_api->autotransport_ping(m_handle, empty.get_ptr())) throw exception("ping failed");
      log_line("ping sent");
      last_ping = now;
    }
  }
}

void error_reporting_core::ask_user() {
  // False means that the user has not answered yet. The state stays RequestingLocal, so the
  // waiting loop asks again on its next round.
  if (!tell(error_reporting_cb::RequestingLocal)) return;
  if (!tell(error_reporting_cb::CheckingLocal)) {
    stop(outcome::finished);  // declined: everything stays
    return;
  }
  // From here the waiting loop reports progress; the answer to this state is not used.
  tell(error_reporting_cb::Running);
  next();
}

void error_reporting_core::report_progress() {
  if (m_callback->progress) m_callback->progress(m_callback, thousandths(m_done, m_total));
}

// Takes the handle out under the lock but deletes it after releasing the lock: the deletion has to
// outlast a running callback, and callbacks hold the big lock. A second call finds null and does
// nothing.
void error_reporting_core::free_transport() {
  autotransport_handle* handle;
  {
    big_lock_guard hold;
    handle = m_handle;
    m_handle = nullptr;
  }
  if (handle) m_api->autotransport_delete(handle);
}

// The state is stored even when there is no function to tell, in which case the answer is false.
bool error_reporting_core::tell(reporting_state state) {
  m_state = state;
  return m_callback->state && m_callback->state(m_callback, state);
}

void error_reporting_core::stop(outcome result) {
  outcome open = outcome::open;
  // The first result stands: a connection that breaks after the exchange finished does not turn it
  // into a failure. It is stored before running is cleared, because converse() reads it once the
  // wait is over.
  m_outcome.compare_exchange_strong(open, result);
  m_callback->running = false;
  m_wake.post();
}

// Sends at most one file per call; the server's confirmation triggers the next call. It runs on
// the engine's thread after the user agrees and on the transport's thread afterwards.
// crashdump_received() already holds the big lock here, so the lock must allow nesting.
void error_reporting_core::next() {
  big_lock_guard hold;
  log_line(format("sending next file %1%", m_next));
  while (m_callback->running && m_next < m_local.size()) {
    const std::size_t index = m_next++;
    const std::string& path = m_local[index].at("file");
    const unsigned long long id = index < m_accepted.size() ? m_accepted[index] : 0;
    // An id of 0 means that the server does not want the file, so it is deleted unsent.
    if (id == 0) {
      remove_file(path);
      continue;
    }
    netbuf content;
    try {
      get_file(content, path);
    } catch (const exception& e) {
      log_line(format("cannot read %1%: %2%", path, e.what()));
      // An unreadable file stays on disk, and the loop goes on to the next one.
      continue;
    }
    if (content.empty()) {
      remove_file(path);
      continue;
    }
    // Noted before the send, so that the answer can be matched by id. The size is that of the
    // content just read, which may differ from the listed size.
    m_sending = {true, index, id, static_cast<unsigned long long>(content.size())};
    netbuf message = crashdumpChannel::send_crashdump(id, content);
    if (!m_handle || !m_api->autotransport_send(m_handle, m_channel, message.get_ptr())) {
      m_sending.active = false;
      stop(outcome::failed);
    }
    return;
  }
  // Reached when no file is left or the run was stopped; in the latter case an outcome already set
  // is kept.
  stop(outcome::finished);
}

void error_reporting_core::crashdump_received(const unsigned long long& id) {
  big_lock_guard hold;
  log_line(format("file %1% received", id));
  if (!m_sending.active || m_sending.id != id) return;  // not the file we sent
  // A repeated confirmation of the same id is now ignored and cannot count the size twice.
  m_sending.active = false;
  // The file is deleted only now that the server has confirmed it.
  remove_file(m_local[m_sending.index].at("file"));
  m_done += m_sending.size;
  next();
}

void error_reporting_core::crashdump_error(const unsigned long long& id) {
  big_lock_guard hold;
  log_line(format("file %1% error", id));
  if (!m_sending.active || m_sending.id != id) return;
  // The server did not store it: the file stays for another run.
  m_sending.active = false;
  stop(outcome::failed);
}

void error_reporting_core::accept_crashdumps(const unsigned long long& age,
                                             const std::vector<unsigned long long>& ids) {
  big_lock_guard hold;
  log_line(format("got accept_crashdumps age=%1% ret size %2%", age, ids.size()));
  // Only the answer to our offer counts; a repeated one would send again.
  if (m_state != error_reporting_cb::RequestingRemote) return;
  // The ids belong to the offered files by position, so a list of another length cannot be
  // matched.
  if (ids.size() != m_offered.size()) {
    stop(outcome::failed);
    return;
  }
  const auto first = std::find_if(ids.begin(), ids.end(), [](unsigned long long id) { return id; });
  if (first == ids.end()) {
    log_line("server doesnt accept any info");
    stop(outcome::finished);
    return;
  }
  m_accepted = ids;
  // For the ids {0, 0, 7} sending starts at index 2.
  m_next = static_cast<std::size_t>(first - ids.begin());
  // Comes last, because the new state lets the engine's thread go on to next(), which needs
  // m_accepted and m_next. It also makes a repeated answer fail the state check above.
  tell(error_reporting_cb::RequestingLocal);
}

// Like the other callbacks that can throw, it catches everything, so that no exception passes into
// the transport's code.
void error_reporting_core::on_report(void*, const char* line) {
  try {
    log_line(format("log %1%", line ? line : ""));
  } catch (...) {
  }
}

void error_reporting_core::on_received(void* user, long long channel, void* packet) {
  auto* self = static_cast<error_reporting_core*>(user);
  try {
    if (!packet || channel != self->m_channel) return;
    netbuf message(packet, true);
    crashdumpChannel::received(message, self);
  } catch (...) {
    // Logging can throw too, hence the inner try block.
    try {
      log_line("malformed answer from the server");
      self->stop(outcome::failed);
    } catch (...) {
    }
  }
}

// The connection or the channel is gone: whatever was not finished failed.
void error_reporting_core::on_broken(void* user) {
  try {
    static_cast<error_reporting_core*>(user)->stop(outcome::failed);
  } catch (...) {
  }
}

void error_reporting_core::on_queue_empty(void* user) {
  // A drained send queue counts as activity, so a long upload does not time out while the server
  // is silent.
  static_cast<error_reporting_core*>(user)->m_last_activity = relative_time();
}

void error_reporting_core::on_channel_closed(void* user, long long) { on_broken(user); }

void error_reporting_core::on_channel_error(void* user, long long, const char*) { on_broken(user); }

// Only logs; the waiting loop learns of received data from autotransport_last_received.
void error_reporting_core::on_pong(void*, void*) {
  try {
    log_line("received pong");
  } catch (...) {
  }
}

}  // namespace vopa
