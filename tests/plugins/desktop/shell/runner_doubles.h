#pragma once

// Runners as a desktop socket sees them, made by a factory that keeps them.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "context/sink.h"
#include "context/socket_session.h"
#include "netbuf/netbuf.h"
#include "runtime/refc_obj.h"
#include "socket/runner_factory.h"
#include "transport/transport_i.h"
#include "transport/transport_rec_i.h"

namespace shell_test {

// A runner as the socket sees it: it notes every call ("ioctl name=value",
// "start", "stop", "received <bytes>") and closes its transport when it
// stops, as the real runners do.
class fake_runner final : public desktop::sink {
 public:
  explicit fake_runner(vopa::refc_obj<jorm::transport_i> transport) : transport(std::move(transport)) {}

  void stop() override {
    note("stop");
    if (transport) transport->close();
  }
  void received(const vopa::netbuf& bytes) override { note("received " + bytes.to_string()); }
  std::string ioctl(const std::string& name, const std::string& value) override {
    note("ioctl " + name + "=" + value);
    return "";
  }
  void start() override { note("start"); }

  std::vector<std::string> events() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_events;
  }
  bool saw(const std::string& event) {
    for (const std::string& e : events()) {
      if (e == event) return true;
    }
    return false;
  }

  const vopa::refc_obj<jorm::transport_i> transport;

 private:
  void note(const std::string& event) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_events.push_back(event);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_events;
};

// Makes fake runners and keeps them; with refuse set it makes none.
class fake_factory final : public desktop::runner_factory {
 public:
  vopa::refc_obj<desktop::sink> create_stream(vopa::refc_obj<desktop::socket_session>,
                                              vopa::refc_obj<jorm::transport_i> transport) override {
    return make(streams, std::move(transport));
  }
  vopa::refc_obj<desktop::sink> create_view(vopa::refc_obj<desktop::socket_session>,
                                            vopa::refc_obj<jorm::transport_rec_i> transport) override {
    return make(views, vopa::refc_obj<jorm::transport_i>(transport));
  }

  std::vector<vopa::refc_obj<fake_runner>> streams;
  std::vector<vopa::refc_obj<fake_runner>> views;
  bool refuse = false;

 private:
  vopa::refc_obj<desktop::sink> make(std::vector<vopa::refc_obj<fake_runner>>& made,
                                     vopa::refc_obj<jorm::transport_i> transport) {
    if (refuse) return {};
    vopa::refc_obj<fake_runner> runner(new fake_runner(std::move(transport)));
    made.push_back(runner);
    return runner;
  }
};

}  // namespace shell_test
