// One update check: the run object, its reply sinks and its stages.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/exception.h"
#include "fileparts/construct_signed_parts.h"
#include "fileparts/signed_parts_packet.h"
#include "handle/autotransport.h"
#include "handle/autotransport_connect.h"
#include "handle/autotransport_fill_from_options.h"
#include "handle/autotransport_getters.h"
#include "handle/autotransport_traffic.h"
#include "http/cgi_params.h"
#include "log/fmt_dbg.h"
#include "os/platform_identity.h"
#include "os/system_names.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "relay/plugins_channel.h"
#include "relay/plugins_list_channel.h"
#include "relay/program_download.h"
#include "relay/program_list_replies.h"
#include "relay/programs_channel.h"
#include "relay/programs_list_channel.h"
#include "relay/translation_downloads.h"
#include "relay/translations_channel.h"
#include "relay/upgrade_client.h"
#include "relay/upgrade_file_name.h"
#include "relay/upgrade_stage_events.h"
#include "runtime/big_lock.h"
#include "runtime/executor.h"
#include "runtime/notify_sink.h"
#include "runtime/queued_executor.h"
#include "runtime/scheduler.h"
#include "runtime/time_base.h"
#include "translate/tr_engine.h"
#include "translate/tr_engine_packet.h"

namespace vopa {

// The watchdog reads this at each tick, so a change also reaches a run already under way; the stop
// comes at the first tick at or past this age.
long long upgrade_inactivity_ms = 60000;

namespace {

using client_ref = refc_obj<i_upgrade_client, refc_obj_default_destroy>;
using string_map = std::map<std::string, std::string>;

// The announced size next to what has come so far. The received count stays valid after bytes is
// cleared.
struct download_item {
  netbuf bytes;
  unsigned long long received = 0;
  unsigned long long size = 0;
};

// The file name goes to the client, while uniq goes into the download request. The handled flag
// keeps a second completion of the same id from delivering the file twice.
struct plugin_download : download_item {
  bool handled = false;
  std::string file_name;
  std::string uniq;
};

// A run goes through program, translations and plug-ins in that order. The transport's callbacks
// feed the reply sinks, which record data and mostly post the next step to m_executor. Posted
// steps hold the big lock, as the delivering thread does, and that lock guards the stage fields;
// start() and ending() are posted without it. Whatever ends the run, success included, goes
// through stop().
class upgrade_impl : public refc_obj_class, private upgrade_stage_events {
 public:
  explicit upgrade_impl(client_ref client) : m_client(std::move(client)), m_executor(scheduler_pool()) {}
  ~upgrade_impl() override {
    if (m_handle) autotransport_delete(m_handle);
  }

  void set_status(i_upgrade_client::upgrade_status status, const std::string& arg = std::string()) {
    fmt_dbg("upgrade_status").fmt_verbose("status: %1%, arg: %2%", static_cast<int>(status), arg);
    notify_sink("upgrade_status", [&] { m_client.safe_call()->status(status, arg); });
  }
  void set_progress(i_upgrade_client::upgrade_group group, unsigned long long total,
                    unsigned long long done) {
    // A total of 0 counts as 1 to keep the division defined, and done is capped at the base: 50 of
    // 200 gives 25, 5 of 0 gives 100, and 0 of 0 gives 0.
    const unsigned long long base = total == 0 ? 1 : total;
    const unsigned percent = static_cast<unsigned>((done < base ? done : base) * 100 / base);
    fmt_dbg("upgrade_status").fmt_verbose("status progress: group: %1%, proc: %2%", static_cast<int>(group), percent);
    notify_sink("upgrade_status", [&] { m_client.safe_call()->progress(group, percent); });
  }

