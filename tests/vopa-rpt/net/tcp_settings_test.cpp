/*
 * Checks how TCP settings are stored, handed to sockets and set on a descriptor. recording_store
 * notes each value that gets as far as apply(), which lets a case tell a stored value from an
 * applied one. The global table cases add such stores as if they were open sockets, and
 * global_tcp_settings is driven over two tables together. The set_buffer cases use real
 * descriptors and read the result back from the kernel.
 */
#include "net/tcp_settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "base/exception.h"

namespace {

using tcpip_common::setting_type;

// A value store that records what reaches its descriptor.
class recording_store : public tcpip_common::tcp_socket_apply_setting {
 public:
  // Keeps order and repeats, so cases can check both the sequence and the number of applications.
  std::vector<std::pair<setting_type, int>> applied;
  bool fail = false;

 protected:
  void apply(setting_type type, int value) override {
    // Recorded before the possible throw, so a failed attempt counts as well.
    applied.emplace_back(type, value);
    if (fail) throw vopa::exception("apply failed");
  }
};

// Reading a setting that was never set gives its default and must not touch the descriptor. The
// last row uses a raw type value of 9 and expects 0.
TEST(TcpSettingsTest, DefaultsAreReportedButNeverApplied) {
  recording_store store;
  const std::pair<setting_type, int> defaults[] = {
      {setting_type::send_buffer, 131072},  {setting_type::receive_buffer, 131072},
      {setting_type::max_send, 2147483647}, {setting_type::no_delay, 0},
      {setting_type::keep_alive, 0},        {setting_type::max_unhandled, 524288},
      {static_cast<setting_type>(9), 0},
  };
  for (const auto& [type, value] : defaults) EXPECT_EQ(store.get_setting(type), value);
  EXPECT_TRUE(store.applied.empty());
}

TEST(TcpSettingsTest, ChangedValueIsStoredAndAppliedOnce) {
  recording_store store;
  store.apply_setting_cb(setting_type::max_send, 1400);
  // The same value again is no change: two calls leave one entry in applied.
  store.apply_setting_cb(setting_type::max_send, 1400);
  EXPECT_EQ(store.get_setting(setting_type::max_send), 1400);
  ASSERT_EQ(store.applied.size(), 1u);
  EXPECT_EQ(store.applied[0], std::make_pair(setting_type::max_send, 1400));

  // Setting the default explicitly is a change: it reaches the descriptor.
  store.apply_setting_cb(setting_type::no_delay, 0);
  // The entry for max_send plus the one for no_delay. A value never set and a value set to its
  // default are thus told apart.
  EXPECT_EQ(store.applied.size(), 2u);
}

// The value is stored before it is applied and is not rolled back: after the exception the store
// reports 4096, not the default of 131072.
TEST(TcpSettingsTest, ApplyFailurePassesThroughWithTheValueStored) {
  recording_store store;
  store.fail = true;
  EXPECT_THROW(store.apply_setting_cb(setting_type::send_buffer, 4096), vopa::exception);
  EXPECT_EQ(store.get_setting(setting_type::send_buffer), 4096);
}

TEST(TcpSettingsTest, SetterFamilyMapsToTypes) {
  struct capture : tcpip_common::tcp_socket_settings {
    std::vector<std::pair<setting_type, int>> calls;
    void set_setting(setting_type type, int value) override { calls.emplace_back(type, value); }
  } settings;
  // Calls go through the public interface, and each setter has to end in the single set_setting()
  // override. The integers differ from one another, so swapped setters would show; the booleans
  // arrive as 1 and 0.
  vopa::tcp_socket_settings& api = settings;
  api.set_send_buffer(1);
  api.set_receive_buffer(2);
  api.set_no_delay(true);
  api.set_keep_alive(false);
  api.set_max_send(5);
  api.set_max_unhandled(6);
  const std::vector<std::pair<setting_type, int>> expected = {
      {setting_type::send_buffer, 1}, {setting_type::receive_buffer, 2},
      {setting_type::no_delay, 1},    {setting_type::keep_alive, 0},
      {setting_type::max_send, 5},    {setting_type::max_unhandled, 6}};
  EXPECT_EQ(settings.calls, expected);
}

TEST(TcpSocketGlobalSettingsTest, AddGivesStoredValuesInTypeOrder) {
  tcpip_common::tcp_socket_global_settings table;
  // Stored in the opposite order to the one expected below, so the result proves that add() goes
  // by type and not by time of setting. The false means that sockets already added are not
  // touched.
  table.apply_setting(setting_type::max_unhandled, 1000, false);
  table.apply_setting(setting_type::no_delay, 1, false);
  table.apply_setting(setting_type::no_delay, 0, false);  // replaces the earlier value

  recording_store socket;
  table.add(&socket);
  const std::vector<std::pair<setting_type, int>> expected = {{setting_type::no_delay, 0},
                                                              {setting_type::max_unhandled, 1000}};
  EXPECT_EQ(socket.applied, expected);
}

TEST(TcpSocketGlobalSettingsTest, ApplyNowReachesLiveSocketsAndSurvivesFailures) {
  tcpip_common::tcp_socket_global_settings table;
  recording_store failing, healthy, removed;
  // The failing store is added first, so an exception that escaped from it would keep the value
  // from the healthy one.
  failing.fail = true;
  table.add(&failing);
  table.add(&healthy);
  table.add(&removed);
  table.remove(&removed);

  table.apply_setting(setting_type::keep_alive, 1, true);
  // Only stored: the open sockets keep the single entry from keep_alive.
  table.apply_setting(setting_type::max_send, 512, false);

  EXPECT_EQ(failing.applied.size(), 1u);
  ASSERT_EQ(healthy.applied.size(), 1u);
  EXPECT_EQ(healthy.applied[0], std::make_pair(setting_type::keep_alive, 1));
  EXPECT_TRUE(removed.applied.empty());

  // A socket that fails while being added is still added and gets the rest.
  recording_store late;
  late.fail = true;
  table.add(&late);
  // Both stored values were tried, although the first attempt threw.
  EXPECT_EQ(late.applied.size(), 2u);
}

// A stand-in for the listener slots: runs each job on two tables at once.
struct two_tables {
  // Static, so the tables outlive the test that fills them.
  static inline tcpip_common::tcp_socket_global_settings tables[2];
  static void post_to_each_table(
      const std::function<void(tcpip_common::tcp_socket_global_settings&)>& job) {
    // Runs the job on the caller's thread, so the effect of a setter can be checked right after
    // the call.
    for (auto& table : tables) job(table);
  }
};

TEST(GlobalTcpSettingsTest, LiveObjectReachesOpenSocketsNewObjectOnlyLaterOnes) {
  recording_store open0, open1;
  two_tables::tables[0].add(&open0);
  two_tables::tables[1].add(&open1);

  // The flag decides about open sockets: true applies the value to them as well, false stores it
  // for those added later.
  tcpip_common::global_tcp_settings<two_tables, true> live;
  tcpip_common::global_tcp_settings<two_tables, false> later;
  live.set_no_delay(true);
  later.set_max_send(1400);

  // One entry each, from set_no_delay; the 1400 must not have arrived.
  EXPECT_EQ(open0.applied.size(), 1u);
  EXPECT_EQ(open1.applied.size(), 1u);

  recording_store fresh;
  // A socket added now gets both values, in type order: max_send comes first although it was set
  // last.
  two_tables::tables[1].add(&fresh);
  const std::vector<std::pair<setting_type, int>> expected = {{setting_type::max_send, 1400},
                                                              {setting_type::no_delay, 1}};
  EXPECT_EQ(fresh.applied, expected);
  // The stores are locals and the tables are not, so no table may keep a pointer to them. Removing
  // a store from a table that never held it is accepted.
  for (auto& table : two_tables::tables) {
    table.remove(&open0);
    table.remove(&open1);
    table.remove(&fresh);
  }
}

class SetBufferTest : public testing::Test {
 protected:
  void SetUp() override {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(m_fd, 0);
  }
  void TearDown() override { close(m_fd); }

