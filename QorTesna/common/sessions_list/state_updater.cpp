/*
 * Keeps one grid's session rows in the state tree by merging events of local sessions with the
 * answers of the grid's web API. The public calls post jobs to one queue, where on_event changes
 * the entries and refresh_entry writes or removes their rows. A pass leads from sync through
 * finalize_list, which starts an info query for each id that needs one, to finalize_info.
 * m_pending tells when the last of these has ended, and operation_done then starts another pass if
 * ids were marked in the meantime and a client is at hand.
 */
#include "sessions_list/state_updater.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "base/exception.h"
#include "base/fmt.h"
#include "json/json_path.h"
#include "json/typed_value.h"
#include "log/errlog.h"
#include "plugin_host/root_state.h"
#include "plugin_state/state.h"
#include "runtime/executor.h"
#include "runtime/pcall.h"
#include "runtime/pcatch.h"
#include "runtime/post_job.h"
#include "runtime/ptimer.h"
#include "runtime/queued_executor.h"
#include "runtime/scheduler.h"
#include "runtime/svar2.h"
#include "runtime/time_base.h"
#include "sessions_list/session_info.h"
#include "sessions_list/sessions_node.h"
#include "sessions_list/sessions_webapi.h"
#include "sessions_list/status_text.h"

namespace qor_tesna {

namespace {

constexpr const char* log_area = "sessions";
// How long the list stays closed after the server answered an error.
constexpr long long error_hold_ms = 300000;

using outcome = ::svar2<qorjson::element, vopa::exception>;
using client_handle = vopa::refc_obj<vopa::webapi2::i_client>;

void log_line(const std::string& text) { vopa::errlog(log_area).log(0, text); }

// The event codes of on_event.
enum event_code : int {
  ev_add = 1,
  ev_remove = 2,
  ev_rename = 3,
  ev_code = 4,
  ev_continue = 5,
  ev_mark = 6,
  ev_mark_all = 7,
};

// A pass runs from the sync that raises `pending` from 0 until it falls
// back to 0; pending counts the list query (held through the error hold),
// each outstanding info query and each sync whose hand-over has not run.
// Everything but `pending` and the queue itself is touched only by jobs on
// the queue, so it needs no lock; the state tree locks for itself.
class tesna_state_updater_impl final : public i_sessions_updater {
 public:
  // Throws while the state tree has no root. The registry's slot then stays empty, so the next
  // request for the grid tries again.
  explicit tesna_state_updater_impl(const std::string& grid)
      : m_queue(vopa::scheduler_pool()) {
    plugin_abi::state_ifc* root = plugin::get_root_state();
    if (!root) throw vopa::exception("sessions list: the state tree is not started");
    plugin::state root_state(root);
    m_state.state_init(root_state.get_state_ifc(sessions_node_path(grid)));
  }

  void sync(client_handle client) override {
    // fetch_add returns the old value, so of several threads calling at once only the one that
    // raises the count from 0 to 1 starts a list query.
    const bool first = m_pending.fetch_add(1) + 1 == 1;
    // Posted before the list query is made, so m_client is set by the time finalize_list runs on
    // the queue.
    post([this, client, first] { on_sync(client, first); });
    if (!first) return;
    vopa::fut<qorjson::element> listed;
    // An empty client becomes a failed future; finalize_list then leaves by its exception branch
    // before it would use the client.
    if (client) {
      listed = webapi_call(*client, session_list_method, session_list_params());
    } else {
      // Counted like a query, so the pass still ends.
      listed.set_exception(vopa::exception("no web API client"));
    }
    vopa::refc_obj<tesna_state_updater_impl> self(this);
    when_done(listed, [self, client](const outcome& result) { self->finalize_list(client, result); });
  }
  void session_add(const std::string& id, const std::string& path) override {
    post_event(ev_add, id, path);
  }
  void session_remove(const std::string& id) override { post_event(ev_remove, id, ""); }
  void session_code(const std::string& id, const std::string& code) override {
    post_event(ev_code, id, code);
  }
  void session_rename(const std::string& old_id, const std::string& new_id) override {
    // The new id goes first, as on_event takes its first text as the id the event is about.
    post_event(ev_rename, new_id, old_id);
  }
  void session_continue(const std::string& id) override { post_event(ev_continue, id, ""); }
  void mark_dirty(const std::string& id) override { post_event(ev_mark, id, ""); }
  void mark_all_dirty() override { post_event(ev_mark_all, "", ""); }

