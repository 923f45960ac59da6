/*
 * Stands in for a socket behind vopa::tcp_socket_interface: each setter appends its name and value
 * to a list, and both address getters answer with constants. A test can compare the settings made,
 * in order, without opening a socket.
 */
#pragma once

#include <string>
#include <vector>

#include "net/tcp_settings.h"

namespace net_test {

// The socket end of the ioctls: records the setters, answers fixed addresses.
class fake_socket_settings : public vopa::tcp_socket_interface {
 public:
  // One entry per setter call in call order, such as "send_buffer 4096" or "no_delay on".
  std::vector<std::string> calls;

  void set_send_buffer(int v) override { calls.push_back("send_buffer " + std::to_string(v)); }
  void set_receive_buffer(int v) override {
    calls.push_back("receive_buffer " + std::to_string(v));
  }
  void set_no_delay(bool on) override {
    calls.push_back(std::string("no_delay ") + (on ? "on" : "off"));
  }
  void set_keep_alive(bool on) override {
    calls.push_back(std::string("keep_alive ") + (on ? "on" : "off"));
  }
  void set_max_send(int v) override { calls.push_back("max_send " + std::to_string(v)); }
  void set_max_unhandled(int v) override { calls.push_back("max_unhandled " + std::to_string(v)); }

  void get_local_address(std::string* address, int* port, std::string* address_port) override {
    fill("192.0.2.1", 4000, address, port, address_port);
  }
  void get_remote_address(std::string* address, int* port, std::string* address_port) override {
    fill("2001:db8::7", 443, address, port, address_port);
  }

 private:
  static void fill(const std::string& a, int p, std::string* address, int* port,
                   std::string* address_port) {
    if (address) *address = a;
    if (port) *port = p;
    if (address_port)
      *address_port =
          (a.find(':') != std::string::npos ? "[" + a + "]" : a) + ":" + std::to_string(p);
  }
};

}  // namespace net_test
