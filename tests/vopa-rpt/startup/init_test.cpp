#include "startup/init.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/big_lock.h"
#include "log/errlog.h"
#include "netbuf/netbuf.h"
#include "netbuf/netbuf_impl.h"
#include "runtime/random.h"
#include "runtime/runtime_hooks.h"
#include "runtime/time_base.h"
#include "base/exception.h"
#include "fresh_probe.h"
#include "host_runtime.h"

namespace {

using testing::HasSubstr;

// --- a synthetic host table whose every entry is a distinct word ---------

template <int N, class R, class... A>
R fake(A...) {
  return R();
}

struct captured_lines {
  std::mutex m;
  std::vector<std::string> short_form, long_form;
};
captured_lines& captured() {
  static captured_lines c;
  return c;
}
void record_line(const char* line) {
  std::lock_guard<std::mutex> hold(captured().m);
  captured().short_form.push_back(line);
}
void record_line2(const char* line, unsigned long length) {
  std::lock_guard<std::mutex> hold(captured().m);
  captured().long_form.emplace_back(line, length);
}

void* fake_netbuf_impl[4];
int fake_thread_errors;
void (*fake_crash_slot)();
char fake_tz[2];

vopa_api_t fake_table(int32_t version) {
  vopa_api_t t{};
  t.version = version;
  t.vopa_lock = fake<0, void>;
  t.vopa_unlock = fake<1, void>;
  t.log_line = record_line;
  t.netbuf_impl = fake_netbuf_impl;
  t.relative_time = fake<4, long long>;
  t.absolute_time = fake<5, long long>;
  t.schedule_task = fake<6, long long>;
  t.cancel_task = fake<7, void>;
  t.make_socket = fake<8, int>;
  t.make_forbidden_socket = fake<9, int>;
  t.remove_forbidden_socket = fake<10, void>;
  t.drop_dead = fake<11, void>;
  t.rand = fake<12, int>;
  t.thread_startup_error = &fake_thread_errors;
  t.enable_debug_dump = fake<14, void>;
  t.find_iso639 = fake<15, int>;
  t.make_socket2 = fake<16, int>;
  t.make_forbidden_socket2 = fake<17, int>;
  t.make_socket3 = fake<18, int>;
  t.final_crash_function = &fake_crash_slot;
  t.schedule_task_executor = fake<20, long long>;
  t.schedule_task2 = fake<21, long long>;
  t.schedule_task_executor2 = fake<22, long long>;
  t.tztime_2_time_t = &fake_tz[0];
  t.time_t_2_tztime = &fake_tz[1];
  t.vopa_lock_forbidden = fake<25, void>;
  t.absolute_system_time = fake<26, long long>;
  t.log_line2 = record_line2;
  return t;
}

// Reads entry i the way a copy from another build would: by byte offset.
void* entry_word(const vopa_api_t& t, int i) {
  void* word;
  std::memcpy(&word, reinterpret_cast<const char*>(&t) + vopa::api_entry_offset(i), sizeof word);
  return word;
}

// The oldest table version whose entry a copy reads; entries absent here are
// checked separately (log sinks) or never read.
int first_version_reading(int entry) {
  switch (entry) {
    case 14: return 1;
    case 16: case 17: return 4;
    case 18: return 5;
    case 19: return 6;
    case 20: return 7;
    case 21: case 22: return 8;
    case 23: case 24: return 9;
    case 25: return 10;
    case 26: return 15;
    default: return 0;
  }
}
constexpr int reported_entries[] = {0,  1,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                    14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26};

probe_report start_probe(vopa_api_t* table, vopa::module_profile profile,
                         void (*own_sink)(const char*, unsigned long) = nullptr,
                         int* result = nullptr) {
  probe_report report{};
  probe_start_fn start = load_fresh_probe();
  EXPECT_NE(start, nullptr);
  if (!start) return report;
  const int r = start(table, static_cast<int>(profile), own_sink, &report);
  if (result) *result = r;
  else EXPECT_EQ(r, 0) << report.error;
  return report;
}

// --- binding by table version ----------------------------------------------

class BindingByVersion : public testing::TestWithParam<int32_t> {};

TEST_P(BindingByVersion, ReadsExactlyTheEntriesItsVersionCarries) {
  const int32_t version = GetParam();
  vopa_api_t table = fake_table(version);
  probe_report r = start_probe(&table, vopa::module_profile::desktop_plugin);

  for (int i : reported_entries) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const bool read = version >= 0 && version >= first_version_reading(i);
    if (read) {
      EXPECT_EQ(r.bound[i], entry_word(table, i));
    } else {
      EXPECT_NE(r.bound[i], entry_word(table, i));
      // Hooks stay unset; the lock and the thread-error counter stay the copy's own.
      if (i > 1 && i != 13) EXPECT_EQ(r.bound[i], nullptr);
      else EXPECT_NE(r.bound[i], nullptr);
    }
  }

