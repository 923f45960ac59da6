#include "runtime/notify_sink.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exception.h"
#include "tls/log_capture.h"

namespace {

// Whatever the sink throws stays with the sink: the caller goes on, and the
// log names the area and what was thrown.
TEST(NotifySink, DropsAndLogsWhatTheSinkThrows) {
  struct sink_case {
    const char* name;
    std::function<void()> sink;
    const char* logged;  // null: nothing is logged
  };
  const sink_case cases[] = {
      {"returns", [] {}, nullptr},
      {"throws vopa::exception", [] { throw vopa::exception("peer gone"); }, "a sink failed: peer gone"},
      {"throws a function exception", [] { throw vopa::exception::function("received"); },
       "a sink failed: "},
      {"throws std::exception", [] { throw std::runtime_error("no room"); }, "a sink failed: no room"},
      {"throws something else", [] { throw 7; }, "a sink failed: unknown exception"},
  };
  for (const sink_case& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture log;
    int calls = 0;
    vopa::notify_sink("sink test", [&] {
      ++calls;
      c.sink();
    });
    EXPECT_EQ(calls, 1);
    const std::vector<std::string> lines = log.matching("sink test: ");
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

}  // namespace