 private:
  // A job on the queue holding the updater.
  struct job {
    vopa::refc_obj<tesna_state_updater_impl> self;
    std::function<void()> body;
    void run() { body(); }
  };

  void post(std::function<void()> body) {
    vopa::post_job(m_queue.as_executor(),
                   std::make_unique<job>(job{vopa::refc_obj<tesna_state_updater_impl>(this),
                                             std::move(body)}));
  }
  void post_event(int code, const std::string& a, const std::string& b) {
    post([this, code, a, b] { on_event(code, a, b); });
  }
  // Runs then(outcome) on the queue once the future is complete; the
  // outcome reaches the queue through the immediate executor.
  template <class T, class F>
  void when_done(const vopa::fut<T>& result, F then) {
    vopa::pcall_(m_queue.as_executor(), std::move(then),
                 vopa::pcatch(vopa::executor::immediate(), result));
  }

  // Ids become keys of the state tree: only one plain path component
  // passes, so an id never adds a level or an array index.
  static bool usable_id(const std::string& id) {
    if (qorjson::is_plain_key(id)) return true;
    log_line(vopa::format("skipping session id %1%", qorjson::encode(id).to_javascript()));
    return false;
  }

  // ---- On the queue ----

  void on_sync(const client_handle& client, bool first) {
    // The latest client wins. A sync that was not the first gives its count back here; the first
    // one's count belongs to the list query and is given back when that ends.
    m_client = client;
    if (!first) operation_done();
  }

  void on_event(int code, const std::string& a, const std::string& b) {
    if (code != ev_mark_all && !usable_id(a)) return;
    if (code == ev_rename && !usable_id(b)) return;
    switch (code) {
      case ev_add: {
        session_info& entry = entry_get(a);
        entry.local = true;
        entry.path = b;
        // For an unlisted entry refresh_entry has already published a row with path and code. For
        // a listed one it leaves the server's row alone, so the two members are written singly
        // here.
        if (refresh_entry(a)) {
          m_state.state_set(a + ".path", entry.path, false);
          m_state.state_set(a + ".code", entry.code, false);
        }
        break;
      }
      case ev_remove: {
        session_info& entry = entry_get(a);
        // With both flags cleared refresh_entry drops the row and the entry, so the reference must
        // not be used after it. A later pass adds the id again if the server still lists it.
        entry.local = false;
        entry.listed = false;
        refresh_entry(a);
        break;
      }
      case ev_rename: {
        // a is the new id, b the old one. A rename to the same id would
        // clear the session it keeps: nothing changes.
        if (a == b) break;
        // Held by reference count, because refresh_entry may erase the old entry while its fields
        // are still needed.
        vopa::refc_obj<session_info> renamed = entry_ref(a);
        vopa::refc_obj<session_info> old = entry_ref(b);
        renamed->local = true;
        old->local = false;
        renamed->path = old->path;
        renamed->code = old->code;
        old->path.clear();
        old->code.clear();
        if (refresh_entry(a)) {
          m_state.state_set(a + ".path", renamed->path, false);
          m_state.state_set(a + ".code", renamed->code, false);
          m_changed.insert(a);
        }
        // The old id is no longer local, so its row stays only if the server lists it. Its path
        // becomes the new one plus "_", for example "p1_" beside "p1", so the two rows do not show
        // the same path.
        if (refresh_entry(b)) m_state.state_set(b + ".path", renamed->path + "_", false);
        break;
      }
      case ev_code: {
        // A code for an unknown id creates an entry that is neither local nor listed, and
        // refresh_entry removes it again at once.
        session_info& entry = entry_get(a);
        entry.code = b;
        if (refresh_entry(a)) m_state.state_set(a + ".code", b, false);
        break;
      }
      case ev_continue: {
        vopa::refc_obj<session_info> entry = entry_ref(a);
        if (refresh_entry(a)) {
          m_changed.insert(a);
          // From here on finalize_info shows a status of 0 from the server as 1 for this entry;
          // nothing clears the flag while the entry lives.
          entry->continued = true;
          entry->status = 1;
          m_state.state_set(a + ".status", std::string(status_text(entry->status)), false);
        }
        break;
      }
      case ev_mark:
        m_changed.insert(a);
        break;
      case ev_mark_all:
        // Unlike an id in m_changed, this flag alone does not make operation_done start another
        // pass; it waits for the next list answer.
        m_refresh_all = true;
        break;
      default:
        break;
    }
  }

