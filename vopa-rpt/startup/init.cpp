/*
 * Starts one copy of the runtime, in the main program or in a plug-in, in a fixed order. The init
 * constructor refuses a second start, points this copy's hooks at the functions of the host table
 * if it got one, and then runs the initialisers chosen for its profile. Binding comes first
 * because slot 4 installs the module's own buffer implementation only when no host's is there yet.
 * A host ends by filling its own table, the same structure that bind_host_table reads on the other
 * side.
 */
#include "startup/init.h"

#include <atomic>
#include <cstring>

#include "runtime/big_lock.h"
#include "log/errlog.h"
#include "base/exception.h"
#include "base/fmt.h"
#include "runtime/host_scheduling.h"
#include "netbuf/netbuf.h"
#include "netbuf/netbuf_impl.h"
#include "runtime/object_registry.h"
#include "runtime/process_signals.h"
#include "runtime/foreign_thread.h"
#include "runtime/random.h"
#include "runtime/runtime_hooks.h"
#include "runtime/rw_mutex.h"
#include "runtime/scheduler.h"
#include "runtime/thread.h"
#include "runtime/time_base.h"
#include "conn/init_conn.h"
#include "crash/crash_handler.h"
#include "crash/process_end.h"
#include "crypto/random_bytes.h"
#include "files/lock_file.h"
#include "files/xfile.h"
#include "http/http_status_text.h"
#include "base/ip_address.h"
#include "net/socket_registry.h"
#include "net/tcpip_context.h"
#include "os/module_init.h"
#include "ioloop/rpt_module.h"
#include "tls/xyssl_ctx.h"
#include "settings/volatile_settings.h"
#include "startup/autotransport_table.h"
#include "text/tag_vocabulary.h"
#include "xml/xml_entities.h"