  // Runs f on the run's executor with the big lock held, so that it never
  // meets a transport callback halfway.
  void post(std::function<void(upgrade_impl&)> f, bool locked = true) {
    struct job {
      // The queued job holds a reference, so the run cannot be destroyed before its job has been
      // run or dropped.
      refc_obj<upgrade_impl> self;
      std::function<void(upgrade_impl&)> f;
      bool locked;
      void run() {
        if (!locked) return f(*self);
        big_lock_guard lock;
        f(*self);
      }
    };
    try {
      post_on(m_executor, std::make_unique<job>(job{refc_obj<upgrade_impl>(this), std::move(f), locked}));
    } catch (const std::exception&) {
      notify_sink("upgrade", [] {});
    }
  }

  void begin() {
    set_status(i_upgrade_client::starting);
    fmt_dbg("upgrade").log(0, "starting ...");
    // Connecting waits for the handshake, which the delivering thread
    // completes under the big lock: the start takes it only afterwards.
    post([](upgrade_impl& run) { run.start(); }, false);
  }

  // Only the first call has effect; the disconnect and the final report
  // happen on the executor, away from the transport's delivering thread.
  void stop(const std::string& reason) override {
    // Test and set are one atomic step, so two threads stopping at the same moment still post a
    // single ending().
    if (m_finished.exchange(true)) return;
    fmt_dbg("upgrade").fmt_verbose("broken %1%", reason);
    // The disconnect waits for the delivering thread, which takes the big
    // lock: the ending runs without it.
    post([](upgrade_impl& run) { run.ending(); }, false);
  }

  // The transport's callbacks.
  static upgrade_impl& of(void* user) { return *static_cast<upgrade_impl*>(user); }
  // Picks the parser by channel number; the parser then calls back into the matching sink member.
  // Data for a number that matches none of the five is ignored.
  static void on_received(void* user, long long channel, void* buffer) {
    upgrade_impl& run = of(user);
    netbuf bytes(buffer, true);
    // Data on whatever channel counts as activity and pushes the watchdog's deadline back.
    run.m_last_activity = relative_time();
    if (run.m_finished) return;
    try {
      if (channel == run.m_programs) {
        programs::received(bytes, &run.m_program_download);
      } else if (channel == run.m_programs_list) {
        programsList::received(bytes, &run.m_program_list_replies);
      } else if (channel == run.m_plugins_list) {
        plugins_list::received(bytes, &run.m_plugins_list_sink);
      } else if (channel == run.m_plugins2) {
        plugins::received(bytes, &run.m_plugins_sink);
      } else if (channel == run.m_translations) {
        translations::received(bytes, &run.m_translation_downloads);
      }
    } catch (const std::exception& e) {
      // A reply that cannot be read leaves its stage without an answer.
      run.stop(std::string("invalid reply: ") + e.what());
    }
  }
  static void on_broken(void* user) { of(user).stop("broken"); }
  static void on_nothing(void*) {}
  // Leaves m_last_activity alone, so a connection that answers pings but brings no data still
  // times out.
  static void on_pong(void*, void*) {}
  static void on_closed(void* user, long long channel) { of(user).channel_failure(channel, "closed"); }
  static void on_error(void* user, long long channel, const char* text) {
    of(user).channel_failure(channel, text ? text : "");
  }

 private:
  template <class T>
  static void post_on(queued_executor& ex, std::unique_ptr<T> job) {
    // The executor owns the job only once execute() has returned. If it throws, the job is still
    // ours and is freed here before the exception goes on.
    runnable r = runnable_f(std::move(job));
    try {
      ex.execute(r);
    } catch (...) {
      r.del(r.data);
      throw;
    }
  }

  // Every channel's failure stops the run: a stage waiting for an answer on
  // it would otherwise wait for ever.
  void channel_failure(long long channel, const std::string& text) {
    fmt_dbg("connection").fmt_verbose("channel %1% error: %2%", channel, text);
    // Pointers to the fields, so that the one that matches can itself be set to -1; later stage
    // checks and send() then see the channel as gone. A number that matches none of them does not
    // stop the run.
    for (long long* number : {&m_plugins_list, &m_plugins2, &m_translations, &m_programs, &m_programs_list}) {
      if (*number != channel) continue;
      *number = -1;
      stop(text);
      return;
    }
  }

