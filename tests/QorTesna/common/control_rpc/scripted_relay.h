#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "control_rpc/control_rpc.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "relay/memory_transport.h"
#include "relay/rpt_packet.h"
#include "rpc/rpc_wrapper.h"
#include "runtime/object.h"
#include "runtime/queued_executor.h"
#include "runtime/scheduler.h"

namespace qor_test {

// The relay's end of the control RPC: answers each call with the bytes
// scripted for its call number and keeps the calls it has no script for
// unanswered until released.
struct scripted_relay_sink : vopa::rpcWrapperSink {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<long, std::string> replies;
  std::vector<std::string> requests;
  std::vector<vopa::object<reply>> held;
  bool is_broken = false;
  int pings = 0;

  void func(const vopa::netbuf& payload, vopa::object<reply> answer) override {
    vopa::netbuf copy = payload;
    long number = 0;
    try {
      vopa::vopa_packet<long>::pop(copy, number);
    } catch (const vopa::exception&) {
      number = -1;  // no call number: never scripted
    }
    std::string scripted;
    bool answer_now = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(payload.to_string());
      auto it = replies.find(number);
      if (it == replies.end()) {
        held.push_back(answer);
      } else {
        scripted = it->second;
        answer_now = true;
      }
    }
    changed.notify_all();
    if (answer_now) answer->send(vopa::netbuf::from_string(scripted));
  }
  void broken() override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      is_broken = true;
    }
    changed.notify_all();
  }
  void pinged() override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++pings;
    }
    changed.notify_all();
  }

  void script(long number, const std::string& reply_bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    replies[number] = reply_bytes;
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
  }
  // Each waits (generously) for its condition; false when it did not come.
  bool wait_requests(std::size_t n) {
    return wait_for([&] { return requests.size() >= n; });
  }
  bool wait_broken() {
    return wait_for([&] { return is_broken; });
  }
  bool wait_pings(int n) {
    return wait_for([&] { return pings >= n; });
  }
  // Answers the held calls with an empty payload.
  void release_held() {
    std::vector<vopa::object<reply>> answers;
    {
      std::lock_guard<std::mutex> lock(mutex);
      answers.swap(held);
    }
  }

 private:
  template <class Done>
  bool wait_for(Done done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), done);
  }
};

// A queued executor on the scheduler pool that lives as long as the test
// program. The packet layer reports to its executor until its last handle
// goes, and a session may still hold a control client in a posted close call
// after the test's side of the stack is gone; the executor must outlive that.
inline vopa::queued_executor& lasting_executor() {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::unique_ptr<vopa::queued_executor>>;
  std::lock_guard<std::mutex> lock(mutex);
  kept->push_back(std::make_unique<vopa::queued_executor>(vopa::scheduler_pool()));
  return *kept->back();
}

// One side of the control RPC over an in-memory transport, stacked as the
// multiplexer stacks "QORRPC": packet transport, then the line RPC endpoint.
struct rpc_side {
  explicit rpc_side(vopa::object<vopa::rpcWrapperSink> sink)
      : packets(new vopa::rptPacket(events, vopa::rptPacket::control_rpc_max_payload)),
        rpc(new vopa::rpcWrapper(packets, std::move(sink), vopa::scheduler_pool())) {
    lower->set_sink(packets);
    packets->set_sink(rpc);
  }

  vopa::queued_executor& events = lasting_executor();
  vopa::object<vopa_test::memory_transport> lower{new vopa_test::memory_transport};
  vopa::object<vopa::rptPacket> packets;
  vopa::object<vopa::rpcWrapper> rpc;
};

// A client on one side, a scripted relay on the other.
class scripted_relay {
 public:
  scripted_relay() {
    vopa_test::memory_transport::connect(*client_side.lower, *relay_side.lower);
    client_side.packets->start(client_side.lower);
    relay_side.packets->start(relay_side.lower);
    client = vopa::object<qor::control_rpc>(new qor::control_rpc(client_side.rpc));
  }
  // Tears both stacks down and waits until both endpoints have heard it, so
  // no layer keeps another alive.
  ~scripted_relay() {
    relay->release_held();
    client.reset();
    client_side.packets->disconnect();
    relay_side.packets->disconnect();
    client_sink->wait_broken();
    relay->wait_broken();
  }

  vopa::object<scripted_relay_sink> relay{new scripted_relay_sink};
  vopa::object<scripted_relay_sink> client_sink{new scripted_relay_sink};
  rpc_side client_side{client_sink};
  rpc_side relay_side{relay};
  vopa::object<qor::control_rpc> client;
};

// A reply as the relay builds it, values in push order.
class reply_bytes {
 public:
  template <class T>
  reply_bytes& push(const T& value) {
    vopa::vopa_packet<T>::push(m_bytes, value);
    return *this;
  }
  reply_bytes& push_netbuf(const reply_bytes& nested) {
    vopa::vopa_packet<vopa::netbuf>::push(m_bytes, nested.m_bytes);
    return *this;
  }
  // Bytes as they are, for replies no relay would build.
  reply_bytes& raw(const std::string& data) {
    m_bytes.append(vopa::netbuf::from_string(data));
    return *this;
  }
  std::string str() const { return m_bytes.to_string(); }

 private:
  vopa::netbuf m_bytes;
};

}  // namespace qor_test
