// The address check against the relay stand-in in this process: exactly one
// result per check (the connected handle, or null), the check's log lines in
// order, and the handle freed afterwards whatever the receiver does.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "base/exception.h"
#include "handle/address_checker.h"
#include "handle/handle_test_support.h"
#include "http/cgi_params.h"
#include "log/errlog.h"
#include "settings/config_store.h"
#include "tls/log_capture.h"

namespace {

using handle_test::options_map;
using strings = std::vector<std::string>;

// What one check did, shared by the test and its receiver.
struct check_record {
  std::mutex mutex;
  std::condition_variable changed;
  strings results;  // "handle" or "null", one per on_result
  // Read from the handle during on_result.
  options_map handle_options;
  std::string servicereconnect;
  vopa::cgi_param_map connect_options;
  std::string server;
  // Set by the receiver's destructor, so it also shows that the check holds no reference to the
  // receiver any more.
  bool receiver_released = false;
  // Set by freed_watch. It stays false after a null result, because there is no handle to put the
  // watch on, so it may be waited for only after "handle".
  bool handle_freed = false;

  // Takes a pointer to member so that both flags share one path. The change is made under the
  // mutex, so that a waiter cannot miss it between testing the flag and going to sleep.
  void set(bool check_record::*flag) {
    std::lock_guard<std::mutex> hold(mutex);
    this->*flag = true;
    changed.notify_all();
  }
  // A bound for a broken build, not protocol time.
  bool wait(bool check_record::*flag) {
    std::unique_lock<std::mutex> hold(mutex);
    // Gives false when the time runs out, which fails the test instead of leaving it hanging.
    return changed.wait_for(hold, std::chrono::seconds(60), [&] { return this->*flag; });
  }
};

// Put on the handle during on_result: the handle's state lets go of it only
// when the handle itself is freed.
class freed_watch : public vopa::AutoTransportFilter {
 public:
  explicit freed_watch(std::shared_ptr<check_record> record) : m_record(std::move(record)) {}
  ~freed_watch() override { m_record->set(&check_record::handle_freed); }
  void configure(const std::map<std::string, std::string>&, std::string&, vopa::transport_report_fn,
                 void*, vopa::object<vopa::httpt_password>) override {}
  // The watch is enabled only once the connection stands and exists for its destructor alone, so a
  // request for a sink would be an error.
  vopa::object<Sink> create_sink(vopa::object<rptTransportSink>) override {
    throw vopa::exception("not a filter");
  }

 private:
  std::shared_ptr<check_record> m_record;
};

// "(none)" marks a getter that failed, as distinct from one that answered with an empty text. The
// text is taken by its length and not up to a zero byte.
std::string text_of(int (*get)(autotransport*, const char**, int*), autotransport* h) {
  const char* text = nullptr;
  int length = 0;
  if (!get(h, &text, &length)) return "(none)";
  return std::string(text, static_cast<std::size_t>(length));
}

class test_receiver : public vopa::i_address_checker {
 public:
  test_receiver(options_map options, std::shared_ptr<check_record> record, bool throws)
      : m_options(std::move(options)), m_record(std::move(record)), m_throws(throws) {}
  ~test_receiver() override { m_record->set(&check_record::receiver_released); }

  std::map<std::string, std::string> get_options() override { return m_options; }

  void on_result(autotransport* h) override {
    // In the log, so that its place among the check's lines shows.
    vopa::errlog("checker test").log(0, h ? "result handle" : "result null");
    // Read before the record is locked: the big lock comes first, as for
    // the watch that the handle's end frees under it.
    options_map handle_options;
    std::string servicereconnect, connect_options, server;
    if (h) {
      {
        // The handle's state is read under the big lock, and copies are taken so that nothing
        // refers to the state once the lock is gone. The block ends before the getters below are
        // called.
        vopa::big_lock_guard lock;
        handle_options = autotransport::state(h).options;
        servicereconnect = autotransport::state(h).servicereconnect;
      }
      connect_options = text_of(&autotransport_get_connect_options, h);
      server = text_of(&autotransport_get_server, h);
    }
    {
      // The big lock is no longer held here. Asking for it while holding this mutex could deadlock
      // with a thread that frees the handle, which takes the two in the opposite order.
      std::lock_guard<std::mutex> hold(m_record->mutex);
      // Appended and not assigned, so that a second result for the same check would be seen.
      m_record->results.push_back(h ? "handle" : "null");
      m_record->handle_options = std::move(handle_options);
      m_record->servicereconnect = std::move(servicereconnect);
      m_record->connect_options = vopa::cgi_parse_param(connect_options, '&', '=');
      m_record->server = std::move(server);
    }
    // Done after the record's mutex is released. From here on the handle keeps the watch alive,
    // and the watch in turn keeps the record alive.
    if (h) {
      autotransport_enable_filter_(
          h, vopa::object<vopa::AutoTransportFilter>(new freed_watch(m_record)));
    }
    // Thrown last, when the result is recorded and the watch is in place, so the test can follow
    // the handle's end just as in the cases that do not throw.
    if (m_throws) throw vopa::exception("receiver failed");
  }