  vopa::refc_obj<session_info> entry_ref(const std::string& id) {
    vopa::refc_obj<session_info>& slot = m_entries[id];
    if (!slot) {
      slot = vopa::refc_obj<session_info>(new session_info);
      slot->created_on = vopa::absolute_time();
    }
    return slot;
  }
  // The reference stays valid while the map holds the entry; callers that
  // may drop it (refresh_entry) before using it again hold entry_ref.
  session_info& entry_get(const std::string& id) { return *entry_ref(id); }

  // Writes what the entry shows, or removes it: true when it stays.
  bool refresh_entry(const std::string& id) {
    auto found = m_entries.find(id);
    if (found == m_entries.end()) return false;
    const session_info& entry = *found->second;
    if (entry.listed) return true;
    if (entry.local) {
      qorjson::element row;
      qorjson::element::object_type& members = row.make_object();
      members["dbid"] = qorjson::encode(id);
      members["owner"] = qorjson::encode("true");
      members["status"] = qorjson::encode(status_text(entry.status));
      members["createdOn"] = qorjson::encode(entry.created_on);
      if (!entry.path.empty()) members["path"] = qorjson::encode(entry.path);
      if (!entry.code.empty()) members["code"] = qorjson::encode(entry.code);
      publish_entry(id, row);
      return true;
    }
    m_state.state_del(id);
    m_entries.erase(found);
    return false;
  }

  // Writes only a changed row, so unchanged sessions notify nobody.
  void publish_entry(const std::string& id, const qorjson::element& row) {
    qorjson::element current;
    if (m_state.state_get(id, current) && current.kind() != qorjson::kind_raw_javascript &&
        current.kind() != qorjson::kind_raw_javascript_nb && current.equal(row))
      return;
    m_state.state_set(id, row, false);
  }

  void finalize_list(const client_handle& client, const outcome& result) {
    std::set<std::string> changed;
    // The marks are taken at the start, so one that arrives while info queries run lands in the
    // emptied set and causes another pass when this one ends.
    changed.swap(m_changed);
    const bool refresh_all = m_refresh_all;
    m_refresh_all = false;
    // 2 stands for the exception side of the outcome, read with get2; otherwise get1 holds the
    // answer.
    if (result.which() == 2) {
      log_line(vopa::format("finalize_list exception %1%", result.get2().description()));
      operation_done();
      return;
    }
    const session_list_answer answer = read_session_list_answer(result.get1());
    if (answer.outcome == session_list_answer::server_error) {
      log_line(vopa::format("error during session query: %1%", answer.code_json));
      qorjson::element shown;
      shown["text"] = qorjson::encode(answer.message);
      vopa::fut<qorjson::element> told;
      try {
        told = m_state.state_callback_invoke("message.async", shown, true);
      } catch (const vopa::exception& e) {
        // A failed call is turned into a failed future, so the hold below begins whether or not
        // the message could be shown.
        told.set_exception(e);
      }
      vopa::refc_obj<tesna_state_updater_impl> self(this);
      // operation_done is not called on this path yet. The count stays above 0 through the hold,
      // so a sync in that time hands over its client but sends no query.
      when_done(told, [self](const outcome&) { self->error_backoff(); });
      return;
    }
    if (answer.outcome == session_list_answer::no_ids) {
      log_line("finalize_list error: no dbids");
      operation_done();
      return;
    }
    if (answer.capped)
      log_line(vopa::format("finalize_list: only the first %1% ids are used", max_session_ids));

    const std::set<std::string> listed_ids(answer.ids.begin(), answer.ids.end());
    std::vector<std::string> gone;
    for (auto& [id, entry] : m_entries) {
      if (listed_ids.count(id)) continue;
      entry->listed = false;
      // Collected first and removed afterwards, since refresh_entry erases from the map this loop
      // walks. A local session keeps its entry.
      if (!entry->local) gone.push_back(id);
    }
    for (const std::string& id : gone) refresh_entry(id);

    std::size_t next = 0;
    // The sizes cut the id list into consecutive runs, and a run's index is the status of its ids.
    // With 4 ids and sizes {2, 1, 4}, group 0 takes the first two, group 1 the third, and group 2
    // is cut from 4 to the one left.
    for (std::size_t group = 0; group < answer.sizes.size() && next < answer.ids.size(); ++group) {
      const std::size_t end = next + std::min<std::size_t>(static_cast<std::size_t>(answer.sizes[group]),
                                                           answer.ids.size() - next);
      for (; next < end; ++next) {
        const std::string& id = answer.ids[next];
        if (!usable_id(id)) continue;
        session_info& entry = entry_get(id);
        // Details are asked again only if the id is new to the list, its group differs from the
        // known status, or a refresh was requested.
        if (entry.status == static_cast<int>(group) && entry.listed && !refresh_all &&
            !changed.count(id))
          continue;
        // Set ahead of the answer, so events handled meanwhile do not replace the row with a local
        // one; finalize_info takes it back if the query fails.
        entry.listed = true;
        // Counted before the query starts, while the list query's own count is given back only
        // after the loop, so the pass cannot end halfway through.
        m_pending.fetch_add(1);
        vopa::refc_obj<tesna_state_updater_impl> self(this);
        when_done(webapi_call(*client, session_info_method, session_info_params(id)),
                  [self, id](const outcome& info) { self->finalize_info(id, info); });
      }
    }
    operation_done();
  }