  // Connects and opens the channels without the big lock, then takes it to store their numbers and
  // send the first request. The answer to that request drives the rest of the run.
  void start() {
    string_map options;
    notify_sink("upgrade", [&] { options = m_client.safe_call()->connect_options(); });
    m_handle = autotransport_new();
    const auto connect = options.find("connect");
    m_connect = connect == options.end() ? std::string() : connect->second;
    autotransport_fill_from_options(m_handle, options);
    set_status(i_upgrade_client::connecting);
    arm_watchdog();
    if (!autotransport_connect(m_handle, -1, this, &on_received, &on_broken, &on_nothing, &on_closed, &on_error,
                               &on_pong)) {
      stop("cannot connect");
      return;
    }
    // Restarts the silence count, so time spent connecting is not held against the first reply.
    m_last_activity = relative_time();
    // Kept in locals until the lock is held, because on_received compares the fields with these
    // numbers on the delivering thread.
    const long long programs_list_channel = open(programsList::proto());
    const long long programs_channel = open(programs::proto());
    const long long plugins_list_channel = open(plugins_list::proto());
    const long long plugins2_channel = open(plugins::proto());
    const long long translations_channel = open(translations::proto());
    big_lock_guard lock;
    m_programs_list = programs_list_channel;
    m_programs = programs_channel;
    m_plugins_list = plugins_list_channel;
    m_plugins2 = plugins2_channel;
    m_translations = translations_channel;

    string_map query;
    std::string cache;
    notify_sink("upgrade", [&] {
      query = m_client.safe_call()->program_query();
      cache = m_client.safe_call()->cache_folder();
    });
    // With no query, or no cache folder to check a download against, the program stage is skipped
    // and the run goes straight to translations.
    if (query.empty() || cache.empty()) {
      translation_stage();
      return;
    }
    set_status(i_upgrade_client::checking_program);
    std::string language, country;
    notify_sink("upgrade", [&] {
      language = m_client.safe_call()->language();
      country = m_client.safe_call()->country();
    });
    programsList::start_boot_query(query, language, country);
    // A my_md5 entry asks for the signed format. Its own value is not sent: the packed set that
    // get_my_md5 fills from the cache folder replaces it. Without this entry m_signed_format stays
    // false and program_step refuses whatever was downloaded.
    if (query.count("my_md5")) {
      construct_signed_parts::set_signed_format_query(query);
      std::set<std::string> md5s;
      try {
        construct_signed_parts::get_my_md5(cache, md5s);
      } catch (const std::exception&) {
        // Without the set the query cannot be completed, so the run ends before anything is
        // requested.
        stop("cannot get_my_md5");
        return;
      }
      std::string encoded;
      vopa_packet<std::set<std::string>>::push(encoded, md5s);
      query["my_md5"] = encoded;
      m_signed_format = true;
    }
    query["platform"] = platform();
    const std::string os = os_version();
    if (!os.empty()) query["os_version"] = os;
    fmt_dbg("upgrade_impl").fmt_verbose("query: %1%", cgi_get_param(query, urlencode_unreserved));
    // A programs-list channel that did not open is -1 here, which makes send() return false and
    // ends the run.
    if (!send(m_programs_list, programsList::start_boot(m_connect, query, m_programs, nullptr, nullptr)))
      stop("cannot send programs");
  }

  // Folds every result that is not positive into -1, the one value the stage checks compare with.
  long long open(const std::string& service) {
    const long long channel = autotransport_open_channel(m_handle, service.c_str());
    return channel > 0 ? channel : -1;
  }
  // False both for a channel that is not open and for a message the transport did not take; the
  // callers stop the run in either case, as no answer would come.
  bool send(long long channel, netbuf message) {
    return channel > 0 && autotransport_send(m_handle, channel, message.get_ptr()) == 1;
  }

