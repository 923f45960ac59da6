#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/errlog.h"
#include "runtime/post_job.h"
#include "session_test_support.h"

namespace {

std::mutex g_lines_mutex;
std::vector<std::string> g_lines;

void capture(const char* line, unsigned long length) {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  g_lines.emplace_back(line, length);
}

// Log lines of one area, taken from the log writer's line sink.
class log_capture {
 public:
  log_capture() { vopa::errlog::set_logline_callback_all(capture); }
  ~log_capture() {
    vopa::errlog::wait_for_flush();
    vopa::errlog::set_logline_callback_all(nullptr);
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    g_lines.clear();
  }
  int count(const std::string& line) {
    vopa::errlog::wait_for_flush();
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    int n = 0;
    for (const std::string& l : g_lines) n += l == line;
    return n;
  }
};

// Runs on the connection executor: holds it until released, so that work
// posted behind it has not begun.
struct gate_job {
  std::shared_future<void> open;
  std::shared_ptr<std::promise<void>> entered;
  void run() {
    entered->set_value();
    open.wait_for(std::chrono::seconds(60));
  }
};

struct marker_job {
  std::shared_ptr<std::promise<void>> reached;
  void run() { reached->set_value(); }
};

void wait_for_connect_executor() {
  auto reached = std::make_shared<std::promise<void>>();
  auto done = reached->get_future();
  vopa::post_job(*qor_tesna::get_executor(qor_tesna::POOL_CONNECT), std::make_unique<marker_job>(marker_job{reached}));
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(session_start, a_start_while_a_step_is_queued_posts_nothing) {
  log_capture log;
  auto s = qor_session_test::make_controller();
  const std::string posted = s->name() + ": starting server_connect_thread with executor delay: 0";

  std::promise<void> open;
  auto entered = std::make_shared<std::promise<void>>();
  auto in_gate = entered->get_future();
  vopa::post_job(*qor_tesna::get_executor(qor_tesna::POOL_CONNECT),
                 std::make_unique<gate_job>(gate_job{open.get_future().share(), entered}));
  ASSERT_EQ(in_gate.wait_for(std::chrono::seconds(60)), std::future_status::ready);

  s->connect();
  s->start(false);
  s->start(false);
  EXPECT_EQ(log.count(posted), 1);

  // Once the step has begun, the next start posts again.
  open.set_value();
  wait_for_connect_executor();
  s->start(false);
  EXPECT_EQ(log.count(posted), 2);
  wait_for_connect_executor();
}

}  // namespace