 private:
  const options_map m_options;
  const std::shared_ptr<check_record> m_record;
  const bool m_throws;
};

// "PORT" in a value stands for the port the case names.
options_map with_port(options_map options, int port) {
  for (auto& [key, value] : options) {
    const std::size_t at = value.find("PORT");
    if (at != std::string::npos) value.replace(at, 4, std::to_string(port));
  }
  return options;
}

class AddressChecker : public handle_test::standin_test {
 protected:
  // Runs one check to its end: the receiver let go, and a handle it was
  // given freed.
  std::shared_ptr<check_record> check(const options_map& options, bool throws = false) {
    // The test keeps only this record and no reference to the receiver, so the receiver's
    // destructor runs as soon as the check lets go of it.
    auto record = std::make_shared<check_record>();
    vopa::start_address_checker(
        vopa::refc_obj<vopa::i_address_checker>(new test_receiver(options, record, throws)));
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(record->wait(&check_record::receiver_released));
    bool handle_given;
    {
      // Needed even after the wait: the record is shared with the threads of the check, and
      // results is a plain vector.
      std::lock_guard<std::mutex> hold(record->mutex);
      handle_given = !record->results.empty() && record->results.front() == "handle";
    }
    if (handle_given) {
      // The receiver can be gone before the handle is. Waiting for both means that callers look at
      // the log and the connections only after the handle's end.
      EXPECT_TRUE(record->wait(&check_record::handle_freed));
    }
    return record;
  }