  // A periodic check on the relative clock: a run that hears nothing for
  // upgrade_inactivity_ms stops.
  void arm_watchdog() {
    // Set before scheduling: the field starts at 0, and a first tick measured against that could
    // end the run at once.
    m_last_activity = relative_time();
    struct tick {
      // This reference keeps the run alive between replies, for as long as the periodic task
      // exists; ending() cancels the task.
      refc_obj<upgrade_impl> self;
      void run() {
        big_lock_guard lock;
        // With the limit at 60000 and the last data at 5000, a tick at 64500 sees 59500 and lets
        // the run go on, while one at 65500 sees 60500 and stops it.
        if (relative_time() - self->m_last_activity >= upgrade_inactivity_ms) self->stop("timed out");
      }
    };
    runnable r = runnable_f(std::make_unique<tick>(tick{refc_obj<upgrade_impl>(this)}));
    try {
      schedule_task_executor(&m_watchdog, 1000, schedule_periodic, m_executor, r);
    } catch (const std::exception&) {
      r.del(r.data);
      notify_sink("upgrade", [] {});
    }
  }

  // The last step of a run, posted by the one stop() that took effect. The client hears "finished"
  // only after the disconnect. The handle is merely disconnected here; the destructor deletes it.
  void ending() {
    cancel_task(m_watchdog);
    m_watchdog = 0;
    if (m_handle) autotransport_disconnect(m_handle);
    fmt_dbg("upgrade").log(0, "ending ...");
    set_status(i_upgrade_client::finished);
  }

  // ---- program stage ----
  // The reply handlers' events.
  void status(i_upgrade_client::upgrade_status status, const std::string& arg) override {
    set_status(status, arg);
  }
  void progress(i_upgrade_client::upgrade_group group, unsigned long long total,
                unsigned long long done) override {
    set_progress(group, total, done);
  }
  // Goes on directly, since the delivering thread already holds the big lock; the two events below
  // go through the executor instead.
  void no_program() override { translation_stage(); }
  void program_downloaded() override {
    post([](upgrade_impl& r) { r.program_step(); });
  }
  void translations_packet(const netbuf& packet) override {
    // The job runs later and needs a netbuf of its own, because the handler's packet is only
    // borrowed for this call.
    netbuf copy = packet;
    post([copy](upgrade_impl& r) { r.translation_check(copy); });
  }

  // Unpacks the download, lets save() check it and update the cache, and offers the outcome to the
  // client. A failure on the way leaves result empty, which does not end the run: the translations
  // stage follows all the same.
  void program_step() {
    // A step posted before a stop still gets its turn on the executor, so the stage steps look at
    // this flag on entry.
    if (m_finished) return;
    fmt_dbg log("upgrade_impl");
    log.fmt_verbose("unpacking signed package, bytes: %1%", m_program_download.received());
    set_status(i_upgrade_client::unpacking_program);
    netbuf result;
    if (!m_signed_format) {
      // Only a program whose signature was checked is handed on.
      log.log(0, "program not in the signed format, refused");
    } else {
      try {
        // Read from the buffer itself: the chunks' bytes stay shared with
        // it instead of being copied twice.
        construct_signed_parts parts;
        vopa_packet<construct_signed_parts>::pop(m_program_download.bytes(), parts);
        log.log(0, "ok, updating cache & checking signature");
        std::unique_ptr<connection_def> definition = create_connection_def_from_autotransport(m_handle);
        std::string cache;
        notify_sink("upgrade", [&] { cache = m_client.safe_call()->cache_folder(); });
        netbuf out;
        const int saved = parts.save(cache, definition.get(), out);
        if (saved != construct_signed_parts::done) {
          log.fmt_verbose("failed %1%", saved);
        } else {
          log.log(0, "program download ok");
          // Taken over only when save() reports done; whatever it left in out after a failure is
          // not handed on.
          result = out;
        }
      } catch (const std::exception& e) {
        log.fmt_verbose("failed: %1%", e.what());
      }
    }
    // The parts that shared these bytes went out of scope with the try block, so the buffer can be
    // emptied now.
    m_program_download.bytes().clear();
    if (result.size() > 0) {
      // Starts as false, so the run goes on only after the client has answered true.
      bool go_on = false;
      notify_sink("upgrade", [&] { go_on = m_client.safe_call()->program_data(result); });
      if (!go_on) {
        stop("nothing else to do");
        return;
      }
    }
    log.log(0, "done stage program");
    translation_stage();
  }

