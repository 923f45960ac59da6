#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "runtime/semaphore.h"
#include "errorreport/autotransport_api.h"
#include "errorreport/error_reporting_cb.h"
#include "relay/crashdump_channel.h"

namespace vopa {

// The upload engine of an error-report run: connects to the relay server
// through the installed automatic transport (errorreport/autotransport_api.h),
// offers the listed files on the service "CRASHDUMPS", asks the user through
// the callback object, sends what the server accepts and reports state and
// progress. One engine makes one attempt; a failed run is not retried.
//
//   error_reporting_core engine(options, callback);
//   engine.list_files(files, small_information);
//   engine.run();  // blocks until Done
//
// A sent file is deleted once the server confirms it; a file the server
// refuses while accepting another is deleted too. Everything else stays:
// nothing accepted, the user declines, the run fails.
//
// run() blocks its thread; the transport's callbacks and the sink operations
// run on the transport's thread under the big lock. The file list and the
// sending are kept under the big lock; the rest that both threads touch is
// atomic.
class error_reporting_core : public crashdumpChannelSink {
 public:
  using reporting_state = error_reporting_cb::reporting_state;

  // The options of the hand-over ("connect", "connect_options", "reproduce",
  // "pid"). Throws the function exception "error_reporting_core" without a
  // callback object.
  error_reporting_core(const std::map<std::string, std::string>& options,
                       error_reporting_cb* callback);
  // Frees a transport left over, then tells Cleanup.
  ~error_reporting_core() override;
  error_reporting_core(const error_reporting_core&) = delete;
  error_reporting_core& operator=(const error_reporting_core&) = delete;

  // The files to offer, at most the first 11 that have a size and a time (a
  // file without is deleted), and the small information sent with the
  // offer, which is taken over (small_information is left empty).
  void list_files(const std::vector<std::string>& files, netbuf& small_information);

  // The whole run; ends with the state Done (after Failed on any failure)
  // and never throws.
  void run();

  // Sends the next accepted file; with none left, the run is over.
  void next();

  // The server's answers.
  void crashdump_received(const unsigned long long& id) override;
  void crashdump_error(const unsigned long long& id) override;
  void accept_crashdumps(const unsigned long long& age,
                         const std::vector<unsigned long long>& ids) override;

  static constexpr std::size_t max_offered_files = 11;

 private:
  enum class outcome { open, finished, failed };

  // The file on its way to the server.
  struct sending {
    bool active = false;
    std::size_t index = 0;
    unsigned long long id = 0;
    unsigned long long size = 0;
  };

  bool converse();
  void open_transport();
  void wait_for_server();
  void ask_user();
  void report_progress();
  void free_transport();

  // Stores the state and tells it; the answer, false without a state function.
  bool tell(reporting_state state);
  // Ends the wait with the outcome, unless one was reached before.
  void stop(outcome result);

  static void on_report(void* user, const char* line);
  static void on_received(void* user, long long channel, void* packet);
  static void on_broken(void* user);
  static void on_queue_empty(void* user);
  static void on_channel_closed(void* user, long long channel);
  static void on_channel_error(void* user, long long channel, const char* text);
  static void on_pong(void* user, void* payload);

  const std::map<std::string, std::string> m_options;
  error_reporting_cb* const m_callback;
  const autotransport_api* m_api = nullptr;
  autotransport_handle* m_handle = nullptr;  // owned; changed under the big lock
  std::atomic<long long> m_channel{-1};

  std::vector<std::map<std::string, std::string>> m_local;    // "file" is the full path
  std::vector<std::map<std::string, std::string>> m_offered;  // "file" is the base name
  netbuf m_small_information;

  // Under the big lock.
  std::vector<unsigned long long> m_accepted;  // one per offered file; 0 = refused
  std::size_t m_next = 0;
  sending m_sending;

  unsigned long long m_total = 0;  // bytes offered
  std::atomic<unsigned long long> m_done{0};
  std::atomic<long long> m_last_activity{0};  // vopa::relative_time
  semaphore m_wake{0, 0};
  int m_timeout_seconds = 20;
  std::atomic<int> m_state{error_reporting_cb::Connecting};
  std::atomic<outcome> m_outcome{outcome::open};
};

}  // namespace vopa