  void finalize_info(const std::string& id, const outcome& result) {
    // Makes a new entry if the id was removed while the query ran. Holding it by reference count
    // keeps it valid across refresh_entry.
    vopa::refc_obj<session_info> entry = entry_ref(id);
    // Assumes failure: unless a usable answer sets it again, refresh_entry at the end falls back
    // to the local row or removes the id.
    entry->listed = false;
    if (result.which() == 2) {
      log_line(vopa::format("finalize_info exception %2%: %1%", result.get2().description(), id));
    } else if (std::optional<session_info_answer> answer = read_session_info_answer(result.get1())) {
      entry->listed = true;
      entry->status = answer->status;
      qorjson::element::object_type& row = answer->info.make_object();
      if (entry->continued && entry->status == 0) {
        entry->status = 1;
        row["status"] = qorjson::encode(status_text(1));
      }
      // The path is known from this process's entry, so it is added before publish_entry compares
      // the row with the stored one.
      if (!entry->path.empty()) row["path"] = qorjson::encode(entry->path);
      publish_entry(id, answer->info);
    } else {
      log_line(vopa::format("finalize_info error: no info for %1%", id));
    }
    refresh_entry(id);
    operation_done();
  }

  void error_backoff() {
    vopa::refc_obj<tesna_state_updater_impl> self(this);
    vopa::fut<int> elapsed;
    try {
      // The timer takes a point in time, so the 300000 ms, five minutes, are added to the current
      // value of the same clock.
      elapsed = vopa::ptimer(vopa::relative_time() + error_hold_ms);
    } catch (const vopa::exception& e) {
      // No scheduler: the hold cannot be timed, so it ends now.
      log_line(vopa::format("error_backoff: %1%", e.description()));
      elapsed.set(1);
    }
    // The outcome is ignored: a timer that fails ends the hold just as one that runs out.
    vopa::pcall_(m_queue.as_executor(), [self](const ::svar2<int, vopa::exception>&) {
      self->backoff_elapsed();
    }, vopa::pcatch(vopa::executor::immediate(), elapsed));
  }

  // The list query's operation, held through the hold, ends.
  void backoff_elapsed() { operation_done(); }

  void operation_done() {
    // fetch_sub returns the old value, so only the operation that takes the count from 1 to 0 goes
    // on to end the pass.
    if (m_pending.fetch_sub(1) - 1 != 0) return;
    client_handle client;
    // Empties m_client, so no client is kept between passes.
    std::swap(client, m_client);
    // If another thread's sync has raised the count from 0 in the meantime, this call only hands
    // over its client to that pass.
    if (!m_changed.empty() && client) sync(client);
  }

  plugin::state m_state;
  // After refresh_entry has run for an id, its entry remains only if it is local or listed.
  std::map<std::string, vopa::refc_obj<session_info>> m_entries;
  std::set<std::string> m_changed;
  // Starts true, so the first usable list answer asks for the details of each usable id it covers.
  bool m_refresh_all = true;
  vopa::queued_executor m_queue;
  std::atomic<int> m_pending{0};
  client_handle m_client;
};

}  // namespace

vopa::refc_obj<i_sessions_updater> make_state_updater(const std::string& grid) {
  return vopa::refc_obj<i_sessions_updater>(new tesna_state_updater_impl(grid));
}

}  // namespace qor_tesna