  // ---- translations ----
  void translation_stage() {
    if (m_finished) return;
    // Tested before the client is asked, so a lost channel ends the run even when the client wants
    // no translations.
    if (m_translations == -1) {
      stop("cannot query translation");
      return;
    }
    fmt_dbg("upgrade").log(0, "starting stage translations");
    string_map query;
    notify_sink("upgrade", [&] { query = m_client.safe_call()->translations_query(); });
    if (query.empty()) {
      // An empty packet stands for "none came", so the check goes straight on to the plug-in
      // stage.
      translation_check(netbuf());
      return;
    }
    set_status(i_upgrade_client::checking_translations);
    // Translations and plug-ins draw ids from the same counter, so they never share one within a
    // run: if this request gets 1, the first plug-in gets 2.
    const unsigned long long id = static_cast<unsigned long long>(m_next_id++);
    // Indexing a map with a missing key yields an empty string, so a field the client left out is
    // sent as empty text.
    if (!send(m_translations, translations::download(id, query["module"], query["program"], query["plugin"],
                                                     query["tver"], query["seq"])))
      stop("cannot send translation");
  }

  // Tries to decode the packet and hands it to the client only if that works. An unreadable packet
  // is logged and passed over, and the plug-in stage starts in either case.
  void translation_check(const netbuf& packet) {
    if (m_finished) return;
    fmt_dbg log("upgrade");
    log.fmt_verbose("checking translations %1%", packet.size());
    if (packet.size() > 0) {
      set_status(i_upgrade_client::extracting_translations);
      try {
        tr_engine engine;
        // Decoding works on a separate buffer, so the packet the client receives below is still
        // whole.
        netbuf copy = netbuf::from_string(packet.to_string());
        vopa_packet<tr_engine>::pop(copy, engine);
        log.fmt_verbose("seems ok %1%", engine.seq);
        notify_sink("upgrade", [&] { m_client.safe_call()->translations_data(packet); });
      } catch (const std::exception& e) {
        log.fmt_verbose("translations not read: %1%", e.what());
      }
    }
    // The list comes over one channel and the files over the other, so both must be open before
    // the list is worth asking for.
    if (m_plugins_list == -1 || m_plugins2 == -1) {
      stop("cannot query plugins");
      return;
    }
    log.log(0, "starting stage plugins");
    set_status(i_upgrade_client::checking_plugins);
    string_map query;
    std::string language, country;
    notify_sink("upgrade", [&] {
      query = m_client.safe_call()->plugins_query();
      language = m_client.safe_call()->language();
      country = m_client.safe_call()->country();
    });
    if (!send(m_plugins_list, plugins_list::list(query["module"], query["plugin_interface"], language, country)))
      stop("cannot send plugins");
  }