namespace vopa {
namespace {

bool started = false;

// The oldest table a file-transfer plug-in can work with.
constexpr int32_t courier_min_api_version = 10;

// Which profiles run an initialiser.
enum profile_bits : unsigned {
  // Each bit is 1 shifted by the profile's enumerator value, so a value of 2 would give 4. The
  // constructor builds its bit with the same shift, and the two must stay alike.
  host_bit = 1u << static_cast<int>(module_profile::host),
  desktop_bit = 1u << static_cast<int>(module_profile::desktop_plugin),
  courier_bit = 1u << static_cast<int>(module_profile::courier_plugin),
  helper_bit = 1u << static_cast<int>(module_profile::helper),
  all_profiles = host_bit | desktop_bit | courier_bit | helper_bit,
};

// One row of the start-up table. run is a plain function pointer, so its lambda cannot capture
// anything; has_table tells it whether a host table was passed in.
struct initialiser {
  int slot;  // its place in the start-up order
  void (*run)(bool has_table);
  unsigned profiles;
};

// The module initialisers in start-up order. Each subsystem's initialiser
// takes its numbered slot; the numbering is shared by all module profiles so
// that every copy runs its subset in the same relative order.
constexpr initialiser initialisers[] = {
    {1, [](bool) { init_unixtime(); }, all_profiles},
    {2, [](bool) { foreign_thread(true); }, all_profiles},
    {3, [](bool) { init_vopalock(); }, all_profiles},
    {4,
     [](bool) {
       // Only when no host's buffer implementation was installed first.
       if (netbuf::install(netbuf_impl::module_table())) netbuf::init({false, true});
     },
     all_profiles},
    {5, [](bool) { task_lock(); }, all_profiles},
    {6, [](bool) { init_rand(); }, all_profiles},
    {7, [](bool) { rwlock_init(); }, all_profiles},
    {8, [](bool) { init_make_socket(); }, host_bit},
    {9, [](bool) { riro::init_crypto(); }, host_bit},
    {10, [](bool) { init_timer(); }, all_profiles},
    {11, [](bool) { init_errlog(); }, all_profiles},
    {12, [](bool) { xfile::init(); }, all_profiles},
    {13, [](bool) { init_thread(); }, all_profiles},
    {14, [](bool) { init_util_fs(); }, all_profiles},
    {15,
     [](bool has_table) {
       // Signal dispositions belong to the program, not to a loaded library.
       if (has_table) return;
       // Writing to a socket whose peer has closed raises SIGPIPE, which by default ends the
       // process.
       disable_sigpipe();
       disable_sigchild();
     },
     host_bit | desktop_bit | helper_bit},
    {16, [](bool) { ip_address::init(); }, all_profiles},
    {17, [](bool) { riro::init_storage(); }, host_bit},
    {18, [](bool) { errlog::enable_errlog_stderr(false); }, host_bit | desktop_bit},
    {19, [](bool) { init_object(); }, host_bit | desktop_bit | helper_bit},
    {20, [](bool) { init_ssl(false); }, host_bit},
    {21, [](bool) { riro::http_init_error_codes(); }, host_bit},
    {22, [](bool) { init_util_sock(); }, host_bit},
    {23, [](bool) { init_socket(); }, host_bit},
    {24, [](bool) { init_rptModule(0); }, host_bit},
    {25, [](bool) { netmt_tcpip_init(); }, host_bit},
    {26, [](bool) { init_conn(); }, host_bit},
    {27, [](bool) { init_procmon(); }, host_bit},
    // The desktop plug-in runs the system monitor's initialiser too.
    {28, [](bool) { init_sysmon(); }, host_bit | desktop_bit},
    {29, [](bool) { init_xml_sax(); }, host_bit},
    {30, [](bool) { init_translate(); }, host_bit},
    // The error-report upload reaches the relay through the transport
    // handle.
    {31, [](bool) { install_autotransport_api(&handle_autotransport_api()); }, host_bit},
};

// Compares each slot with the one before it. Slots 1, 2, 2 fail because equal numbers count as out
// of order, while a gap such as 1, 3 passes.
constexpr bool in_slot_order() {
  for (std::size_t i = 1; i < std::size(initialisers); ++i)
    if (initialisers[i - 1].slot >= initialisers[i].slot) return false;
  return true;
}
// The constructor walks the array by position and does not sort by slot, so a misplaced row would
// run at the wrong time; this stops the build instead.
static_assert(in_slot_order(), "initialisers must be listed in start-up order");

// A null entry leaves the hook as it was, so a host may omit single services.
template <class T>
void bind(T& hook, T entry) {
  if (entry) hook = entry;
}
// Serves atomic hooks. The overload above cannot match them, since T would have to be both the
// atomic and the plain pointer.
template <class T>
void bind(std::atomic<T>& hook, T entry) {
  if (entry) hook.store(entry);
}

// Installs the host's services in this copy, in table order within each
// version gate.
void bind_host_table(const vopa_api_t& t) {
  // The entries without a gate are read for any version passed in; the others only from their
  // version on. A version 7 table, for example, also supplies the gates 1, 4, 5, 6 and 7, and
  // leaves the time zone hooks of version 9 alone.
  const int32_t v = t.version;
  // The byte buffer first: buffers made by either side must share one
  // implementation before anything else runs.
  netbuf::install(t.netbuf_impl);
  bind(vopa_lock, t.vopa_lock);
  bind(vopa_unlock, t.vopa_unlock);
  // Up to version 15 the host's log callback is log_line; from 16 on it is log_line2, which also
  // gets the length. The two conditions exclude each other, so at most one is installed.
  if (v <= 15 && t.log_line) errlog::deprecated_set_logline_callback_all(t.log_line);
  bind(x_relative_time, t.relative_time);
  bind(x_absolute_time, t.absolute_time);
  bind(x_schedule_task, t.schedule_task);
  bind(x_cancel_task, t.cancel_task);
  bind(x_make_socket, t.make_socket);
  bind(x_make_forbidden_socket, t.make_forbidden_socket);
  bind(x_remove_forbidden_socket, t.remove_forbidden_socket);
  bind(x_drop_dead, t.drop_dead);
  bind(x_rand, t.rand);
  bind(thread_startup_error, t.thread_startup_error);
  if (v >= 1) bind(x_enable_debug_dump, t.enable_debug_dump);
  if (v >= 4) {
    bind(x_make_socket2, t.make_socket2);
    bind(x_make_forbidden_socket2, t.make_forbidden_socket2);
  }
  if (v >= 5) bind(x_make_socket3, t.make_socket3);
  if (v >= 6) bind(x_final_crash_function, t.final_crash_function);
  if (v >= 7) bind(x_schedule_task_executor, t.schedule_task_executor);
  if (v >= 8) {
    bind(x_schedule_task2, t.schedule_task2);
    bind(x_schedule_task_executor2, t.schedule_task_executor2);
  }
  if (v >= 9) {
    bind(x_tztime_2_time_t, t.tztime_2_time_t);
    bind(x_time_t_2_tztime, t.time_t_2_tztime);
  }
  if (v >= 10) bind(x_vopa_lock_forbidden, t.vopa_lock_forbidden);
  if (v >= 15) bind(x_absolute_system_time, t.absolute_system_time);
  if (v >= 16 && t.log_line2) errlog::set_logline_callback_all(t.log_line2);
}

// A missing table counts as version -1 and fails like one that is too old. With at least version
// 10, a courier plug-in passes the gates up to vopa_lock_forbidden; those at 15 and 16 still
// depend on the host.
void require_courier_table(const vopa_api_t* table) {
  const int32_t found = table ? table->version : -1;
  if (found >= courier_min_api_version) return;
  // The two version numbers appear only in this log line, as the exception carries a fixed text.
  errlog("vopa::init").log(
      0, format("host function table version %1% wanted, found %2%", courier_min_api_version, found));
  throw exception("vopa-rpt api missing");
}

}  // namespace

// The inherited table starts out value-initialised and is filled for the host profile only.
init::init(vopa_api_t* host_table, module_profile profile) : vopa_api_t{} {
  if (started) throw exception("vopa-rpt already initialized");
  // Set before the steps that can throw, so a retry after a failed start is refused rather than
  // running some initialisers twice.
  started = true;

  if (profile == module_profile::courier_plugin) require_courier_table(host_table);
  // A table with a negative version binds nothing, yet the initialisers are still told that a
  // table exists, so slot 15 leaves the signals alone.
  if (host_table && host_table->version >= 0) bind_host_table(*host_table);

  const unsigned bit = 1u << static_cast<int>(profile);
  for (const initialiser& step : initialisers)
    if (step.profiles & bit) step.run(host_table != nullptr);

  if (profile == module_profile::host) fill_host_table();
}

// Inside the class an unqualified name such as vopa_lock means the table member, so vopa:: is
// needed to reach the function of the same name.
void init::fill_host_table() {
  // bind_host_table decides by this number which entries to read, so a new entry needs a higher
  // api_version and a gate of its own.
  version = api_version;
  vopa_api_t::vopa_lock = vopa::vopa_lock;
  vopa_api_t::vopa_unlock = vopa::vopa_unlock;
  log_line = log_line_;
  vopa_api_t::netbuf_impl = vopa::netbuf_impl::module_table();
  vopa_api_t::relative_time = vopa::relative_time;
  vopa_api_t::absolute_time = vopa::absolute_time;
  schedule_task = schedule_task_;
  vopa_api_t::cancel_task = vopa::cancel_task;
  make_socket = make_socket_;
  make_forbidden_socket = make_forbidden_socket_;
  remove_forbidden_socket = remove_forbidden_socket_;
  vopa_api_t::drop_dead = vopa::drop_dead;
  vopa_api_t::rand = vopa::rand;
  vopa_api_t::thread_startup_error = vopa::thread_startup_error;
  vopa_api_t::enable_debug_dump = vopa::enable_debug_dump;
  find_iso639 = deprecated_find_iso639;
  final_crash_function = &x_final_crash_function_call;
  make_socket2 = make_socket2_;
  make_forbidden_socket2 = make_forbidden_socket2_;
  make_socket3 = make_socket3_;
  schedule_task_executor = schedule_task_executor_;
  schedule_task2 = schedule_task2_;
  schedule_task_executor2 = schedule_task_executor2_;
  // These two are copied from the hooks, so functions bound from another host's table may be
  // passed on here.
  tztime_2_time_t = x_tztime_2_time_t;
  time_t_2_tztime = x_time_t_2_tztime;
  vopa_api_t::vopa_lock_forbidden = vopa::vopa_lock_forbidden;
  vopa_api_t::absolute_system_time = vopa::absolute_system_time;
  log_line2 = log_line2_;
  reserved = nullptr;
}

// The line must end in a NUL, as its length is measured here; log_line2_ takes the length from its
// caller.
void init::log_line_(const char* line) { errlog(nullptr).log(0, line, std::strlen(line)); }

void init::log_line2_(const char* line, unsigned long length) { errlog(nullptr).log(0, line, length); }

// Keeps the table entry callable: it ignores its arguments, never runs the callback and returns 0.
// bind_host_table does not read this entry.
int init::deprecated_find_iso639(const char*, void (*)(void*, const char*), void*, void*, void*,
                                 void*, void*, void*, int*) {
  return 0;
}

}  // namespace vopa
