#pragma once

#include <string>
#include <utility>

namespace vopa::ipc2 {

// What both kinds of endpoint share: the path of the socket file the
// endpoint was made for.
class ipc2_base {
 public:
  explicit ipc2_base(std::string path) : m_path(std::move(path)) {}
  virtual ~ipc2_base();
  ipc2_base(const ipc2_base&) = delete;
  ipc2_base& operator=(const ipc2_base&) = delete;

  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace vopa::ipc2