  // ---- plug-ins ----
  struct plugins_list_sink : plugins_list {
    // The sinks are members of the run they refer to, so this reference stays valid for as long as
    // they exist.
    upgrade_impl& run;
    explicit plugins_list_sink(upgrade_impl& r) : run(r) {}
    void list_received(const std::vector<string_map>& entries) override { run.plugin_list(entries); }
  };
  struct plugins_sink : plugins {
    upgrade_impl& run;
    explicit plugins_sink(upgrade_impl& r) : run(r) {}
    // Takes one chunk. The count is raised and tested before the bytes are appended, so the buffer
    // never grows past the announced size: with a size of 1000, chunks of 600 and 500 make 1100,
    // and the second one stops the run.
    void pkt(unsigned long long id, const netbuf& bytes) override {
      auto found = run.m_plugin_downloads.find(id);
      if (found == run.m_plugin_downloads.end()) {
        run.stop("unknown plugin");
        return;
      }
      plugin_download& d = found->second;
      d.received += static_cast<unsigned long long>(bytes.size());
      if (d.received > d.size) {
        run.stop("invalid plugin size");
        return;
      }
      d.bytes.append(bytes);
      run.m_plugins_received += static_cast<unsigned long long>(bytes.size());
      run.set_progress(i_upgrade_client::plugins, run.m_plugins_expected, run.m_plugins_received);
    }
    void complete(unsigned long long id) override {
      if (!run.m_plugin_downloads.count(id)) {
        run.stop("unknown plugin");
        return;
      }
      // Captures the id, not a reference to the entry: a new list clears the map, so the job has
      // to look the entry up again.
      run.post([id](upgrade_impl& r) { r.plugin_finished(id, false); });
    }
    void error(unsigned long long id, const std::string& text) override {
      auto found = run.m_plugin_downloads.find(id);
      if (found == run.m_plugin_downloads.end()) {
        run.stop("unknwon plugin");
        return;
      }
      fmt_dbg("upgrade").fmt_verbose("error downloading %1%: %2%", id, text);
      // The failed file leaves both totals. If it had 500 of its 1000 bytes, 1500 of 3000 becomes
      // 1000 of 2000, and the progress stays at 50.
      run.m_plugins_received -= found->second.received;
      run.m_plugins_expected -= found->second.size;
      run.set_progress(i_upgrade_client::plugins, run.m_plugins_expected, run.m_plugins_received);
      run.post([id](upgrade_impl& r) { r.plugin_finished(id, true); });
    }
  };

  // Starts over with a new list: every entry gets an id and a place in m_pending, and the first
  // request is posted once all of them have passed. One refused file name ends the run before a
  // single file is requested.
  void plugin_list(const std::vector<string_map>& entries) {
    m_plugins_expected = 0;
    m_plugins_received = 0;
    m_plugin_downloads.clear();
    m_pending.clear();
    set_status(i_upgrade_client::checking_plugins, std::to_string(entries.size()));
    for (const string_map& entry : entries) {
      const unsigned long long id = static_cast<unsigned long long>(m_next_id++);
      plugin_download d;
      const auto text = [&](const char* key) {
        const auto found = entry.find(key);
        return found == entry.end() ? std::string() : found->second;
      };
      try {
        std::size_t used = 0;
        const std::string size = text("size");
        d.size = std::stoull(size, &used, 10);
        // The used count exposes trailing text: "12ab" parses as 12 with used 2 against a length
        // of 4, so the size becomes 0.
        if (used != size.size() || size[0] == '-') d.size = 0;
      } catch (const std::exception&) {
        // Reached when the size is missing, has no leading number or does not fit. The entry stays
        // in the list, but with size 0 its first byte counts as too many and stops the run.
        d.size = 0;
      }
      d.file_name = text("file_name");
      d.uniq = text("uniq");
      if (!upgrade_file_name_ok(d.file_name)) {
        stop("invalid plugin file name");
        return;
      }
      m_plugins_expected += d.size;
      m_plugin_downloads[id] = std::move(d);
      m_pending.push_back(id);
    }
    post([](upgrade_impl& r) { r.next_plugin(); });
  }

