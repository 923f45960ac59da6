// The plug-in's end of the encoder proxy against the real launcher and
// plug-in library of the build, each case with socket and log folders of
// its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/log_switches.h"
#include "process/process_test_support.h"
#include "ipc2/ipc2.h"
#include "ipc2/socket_link.h"
#include "proxy/encoder_proxy_base.h"
#include "proxy/proxy_folders.h"
#include "proxy/proxy_message.h"
#include "proxy/proxy_wait.h"
#include "proxy/start_proxy_streamer.h"
#include "proxy_test_support.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "support/x11/xvfb_server.h"
#include "tls/log_capture.h"

namespace {

using namespace std::chrono_literals;
using proxy_test::patience;
using proxy_test::recording_transport;
using proxy_test::test_folders;

// The index of the first line at or after `from` holding every text; -1.
long line_index(const std::vector<std::string>& lines, const std::vector<std::string>& texts, long from = 0) {
  for (std::size_t i = static_cast<std::size_t>(from); i < lines.size(); ++i) {
    bool all = true;
    for (const auto& text : texts) all = all && lines[i].find(text) != std::string::npos;
    if (all) return static_cast<long>(i);
  }
  return -1;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Stands in for the supervision's clock: each wait returns at once and
// counts the time it stood for.
// With children_end, each wait first lets every child of the test end, so
// that a launched process that fails is seen as ended at the next step.
class counting_waits {
 public:
  explicit counting_waits(bool children_end = false) {
    desktop::set_proxy_wait([this, children_end](desktop::wake_signal& signal, long long ms) {
      if (children_end)
        qor_test::wait_until(
            [] {
              for (const auto& child : process_test::children_of_this_process())
                if (!process_test::has_ended(child.pid)) return false;
              return true;
            },
            patience);
      m_waited += ms;
      return signal.raised();
    });
  }
  ~counting_waits() { desktop::set_proxy_wait({}); }
  long long waited() const { return m_waited.load(); }

 private:
  std::atomic<long long> m_waited{0};
};

// One stream's case: folders of its own, the build's launcher, and nothing
// of any stream left at its end.
class EncoderProxyStream : public testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(proxy_test::wait_for_no_children()) << proxy_test::children().size();
    EXPECT_TRUE(qor_test::wait_until([&] { return m_folders.socket_entries().empty(); }, patience));
    jorm::apply_log_mask(0);
  }

  test_folders m_folders;
  log_capture m_log;
};

int thread_count() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) count += entry.exists();
  return count;
}

