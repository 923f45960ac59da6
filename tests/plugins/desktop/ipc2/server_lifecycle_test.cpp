// A server's life: serving connections on the receiver's executor, stopping,
// and the socket files it and its peers leave or remove.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ipc2/ipc2.h"
#include "ipc2/link_fixture.h"
#include "ipc2/socket_link.h"
#include "tls/log_capture.h"

namespace {

using ipc2_test::frame;
using ipc2_test::raw_client;
using ipc2_test::served_folder;
using namespace std::chrono_literals;

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

TEST(Ipc2Server, StopRemovesTheSocketFileAndEndsTheThread) {
  served_folder served;
  ASSERT_TRUE(exists(served.socket_path()));
  served.stop();  // waits for the thread to end
  EXPECT_FALSE(exists(served.socket_path()));
  EXPECT_EQ(served.connect(), nullptr);
  EXPECT_FALSE(raw_client(served.socket_path()).connected);
}

// A read loop on the server's own thread is not cut short by a stop: the
// server ends once its connection has.
TEST(Ipc2Server, StopWaitsForTheRunningConnection) {
  served_folder served;
  raw_client client(served.socket_path());
  ASSERT_TRUE(client.write(frame("before")));
  ASSERT_TRUE(served.receiver->wait_for_messages(1));
  vopa::ipc2::stop_server(served.server);
  ASSERT_TRUE(client.write(frame("during the stop")));
  ASSERT_TRUE(served.receiver->wait_for_messages(2));
  EXPECT_TRUE(exists(served.socket_path()));
  client.close();
  EXPECT_TRUE(qor_test::wait_until([&] { return !exists(served.socket_path()); }, ipc2_test::limit));
  served.server = nullptr;  // stopped already; the scope only waits for the thread
  EXPECT_EQ(served.receiver->broken_count(), 1);
}

// A server that is stopped after another took over its name leaves the
// newer one's socket file alone.
TEST(Ipc2Server, StopLeavesANewerServersSocket) {
  qor_test::temp_folder folder;
  const std::string path = folder.file("peer.ipc");
  const int threads_before = vopa::current_thread_counts().running;
  auto* first_receiver = new ipc2_test::recording_receiver(vopa::executor::immediate());
  auto* second_receiver = new ipc2_test::recording_receiver(vopa::executor::immediate());
  vopa::refc_obj<vopa::ipc2::receiver> held_first(first_receiver), held_second(second_receiver);
  vopa::ipc2::ipc2_pipe_server* first = vopa::ipc2::create_server(folder.path(), "peer", held_first, true);
  vopa::ipc2::ipc2_pipe_server* second = vopa::ipc2::create_server(folder.path(), "peer", held_second, true);
  vopa::ipc2::expect_peer(second, ::getpid());

  vopa::ipc2::stop_server(first);
  ASSERT_TRUE(ipc2_test::wait_for_threads(threads_before + 1));
  ASSERT_TRUE(exists(path));
  {
    raw_client client(path);
    ASSERT_TRUE(client.write(frame("to the second")));
    ASSERT_TRUE(second_receiver->wait_for_messages(1));
  }
  ASSERT_TRUE(second_receiver->wait_for_broken(1));
  vopa::ipc2::destroy(second);  // stops it
  ASSERT_TRUE(ipc2_test::wait_for_threads(threads_before));
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(first_receiver->messages().empty());
}

// Once connected, a link removes its peer's socket file; the connection is
// not affected.
TEST(Ipc2Server, DeleteSocketPathRemovesThePeersFile) {
  served_folder served;
  vopa::ipc2::ipc2_socket_link* link = served.connect();
  ASSERT_NE(link, nullptr);
  log_capture log;
  vopa::ipc2::delete_socket_path(link);
  EXPECT_FALSE(exists(served.socket_path()));
  EXPECT_EQ(log.ending("delete_socket_path: deleting sock " + served.socket_path()).size(), 1u);
  vopa::ipc2::delete_socket_path(link);  // already gone: swallowed
  vopa::ipc2::delete_socket_path(nullptr);
  EXPECT_TRUE(vopa::ipc2::send(link, vopa::netbuf::from_string("still here"), true));
  ASSERT_TRUE(served.receiver->wait_for_messages(1));
  vopa::ipc2::destroy(link);  // closes it
  ASSERT_TRUE(served.receiver->wait_for_broken(1));
  EXPECT_EQ(served.receiver->messages(), std::vector<std::string>{"still here"});
}

// On the immediate executor the server's own thread reads, one connection
// at a time; the next waits in the backlog until the first ends.
TEST(Ipc2Server, ImmediateExecutorServesOneConnectionAtATime) {
  served_folder served;
  raw_client first(served.socket_path());
  ASSERT_TRUE(first.write(frame("first")));
  ASSERT_TRUE(served.receiver->wait_for_messages(1));
  raw_client second(served.socket_path());
  ASSERT_TRUE(second.write(frame("second")));
  EXPECT_EQ(second.wait_for_end(100ms), raw_client::end::open);
  EXPECT_EQ(served.receiver->messages().size(), 1u);
  first.close();
  ASSERT_TRUE(served.receiver->wait_for_messages(2));
  EXPECT_EQ(served.receiver->messages(), (std::vector<std::string>{"first", "second"}));
}

// On an executor with threads of its own, connections are served at once.
TEST(Ipc2Server, ThreadedExecutorServesConnectionsTogether) {
  ipc2_test::thread_per_job jobs;
  served_folder served(jobs.get());
  raw_client first(served.socket_path());
  raw_client second(served.socket_path());
  ASSERT_TRUE(first.write(frame("first")));
  ASSERT_TRUE(served.receiver->wait_for_messages(1));
  ASSERT_TRUE(second.write(frame("second")));
  ASSERT_TRUE(served.receiver->wait_for_messages(2));
  first.close();
  second.close();
  ASSERT_TRUE(served.receiver->wait_for_broken(2));
  served.stop();
}

// A receiver that fails on a message does not end its connection.
TEST(Ipc2Server, ReceiverExceptionsStayInTheReadLoop) {
  class throwing_receiver : public ipc2_test::recording_receiver {
   public:
    using recording_receiver::recording_receiver;
    void message(const vopa::netbuf& payload) override {
      recording_receiver::message(payload);
      if (payload.to_string() == "throw") throw vopa::exception("receiver failed");
    }
  };
  auto* r = new throwing_receiver(vopa::executor::immediate());
  served_folder served(r);
  {
    raw_client client(served.socket_path());
    ASSERT_TRUE(client.write(frame("throw") + frame("after")));
    ASSERT_TRUE(r->wait_for_messages(2));
  }
  ASSERT_TRUE(r->wait_for_broken(1));
  EXPECT_EQ(r->messages(), (std::vector<std::string>{"throw", "after"}));
}

}  // namespace