  // The fake table carries no usable buffer implementation: the copy keeps
  // its own.
  EXPECT_NE(r.netbuf_table, nullptr);
  EXPECT_NE(r.netbuf_table, vopa::netbuf_impl::module_table());

  // The log sink: the old NUL-terminated one up to version 15, the
  // length-taking one from 16 on, none for a table that is not read.
  captured().short_form.clear();
  captured().long_form.clear();
  r.log("probe", "line one");
  r.flush();
  const std::vector<std::string> expected = {"probe: line one"};
  const bool has_sink = version >= 0;
  EXPECT_EQ(captured().short_form,
            has_sink && version <= 15 ? expected : std::vector<std::string>{});
  EXPECT_EQ(captured().long_form, has_sink && version >= 16 ? expected : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Versions, BindingByVersion, testing::Values(-1, 3, 10, 15, 16, 19),
                         [](const testing::TestParamInfo<int32_t>& info) {
                           return info.param < 0 ? std::string("Negative")
                                                 : "Version" + std::to_string(info.param);
                         });

// --- start-up rules --------------------------------------------------------

TEST(Init, SecondStartFailsInEveryModule) {
  try {
    vopa::init again(nullptr);
    FAIL() << "a second start succeeded";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), "vopa-rpt already initialized");
  }

  probe_report r = start_probe(nullptr, vopa::module_profile::desktop_plugin);
  char error[256] = {};
  EXPECT_EQ(r.start_again(error, sizeof error), 1);
  EXPECT_STREQ(error, "vopa-rpt already initialized");
}

struct courier_case {
  int32_t version;  // -2: no table at all
  bool starts;
  const char* logged;
};

class CourierTable : public testing::TestWithParam<courier_case> {};

std::vector<std::string>& courier_lines() {
  static std::vector<std::string> lines;
  return lines;
}
void courier_sink(const char* line, unsigned long length) { courier_lines().emplace_back(line, length); }