// The proxy cannot start: the transport closes when the launched process
// ends, or after the check-in wait of ten seconds (steps of 100 ms on the
// supervision's clock) when it runs and never checks in, with the reason in
// the log and no process or folder left.
TEST(EncoderProxyStart, AProxyThatCannotStartClosesTheTransportAfterTheCheckInWait) {
  qor_test::temp_folder empty;
  qor_test::temp_folder silent;
  qor_test::write_file(silent.file("jorm_stream"), "#!/bin/sh\nexec sleep 60\n");
  ASSERT_EQ(::chmod(silent.file("jorm_stream").c_str(), 0700), 0);
  const struct {
    const char* name;
    std::string launcher;
    std::string sockets;
    const char* line;
    bool launcher_ends;  // the launched process ends at once
    long long waited;    // at most this much when the launcher ends, else exactly
  } cases[] = {
      {"missing launcher", empty.path(), "", "encoder_proxy_client: cannot start proxy process binary", true, 100},
      {"a launcher that never checks in", silent.path(), "",
       "encoder_proxy_client: cannot start proxy process binary", false, 10000},
      {"no socket folder", "", "/nonexistent/sockets", "encoder_proxy_client: err : ", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_folders folders(c.launcher);
    if (!c.sockets.empty())
      desktop::set_proxy_folders({folders.log(), c.sockets, proxy_test::desktop_output_folder()});
    log_capture log;
    counting_waits waits(c.launcher_ends);
    vopa::refc_obj<recording_transport> transport(new recording_transport);
    auto encoder = desktop::start_proxy_streamer(transport);
    encoder->set_settings(jorm::encoder_settings());
    encoder->start();
    ASSERT_TRUE(transport->wait_for_close());
    if (c.launcher_ends)
      EXPECT_LE(waits.waited(), c.waited);
    else
      EXPECT_EQ(waits.waited(), c.waited);
    EXPECT_EQ(log.matching(c.line).size(), 1u) << joined(log.matching(""));
    EXPECT_EQ(log.matching("should enqueue message with tag 30").size(), 1u);
    EXPECT_EQ(log.matching("should enqueue message with tag 5").size(), 1u);
    EXPECT_TRUE(qor_test::wait_until([&] { return !log.matching("encoder_proxy_client: done").empty(); }, patience));
    EXPECT_EQ(transport->closes(), 1);
    EXPECT_TRUE(proxy_test::wait_for_no_children());
    EXPECT_TRUE(folders.socket_entries().empty());
  }
}

// Operations made before the proxy checks in are queued and reach the
// real encoder in the order they were made: the settings before the start,
// the viewer's first bytes after it. The proxy's log lines come back
// behind "+".
TEST_F(EncoderProxyStream, SettingsStartAndBytesBeforeTheCheckInArriveInOrder) {
  qor_test::xvfb_server x;
  x.make_default();
  vopa::refc_obj<recording_transport> transport(new recording_transport);
  auto encoder = desktop::start_proxy_streamer(transport);
  jorm::encoder_settings settings;
  settings.select_monitor = 0;
  encoder->set_settings(settings);
  encoder->start();
  encoder->received(vopa::netbuf::from_string("RFB 003.008\n"));

  // The encoder answered the version: "RFB 003.009\n", then one security
  // type (count 1, type 1).
  ASSERT_TRUE(transport->wait_for_bytes(14)) << transport->bytes();
  EXPECT_EQ(transport->bytes().substr(0, 14), std::string("RFB 003.009\n\x01\x01", 14));
  ASSERT_TRUE(qor_test::wait_until([&] { return !m_log.matching("client wants 3,8").empty(); }, patience));

  const auto lines = m_log.matching("");
  const long queued_settings = line_index(lines, {"should enqueue message with tag 30"});
  const long queued_start = line_index(lines, {"should enqueue message with tag 5"}, queued_settings);
  const long queued_bytes = line_index(lines, {"should enqueue message with tag 10"}, queued_start);
  EXPECT_GE(queued_settings, 0) << joined(lines);
  EXPECT_GT(queued_start, queued_settings) << joined(lines);
  EXPECT_GT(queued_bytes, queued_start) << joined(lines);
  const long monitor = line_index(lines, {"+", "monitor: 0"});
  const long started = line_index(lines, {"+jorm_encoder: started"}, monitor);
  const long version = line_index(lines, {"+", "client wants 3,8"}, started);
  EXPECT_GE(monitor, 0) << joined(lines);
  EXPECT_GT(started, monitor) << joined(lines);
  EXPECT_GT(version, started) << joined(lines);

  // The stream's end reaches the encoder, whose close ends the stream here.
  encoder->stop();
  EXPECT_TRUE(transport->wait_for_close());
  EXPECT_TRUE(proxy_test::wait_for_no_children());
}

// The proxy dying ends the stream at once: the broken link makes the
// supervision tear down without sleeping out its second, and the killed
// proxy is reaped.
TEST_F(EncoderProxyStream, AKilledProxyEndsTheStreamWithinTwoSeconds) {
  jorm::apply_log_mask(1u << jorm::log_proxy);
  vopa::refc_obj<recording_transport> transport(new recording_transport);
  auto encoder = desktop::start_proxy_streamer(transport);
  ASSERT_TRUE(qor_test::wait_until([&] { return !m_log.matching("checked in, flushing messages").empty(); },
                                   patience));
  const auto proxies = proxy_test::children();
  ASSERT_EQ(proxies.size(), 1u);

  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(proxies[0], SIGKILL), 0);
  ASSERT_TRUE(transport->wait_for_close());
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 2s);
  EXPECT_TRUE(qor_test::wait_until([] { return proxy_test::children().empty(); }, 2s))
      << "the proxy was not reaped";
}