  int read_back(int option) const {
    int value = 0;
    socklen_t length = sizeof(value);
    EXPECT_EQ(getsockopt(m_fd, SOL_SOCKET, option, &value, &length), 0);
    return value;
  }

  int m_fd = -1;
};

TEST_F(SetBufferTest, DoublingKernelEndsWithTheSizeAsked) {
  // Linux doubles what it is given; the second request halves it.
  tcpip_common::set_buffer(m_fd, true, 65536);
  EXPECT_EQ(read_back(SO_SNDBUF), 65536);
  tcpip_common::set_buffer(m_fd, false, 32768);
  EXPECT_EQ(read_back(SO_RCVBUF), 32768);
}

TEST_F(SetBufferTest, CappedSizeIsKeptWithoutFailing) {
  // Far above any net.core.wmem_max: the kernel caps it, the socket keeps
  // working with what it got.
  EXPECT_NO_THROW(tcpip_common::set_buffer(m_fd, true, 1 << 30));
  EXPECT_GT(read_back(SO_SNDBUF), 0);
  // Less than was asked, which shows that the cap really took effect.
  EXPECT_LT(read_back(SO_SNDBUF), 1 << 30);
}

TEST(SetBufferFailureTest, FailingCallIsNamed) {
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);  // not a socket: every option call fails
  const struct {
    bool send;
    const char* call;
  } cases[] = {{true, "setsockopt_SO_SNDBUF"}, {false, "setsockopt_SO_RCVBUF"}};
  for (const auto& c : cases) {
    try {
      tcpip_common::set_buffer(pipe_ends[0], c.send, 4096);
      // ADD_FAILURE lets the function go on, so the other case still runs and both pipe ends are
      // closed.
      ADD_FAILURE() << "no exception for " << c.call;
    } catch (const vopa::exception& e) {
      EXPECT_NE(e.description().find(c.call), std::string::npos) << e.description();
      EXPECT_NE(e.description().find("set_buffer"), std::string::npos) << e.description();
    }
  }
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

}  // namespace