TEST_P(CourierTable, NeedsVersionTen) {
  const courier_case c = GetParam();
  vopa_api_t table = fake_table(c.version);
  courier_lines().clear();
  int result = -1;
  probe_report r = start_probe(c.version == -2 ? nullptr : &table,
                               vopa::module_profile::courier_plugin, courier_sink, &result);
  EXPECT_EQ(result, c.starts ? 0 : 1);
  if (c.starts) {
    EXPECT_EQ(r.bound[0], entry_word(table, 0));
    return;
  }
  EXPECT_STREQ(r.error, "vopa-rpt api missing");
  r.flush();
  EXPECT_THAT(courier_lines(), testing::ElementsAre(c.logged));
  // A refused table is not bound at all.
  EXPECT_NE(r.bound[0], entry_word(table, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Versions, CourierTable,
    testing::Values(
        courier_case{-2, false, "vopa::init: host function table version 10 wanted, found -1"},
        courier_case{9, false, "vopa::init: host function table version 10 wanted, found 9"},
        courier_case{10, true, nullptr}, courier_case{19, true, nullptr}),
    [](const testing::TestParamInfo<courier_case>& info) {
      return info.param.version == -2 ? std::string("NoTable")
                                      : "Version" + std::to_string(info.param.version);
    });

// Signal dispositions are the program's: a copy started with any table,
// even one too old to read, leaves them alone.
TEST(Init, OnlyAModuleWithoutTableSetsSignals) {
  struct sigaction old_pipe {}, old_child {};
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGCHLD, SIG_DFL);

  vopa_api_t unread = fake_table(-1);
  start_probe(&unread, vopa::module_profile::desktop_plugin);
  ::sigaction(SIGPIPE, nullptr, &old_pipe);
  ::sigaction(SIGCHLD, nullptr, &old_child);
  EXPECT_EQ(old_pipe.sa_handler, SIG_DFL);
  EXPECT_EQ(old_child.sa_handler, SIG_DFL);

  start_probe(nullptr, vopa::module_profile::desktop_plugin);
  ::sigaction(SIGPIPE, nullptr, &old_pipe);
  ::sigaction(SIGCHLD, nullptr, &old_child);
  EXPECT_EQ(old_pipe.sa_handler, SIG_IGN);
  // An empty handler, not SIG_IGN: exited children must stay waitable.
  EXPECT_NE(old_child.sa_handler, SIG_IGN);
  EXPECT_NE(old_child.sa_handler, SIG_DFL);
}

// --- the host's own table ----------------------------------------------------

// Table entries are packed at 4-byte offsets: read them by value, never
// through a reference.
template <class T>
T entry(T value) {
  return value;
}

TEST(HostTable, CarriesTheHostsServices) {
  vopa::init& host = host_runtime();
  EXPECT_EQ(entry(host.version), 19);
  EXPECT_EQ(entry(host.vopa_lock), vopa::vopa_lock);
  EXPECT_EQ(entry(host.vopa_unlock), vopa::vopa_unlock);
  EXPECT_EQ(entry(host.vopa_lock_forbidden), &vopa::vopa_lock_forbidden);
  EXPECT_EQ(entry(host.relative_time), &vopa::relative_time);
  EXPECT_EQ(entry(host.rand), &vopa::rand);
  EXPECT_EQ(entry(host.make_socket), &vopa::host_make_socket);
  EXPECT_EQ(entry(host.make_socket3), &vopa::host_make_socket3);
  EXPECT_EQ(entry(host.schedule_task2), &vopa::host_schedule_task2);
  EXPECT_EQ(entry(host.absolute_time), &vopa::absolute_time);
  EXPECT_EQ(entry(host.absolute_system_time), &vopa::absolute_system_time);
  EXPECT_EQ(entry(host.log_line), &vopa::init::log_line_);
  EXPECT_EQ(entry(host.log_line2), &vopa::init::log_line2_);
  EXPECT_EQ(entry(host.reserved), nullptr);
  auto find_iso639 = entry(host.find_iso639);
  EXPECT_EQ(find_iso639("en", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
}

// --- module isolation --------------------------------------------------------

std::vector<std::string>& host_lines() {
  static std::vector<std::string> lines;
  return lines;
}
void host_sink(const char* line, unsigned long length) { host_lines().emplace_back(line, length); }

// A plug-in's copy of the runtime must stay its own module (its start with
// the host's table succeeds instead of finding the host's started flag) and
// must then use the host's services: the big lock and the log.
TEST(ModuleIsolation, PluginCopyBindsToHostServicesOnly) {
  vopa::errlog::set_logline_callback_all(host_sink);
  probe_report r = start_probe(&host_runtime(), vopa::module_profile::desktop_plugin);
  EXPECT_EQ(r.error[0], '\0');

  EXPECT_EQ(r.bound[0], reinterpret_cast<void*>(vopa::vopa_lock));
  EXPECT_EQ(r.bound[1], reinterpret_cast<void*>(vopa::vopa_unlock));
  EXPECT_EQ(r.bound[4], reinterpret_cast<void*>(&vopa::relative_time));
  EXPECT_EQ(r.bound[12], reinterpret_cast<void*>(&vopa::rand));
  EXPECT_EQ(r.bound[13], vopa::thread_startup_error);

  // Buffers cross as plain handles, because both sides use the host's
  // implementation.
  EXPECT_EQ(r.netbuf_table, vopa::netbuf_impl::module_table());
  vopa::netbuf from_plugin(r.make_buffer("made in the plug-in"), false);
  EXPECT_EQ(from_plugin.to_string(), "made in the plug-in");

  // Each module has its own writer: the plug-in's escapes the backquote,
  // then the host's escapes the escape.
  r.log("plugin", "hello `world`");
  r.flush();
  vopa::errlog::wait_for_flush();
  EXPECT_THAT(host_lines(), testing::ElementsAre("plugin: hello `6060world`6060"));
}

}  // namespace