// Streams started and stopped leave no thread, descriptor, process or
// socket file behind (threads of the scheduler pool idle out after a few
// seconds, so the count is awaited).
TEST_F(EncoderProxyStream, AHundredStreamsLeaveNoThreadOrDescriptorBehind) {
  const auto run_streams = [](int count) {
    std::vector<vopa::refc_obj<recording_transport>> transports;
    std::vector<vopa::refc_obj<jorm::encoder_ifc>> encoders;
    for (int i = 0; i < count; ++i) {
      transports.emplace_back(new recording_transport);
      encoders.push_back(desktop::start_proxy_streamer(transports.back()));
    }
    for (auto& encoder : encoders) encoder->stop();
    for (auto& transport : transports) ASSERT_TRUE(transport->wait_for_close());
  };
  // The first stream starts what the process keeps (the scheduler, the
  // log writer).
  run_streams(1);
  ASSERT_TRUE(proxy_test::wait_for_no_children());
  const int descriptors = process_test::open_descriptor_count();
  const int threads = thread_count();

  for (int batch = 0; batch < 10; ++batch) {
    SCOPED_TRACE(batch);
    run_streams(10);
  }
  EXPECT_TRUE(proxy_test::wait_for_no_children());
  EXPECT_TRUE(qor_test::wait_until([&] { return process_test::open_descriptor_count() == descriptors; }, patience))
      << process_test::open_descriptor_count() << " descriptors, " << descriptors << " before";
  EXPECT_TRUE(qor_test::wait_until([&] { return thread_count() <= threads; }, 20s))
      << thread_count() << " threads, " << threads << " before";
}

// Only the proxy this stream launched may check in: neither a launcher
// that connects and names another process, nor another process that
// connects and names the launcher. The stream ends after the check-in wait,
// the launcher killed.
TEST(EncoderProxyCheckIn, ACheckInOfAnotherProcessIsIgnored) {
  jorm::apply_log_mask(1u << jorm::log_proxy);
  // argv: -pid <plug-in pid> <log folder> <socket folder>.
  const std::string impostor = R"(#!/usr/bin/python3
import socket, struct, sys, time
def integer(v):
    b = bytearray()
    while v:
        b.append(v & 0xff); v >>= 8
    b.append(len(b))
    return bytes(b)
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[4] + "/jorm_proxy_" + sys.argv[2] + ".ipc")
payload = integer(1) + integer(1)  # check-in of process 1
s.sendall(struct.pack("<q", len(payload)) + payload)
time.sleep(60)
)";
  const std::string sleeper = "#!/bin/sh\nsleep 60\n";
  const struct {
    const char* name;
    const std::string& launcher;
    bool test_connects;  // the test process checks in for the launcher
    const char* refusal;
  } cases[] = {
      {"the launcher names process 1", impostor, false, "check-in of process 1 ignored, not our proxy"},
      {"the test names the launcher", sleeper, true, "refused process"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qor_test::temp_folder launcher;
    qor_test::write_file(launcher.file("jorm_stream"), c.launcher);
    ASSERT_EQ(::chmod(launcher.file("jorm_stream").c_str(), 0700), 0);
    test_folders folders(launcher.path());
    log_capture log;
    // The check-in wait lasts until the false check-in was dealt with.
    std::atomic<bool> dealt_with{false};
    desktop::set_proxy_wait([&](desktop::wake_signal& signal, long long) {
      qor_test::wait_until([&] { return dealt_with.load(); }, patience);
      return signal.raised();
    });
    vopa::refc_obj<recording_transport> transport(new recording_transport);
    auto encoder = desktop::start_proxy_streamer(transport);

    ASSERT_TRUE(qor_test::wait_until([] { return proxy_test::children().size() == 1; }, patience));
    vopa::ipc2::ipc2_socket_link* link = nullptr;
    if (c.test_connects) {
      std::string stream;
      ASSERT_TRUE(qor_test::wait_until(
          [&] {
            const auto entries = folders.socket_entries();
            if (entries.size() != 1) return false;
            stream = folders.sockets() + "/" + entries[0];
            return ::access((stream + "/jorm_proxy_" + std::to_string(::getpid()) + ".ipc").c_str(), F_OK) == 0;
          },
          patience));
      link = vopa::ipc2::connect(stream, desktop::encoder_proxy_base::endpoint_name(::getpid()), 0);
      ASSERT_NE(link, nullptr);
      vopa::ipc2::send(link, desktop::pack_message(desktop::proxy_tag::check_in,
                                                   desktop::pid_payload(proxy_test::children()[0])),
                       false);
    }
    EXPECT_TRUE(qor_test::wait_until([&] { return !log.matching(c.refusal).empty(); }, patience))
        << joined(log.matching(""));
    dealt_with = true;
    ASSERT_TRUE(transport->wait_for_close());
    desktop::set_proxy_wait({});
    vopa::ipc2::destroy(link);
    EXPECT_TRUE(log.matching("checked in, flushing messages").empty());
    EXPECT_EQ(log.matching("cannot start proxy process binary").size(), 1u);
    EXPECT_TRUE(proxy_test::wait_for_no_children());
    EXPECT_TRUE(qor_test::wait_until([&] { return folders.socket_entries().empty(); }, patience));
  }
  jorm::apply_log_mask(0);
}

}  // namespace
