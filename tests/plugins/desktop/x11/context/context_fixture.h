#pragma once

#include <memory>
#include <thread>

#include "context/x_context.h"
#include "support/x11/xvfb_server.h"

namespace x11_test {

// A private X server and the process's X context over it, installed, with
// its event loop running on a thread of its own; the test plays the
// encoder's executor.
struct running_context {
  explicit running_context(const qor_test::xvfb_options& options = {}) : server(options) {
    server.make_default();
    x = std::make_shared<x11::context>(server.display());
    x11::set_current_context(x);
    runner = std::thread([this] { x->loop().run(); });
  }
  ~running_context() {
    x->loop().stop();
    runner.join();
    x11::set_current_context(nullptr);
  }

  qor_test::xvfb_server server;
  std::shared_ptr<x11::context> x;
  std::thread runner;
};

}  // namespace x11_test
