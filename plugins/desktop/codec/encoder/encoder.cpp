/*
 * Moves the encoder's public calls from the caller's thread to its executor, and does the start,
 * settings and stop work there. A call is wrapped in a task that holds a reference, so the encoder
 * outlives what is queued. Starting creates the driver, replays the stored settings, creates the
 * whiteboards and sends the protocol version; viewer bytes then arrive through received. Stopping
 * empties the links to driver, transport and whiteboards, which is why later tasks test them
 * before use.
 */
#include "encoder/encoder.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "core/log_switches.h"
#include "drivers/driver_factories.h"
#include "drivers/monitor.h"
#include "log/fmt_dbg.h"
#include "meters/process_time_record.h"
#include "runtime/notify_sink.h"
#include "runtime/post_job.h"
#include "runtime/scheduler.h"
#include "runtime/time_base.h"

namespace jorm {

namespace {

constexpr const char* area = "jorm_encoder";
constexpr const char* settings_area = "encoder";

// From protocol/messages.h, which cannot be included beside the stream
// headers (both declare the message type names).
constexpr std::uint16_t key_kind_keysym = 0;
constexpr int black_screen_shift = 2;  // bits 2-3 of the options word
constexpr std::uint32_t black_screen_mask = 3u << black_screen_shift;
constexpr std::uint32_t black_screen_off = 2u << black_screen_shift;

// One posted call; holds the encoder for as long as the call is queued.
struct encoder_task {
  vopa::refc_obj<encoder> self;
  std::function<void()> call;
  void run() { call(); }
};

}  // namespace

encoder::encoder(vopa::refc_obj<encoder_ifc::transport> transport, encoder_runtime runtime)
    : m_executor(runtime.executor), m_post_after(std::move(runtime.post_after)) {
  // m_thread stays null when the runtime supplied an executor; release_hook and the destructor
  // read that as having no thread to end.
  if (m_executor.empty()) {
    m_thread = std::make_unique<thread_executor>();
    m_executor = m_thread->executor();
  }
  m_transport = std::move(transport);
  m_options_word = 2;
  m_proto_state = proto_constructed;
  init_logging();
}

encoder::~encoder() {
  // The thread ends first, so no queued task runs while the members below are torn down. If a stop
  // already ran, do_stop finds empty links and has nothing to close.
  if (m_thread) m_thread->shutdown();
  m_jpeg.reset();
  m_thread_monitor.reset();
  do_stop();
}

bool encoder::release_hook() {
  if (!m_thread) return false;
  // Deleting here could mean joining the encoder's own thread from itself.
  encoder* self = this;
  vopa::runnable job{[](void* data) { delete static_cast<encoder*>(data); }, nullptr, self};
  try {
    vopa::scheduler_pool().execute(job);
  } catch (...) {
    // Without the pool the encoder stays allocated: deleting it here could
    // wait for this very thread for ever.
    vopa::log_sink_failure(area);
  }
  // True even when the pool refused the job: the caller must not delete the encoder itself.
  return true;
}

void encoder::post(std::function<void()> call) {
  auto task = std::make_unique<encoder_task>();
  task->self = vopa::refc_obj<encoder>(this);
  task->call = std::move(call);
  vopa::post_job(m_executor, std::move(task));
}

void encoder::post_after(long long delay_ms, std::function<void()> call) {
  vopa::refc_obj<encoder> self(this);
  // The closure carries the reference itself, because m_post_after takes a bare function and has
  // no encoder_task to keep the encoder alive.
  auto held = [self, call = std::move(call)] { call(); };
  if (m_post_after) {
    m_post_after(delay_ms, held);
    return;
  }
  auto task = std::make_unique<encoder_task>();
  task->self = self;
  task->call = held;
  vopa::runnable job = vopa::runnable_f(std::move(task));
  try {
    vopa::schedule_task_executor(vopa::relative_time() + delay_ms, vopa::schedule_once,
                                 m_executor, job);
  } catch (...) {
    // A job that could not be scheduled still belongs to this method, so its task, and the
    // reference in it, is freed before the exception goes on.
    job.del(job.data);
    throw;
  }
}

// The public operations only post; a refused post (the thread has shut
// down) is logged and dropped, the caller goes on.
void encoder::stop() {
  vopa::notify_sink(area, [&] { post([this] { do_stop(); }); });
}

void encoder::received(const vopa::netbuf& bytes) {
  // Counted before posting, since handle_input lowers the count and schedules an update only at
  // zero. With three batches queued, the first sees 2 left and skips that step; the last sees 0. A
  // failed post takes its count back, or zero would never be reached again.
  m_pending_batches.fetch_add(1);
  try {
    post([this, bytes] { handle_input(bytes); });
  } catch (...) {
    m_pending_batches.fetch_sub(1);
    vopa::log_sink_failure(area);
  }
}

void encoder::set_settings(const encoder_settings& settings) {
  // The inner lambda copies the settings because it runs after this call has returned.
  vopa::notify_sink(area, [&] { post([this, settings] { apply_settings(settings); }); });
}

void encoder::start() {
  vopa::notify_sink(area, [&] { post([this] { do_start(); }); });
}

void encoder::initiate() {
  vopa::notify_sink(area, [&] {
    post([this] {
      // Tested when the task runs, not when it is posted: a start or stop queued earlier may have
      // changed the driver.
      if (m_driver) m_driver->notify();
    });
  });
}

void encoder::set_local_whiteboard(bool on) {
  vopa::notify_sink(area, [&] {
    post([this, on] {
      if (m_local_whiteboard) m_local_whiteboard->enable_local(on ? 1 : 0);
    });
  });
}

void encoder::flush() {
  stream_out_nb::flush();
  if (output().empty()) return;
  // The batch leaves the stream before it is sent, so a transport that
  // fails does not leave it to grow.
  vopa::netbuf batch;
  batch.swap(output());
  // After a stop there is no transport, and the batch is simply dropped.
  if (m_transport) m_transport->send(batch);
}

void encoder::do_start() {
  // A second start does nothing, and neither does a start after a stop, because do_stop gives the
  // transport away.
  if (m_started || m_driver || !m_transport) return;
  vopa::fmt_dbg log(area);
  log.log(0, "started");
  try {
    m_driver = create_desktop_driver(m_executor);
  } catch (const vopa::exception& e) {
    log.fmt_verbose("cannot create desktop driver: %1%", e.description());
    do_stop();
    return;
  }

  // The obsolete record differs from every real one, so the first settings
  // count as changes: the monitor choice and the whiteboard time-out apply.
  encoder_settings wanted = m_settings;
  m_settings.make_obsolete();
  apply_settings(wanted);

  m_remote_whiteboard = create_whiteboard(whiteboard_driver::kind_remote);
  m_local_whiteboard = create_whiteboard(whiteboard_driver::kind_local);

  m_started = true;
  // hardware_concurrency may return 0 when the number is unknown.
  m_hardware_threads = std::max(1u, std::thread::hardware_concurrency());
  try {
    m_thread_monitor = std::make_unique<cpu_meter>(500, process_time_record::thread_kind);
    log.log(0, "using monitor");
  } catch (...) {
    log.log(0, "not using thread usage monitor");
  }

  // Set before the version goes out, so the viewer's reply is parsed as its version; in the
  // constructed state input is discarded.
  m_proto_state = proto_client_version;
  write_version(3, 9);
  flush();
  log.log(0, "protocol version string sent");
}

// Numbers count from 0: with two monitors, 0 and 1 give names, while -1 and 2 give an empty
// string.
std::string encoder::monitor_id(std::int32_t number) {
  if (number < 0) return {};
  std::vector<monitor> monitors;
  get_monitors(monitors);
  if (static_cast<std::size_t>(number) >= monitors.size()) return {};
  return monitors[static_cast<std::size_t>(number)].name;
}

void encoder::whiteboards_set_area(const vopa_abi::Rect& screen) {
  for (vopa::refc_obj<whiteboard_driver>* board : {&m_remote_whiteboard, &m_local_whiteboard}) {
    // Each board has its own guard, so a failure in one does not keep the area from the other.
    if (*board) vopa::notify_sink(settings_area, [&] { (*board)->set_screen_rect(screen); });
  }
}

void encoder::apply_settings(const encoder_settings& settings) {
  vopa::fmt_dbg log(settings_area);

  if (settings.select_monitor != m_settings.select_monitor) {
    log.fmt_verbose("monitor: %1%", settings.select_monitor);
    m_settings.select_monitor = settings.select_monitor;
    if (m_driver) {
      vopa::notify_sink(settings_area, [&] {
        const std::string id = monitor_id(settings.select_monitor);
        if (!m_started) return;
        m_driver->select_monitor(id);
        vopa_abi::Rect screen{0, 0, -1, -1};
        if (m_driver->get_frame_info(&screen, nullptr)) whiteboards_set_area(screen);
      });
    }
  }

  if (settings.black_screen != m_settings.black_screen) {
    // Only bits 2-3 change: the initial word 2 stays 2 under the mask and becomes 10 once the off
    // value 8 is added.
    m_options_word &= ~black_screen_mask;
    if (!settings.black_screen.empty()) {
      // This platform has no black screen.
      log.log(0, "black screen not supported");
      if (m_transport) vopa::notify_sink(settings_area, [&] { m_transport->black_screen_end(0); });
    }
    if ((m_options_word & black_screen_mask) == 0) {
      m_options_word |= black_screen_off;
    }
  }

  if (settings.whiteboard_timeout != m_settings.whiteboard_timeout) {
    log.log(0, "setting timeout");
    if (m_remote_whiteboard) {
      vopa::notify_sink(settings_area, [&] {
        m_remote_whiteboard->set_timeout(std::max(1, settings.whiteboard_timeout));
      });
    }
  }

  // Stored after the comparisons above, which need the old values. The driver then gets the whole
  // record, even if nothing differed.
  m_settings = settings;
  if (m_driver) vopa::notify_sink(settings_area, [&] { m_driver->set_settings(m_settings); });
}

void encoder::release_pressed_keys() {
  if (m_pressed_keys.empty()) return;
  vopa::errlog(area).log(0, "releasing keys");
  std::set<std::uint32_t> keys;
  // The keys go straight to the driver, not through key_event, which would look each one up in the
  // set just emptied.
  keys.swap(m_pressed_keys);
  for (std::uint32_t key : keys) {
    if (m_driver) vopa::notify_sink(area, [&] { m_driver->key_event(false, key_kind_keysym, key); });
  }
}

void encoder::do_stop() {
  // The links move to locals first, so a repeated or nested stop finds them empty and the driver
  // and transport are closed once.
  vopa::refc_obj<desktop_driver> driver = std::move(m_driver);
  vopa::refc_obj<encoder_ifc::transport> transport = std::move(m_transport);
  vopa::refc_obj<whiteboard_driver> remote = std::move(m_remote_whiteboard);
  vopa::refc_obj<whiteboard_driver> local = std::move(m_local_whiteboard);
  vopa::fmt_dbg(area).fmt_verbose("stopping encoder: %1%", static_cast<bool>(driver));

  // release_pressed_keys cannot serve here: m_driver is already empty, so it would forget the keys
  // without releasing them. The releases must also precede the driver's stop.
  if (!m_pressed_keys.empty()) {
    vopa::errlog(area).log(0, "releasing keys");
    std::set<std::uint32_t> keys;
    keys.swap(m_pressed_keys);
    for (std::uint32_t key : keys) {
      if (driver) vopa::notify_sink(area, [&] { driver->key_event(false, key_kind_keysym, key); });
    }
  }
  if (driver) vopa::notify_sink(area, [&] { driver->stop(); });
  if (transport) vopa::notify_sink(area, [&] { transport->close(); });
  // Batches still queued are counted off by handle_input but no longer parsed.
  m_input_closed = true;
  m_input.clear();
}

}  // namespace jorm