  // The lines of the check and of the receiver, without their areas'
  // prefixes but for "connection".
  static strings check_lines(const log_capture& log) {
    strings lines;
    // Keeps lines in the order they were logged, so the receiver's "result handle" shows its place
    // among the check's own lines. "address_checker: starting check" becomes "starting check";
    // lines of other areas are dropped.
    for (const std::string& line : log.matching(": ")) {
      for (const std::string prefix : {"address_checker: ", "checker test: "}) {
        if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
      }
      // None of the expected lists holds a line with this prefix, so a connection that logs
      // something under it makes the comparison fail.
      if (line.rfind("connection: ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }
};

struct reachable_case {
  const char* name;
  options_map options;
  // The options the handle had when it was given.
  options_map expected;
  // Kept apart from expected because the service is stored in a field of its own and not among the
  // handle's options.
  std::string servicereconnect;
};

// Lets gtest print a case by its name when a test fails.
std::ostream& operator<<(std::ostream& out, const reachable_case& c) { return out << c.name; }

class ReachableAddress : public AddressChecker,
                         public testing::WithParamInterface<reachable_case> {};

TEST_P(ReachableAddress, GivesTheConnectedHandleOnceThenClosesAndFreesIt) {
  std::unique_ptr<standin::relay_standin> relay = start_relay();
  const int port = relay->port();
  // Capturing has to begin before the check does, or its first line would be lost.
  log_capture log;
  const std::shared_ptr<check_record> record = check(with_port(GetParam().options, port));

  // Compares the whole list, so a second result fails just as a missing one does.
  EXPECT_EQ(record->results, strings{"handle"});
  // The receiver's line stands before "done" and "broken broken": the connection is still up while
  // on_result runs and is ended only afterwards.
  EXPECT_EQ(check_lines(log), (strings{"starting check", "we have connection", "result handle",
                                       "done", "broken broken"}));
  EXPECT_EQ(record->server, "standin");
  options_map expected = with_port(GetParam().expected, port);
  // The handle also keeps the address under "original". It equals "connect" in all the cases, so
  // it is added here and not in each of them.
  expected["original"] = expected["connect"];
  EXPECT_EQ(record->handle_options, expected) << "no other option reaches the handle";
  EXPECT_EQ(record->servicereconnect, GetParam().servicereconnect);
  // A missing key reads as an empty text and fails the comparison.
  EXPECT_NE(record->connect_options["info::reproduce"], "") << "the trial's record is captured";
  EXPECT_NE(record->connect_options["info::transport"], "");
  // One connection serves both the trial and the handle that is given out, and it is closed by the
  // time the check has ended.
  EXPECT_EQ(mux_connections(), 1);
  EXPECT_TRUE(connection_closed(1));
  // First contact pins the grid for the address and its certificate.
  EXPECT_EQ(riro::get_config_string_ex(riro::CurrentUser, "Grid destinations\\127.0.0.1", nullptr),
            "standin");
  EXPECT_EQ(env.grid_setting("key_cs"), qor_test::relay_test_credentials().ca_certificate);
}

// A missing and an empty httpt_port both get the default list. For http and https the presence of
// the key counts and not its value: "" and "0" both arrive as "1". The service goes to
// servicereconnect, and an empty service or product leaves no trace. Options such as force,
// http_proxy, retry and connect_timeout do not reach the handle at all.
INSTANTIATE_TEST_SUITE_P(
    Options, ReachableAddress,
    testing::Values(
        reachable_case{"PortsGiven",
                       {{"connect", "127.0.0.1"}, {"httpt_port", "PORT"}},
                       {{"connect", "127.0.0.1"}, {"httpt_port", "PORT"}},
                       ""},
        reachable_case{"PortsMissing",
                       {{"connect", "127.0.0.1:PORT"}},
                       {{"connect", "127.0.0.1:PORT"}, {"httpt_port", "7615,443,80"}},
                       ""},
        reachable_case{"PortsEmpty",
                       {{"connect", "127.0.0.1:PORT"}, {"httpt_port", ""}},
                       {{"connect", "127.0.0.1:PORT"}, {"httpt_port", "7615,443,80"}},
                       ""},
        reachable_case{"FlagsApplied",
                       {{"connect", "127.0.0.1"},
                        {"httpt_port", "PORT"},
                        {"http", ""},
                        {"https", "0"},
                        {"service", "svc"},
                        {"product", "checker"}},
                       {{"connect", "127.0.0.1"},
                        {"httpt_port", "PORT"},
                        {"http", "1"},
                        {"https", "1"},
                        {"product", "checker"}},
                       "svc"},
        reachable_case{"OthersIgnored",
                       {{"connect", "127.0.0.1"},
                        {"httpt_port", "PORT"},
                        {"service", ""},
                        {"product", ""},
                        {"force", "https_connect"},
                        {"http_proxy", "127.0.0.1:1"},
                        {"retry", "5"},
                        {"connect_timeout", "1"}},
                       {{"connect", "127.0.0.1"}, {"httpt_port", "PORT"}},
                       ""}),
    [](const testing::TestParamInfo<reachable_case>& info) {
      // gtest makes this part of the test's name, so the case names must be unique and free of
      // spaces and punctuation.
      return std::string(info.param.name);
    });

struct null_case {
  const char* name;
  options_map options;
  // The check's own lines only; the test adds the receiver's "result null" behind them.
  strings lines;
};

std::ostream& operator<<(std::ostream& out, const null_case& c) { return out << c.name; }

class NoRelay : public AddressChecker, public testing::WithParamInterface<null_case> {};

TEST_P(NoRelay, GivesNullOnce) {
  // Closed: bound, never listening.
  socket_test::loopback_socket closed(AF_INET, socket_test::loopback_socket::bound_only);
  // The socket has to live until the check is over: while it is bound, no other program can listen
  // on the port and answer in place of nobody.
  ASSERT_TRUE(closed.ok());
  log_capture log;
  const std::shared_ptr<check_record> record = check(with_port(GetParam().options, closed.port()));

  EXPECT_EQ(record->results, strings{"null"});
  strings expected = GetParam().lines;
  // The null result comes last. Without a connection there is nothing to end, so neither "done"
  // nor "broken broken" follows it.
  expected.push_back("result null");
  EXPECT_EQ(check_lines(log), expected);
}

// A missing and an empty address are turned down before "starting check" is logged. A closed port
// is found out only by trying, so there the start is logged first. The receiver gets its null in
// both situations.
INSTANTIATE_TEST_SUITE_P(
    Options, NoRelay,
    testing::Values(
        null_case{"NoConnect", {{"httpt_port", "PORT"}}, {"empty address was given"}},
        null_case{"EmptyConnect",
                  {{"connect", ""}, {"httpt_port", "PORT"}, {"http", "1"}},
                  {"empty address was given"}},
        null_case{"ClosedPort",
                  {{"connect", "127.0.0.1"}, {"httpt_port", "PORT"}},
                  {"starting check", "invalid address was provided"}},
        null_case{"ClosedPortInTheAddress",
                  {{"connect", "127.0.0.1:PORT"}},
                  {"starting check", "invalid address was provided"}}),
    [](const testing::TestParamInfo<null_case>& info) { return std::string(info.param.name); });

TEST_F(AddressChecker, AThrowingReceiverStillHasTheHandleClosedAndFreed) {
  std::unique_ptr<standin::relay_standin> relay = start_relay();
  log_capture log;
  // The last argument makes the receiver throw at the end of on_result, after it has recorded the
  // handle.
  const std::shared_ptr<check_record> record = check(
      {{"connect", "127.0.0.1"}, {"httpt_port", std::to_string(relay->port())}}, true);

  // The exception must not lead to a second call with null.
  EXPECT_EQ(record->results, strings{"handle"});
  // The failure is logged between the result and "done": the exception is caught, and the steps
  // that end the connection still run after it.
  EXPECT_EQ(check_lines(log),
            (strings{"starting check", "we have connection", "result handle",
                     "a sink failed: receiver failed", "done", "broken broken"}));
  // Together with the wait for handle_freed in check, this shows that a throwing receiver leaks
  // neither the connection nor the handle.
  EXPECT_TRUE(connection_closed(1));
}

}  // namespace