  // Requests a single file and returns; plugin_finished() calls again for the next. Files the
  // client already has are skipped in the loop. Running out of entries is the normal end of a run
  // and also goes through stop().
  void next_plugin() {
    if (m_finished) return;
    while (!m_pending.empty()) {
      // Taken from the back, so a list of A, B, C is fetched as C, B, A.
      const unsigned long long id = m_pending.back();
      m_pending.pop_back();
      plugin_download& d = m_plugin_downloads[id];
      bool installed = false;
      notify_sink("upgrade", [&] { installed = m_client.safe_call()->plugin_installed(d.file_name); });
      if (installed) {
        // Counted as received, or the progress could not reach 100: with 300 bytes installed and
        // 700 to fetch, 350 fetched bytes show as 65.
        m_plugins_received += d.size;
        fmt_dbg("upgrade").fmt_verbose("plugin %1% already installed", d.file_name);
        continue;
      }
      fmt_dbg("upgrade").fmt_verbose("plugin %1% scheduled for download", d.file_name);
      if (!send(m_plugins2, plugins::download(id, d.uniq, 0))) stop("cannot send plugins");
      return;
    }
    stop("nothing else to do");
  }

  // A failed plug-in, or one short of its size, is never delivered and
  // stops the run. Otherwise the next download is asked for before this one
  // is handed on; after the last one the run ends.
  void plugin_finished(unsigned long long id, bool failed) {
    if (m_finished) return;
    auto found = m_plugin_downloads.find(id);
    // An id that a newer list has dropped, or one already dealt with, is ignored.
    if (found == m_plugin_downloads.end() || found->second.handled) return;
    plugin_download& d = found->second;
    d.handled = true;
    fmt_dbg("upgrade").fmt_verbose("plugin %1% downloaded", d.file_name);
    if (failed || d.received != d.size) {
      stop("invalid plugin size");
      return;
    }
    // The content moves on to the client and the entry keeps just its counts, so finished files do
    // not pile up in the map.
    netbuf bytes = d.bytes;
    d.bytes.clear();
    const std::string name = d.file_name;
    // Must be read before next_plugin(), which takes from m_pending. Read afterwards, a list just
    // emptied would cause a second call and end the run while the final download is still under
    // way.
    const bool last = m_pending.empty();
    if (!last) next_plugin();
    notify_sink("upgrade", [&] { m_client.safe_call()->plugin_data(name, bytes); });
    // With nothing pending this call stops the run, so the final file is handed over first.
    if (last) next_plugin();
  }

  client_ref m_client;
  queued_executor m_executor;
  autotransport* m_handle = nullptr;
  // A value of -1 means the channel is not open: not opened yet, refused, or failed since.
  long long m_programs = -1, m_programs_list = -1, m_plugins2 = -1, m_plugins_list = -1, m_translations = -1;
  bool m_signed_format = false;
  std::string m_connect;
  // Atomic, as stop() and start() also touch these two without the big lock.
  std::atomic<bool> m_finished{false};
  std::atomic<long long> m_last_activity{0};
  long long m_watchdog = 0;
  std::atomic<int> m_next_id{1};

  std::map<unsigned long long, plugin_download> m_plugin_downloads;
  // Ids not requested yet; their entries are in m_plugin_downloads.
  std::vector<unsigned long long> m_pending;
  unsigned long long m_plugins_expected = 0;
  unsigned long long m_plugins_received = 0;

  program_download m_program_download{*this};
  program_list_replies m_program_list_replies{*this};
  translation_downloads m_translation_downloads{*this};
  plugins_list_sink m_plugins_list_sink{*this};
  plugins_sink m_plugins_sink{*this};
};

}  // namespace

// The local reference ends with this function. From then on the queued jobs and the watchdog's
// task keep the run alive.
void start_upgrade_client(refc_obj<i_upgrade_client, refc_obj_default_destroy> client) {
  refc_obj<upgrade_impl> run(new upgrade_impl(std::move(client)));
  run->begin();
}

}  // namespace vopa
