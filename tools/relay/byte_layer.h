#pragma once

#include <cstddef>

namespace standin {

// One layer of a connection's byte stack: the socket at the bottom, each TLS
// session above the layer it was started on. Every call returns at once; a
// "want" state tells the connection what the socket has to become before the
// call can make progress.
class byte_layer {
 public:
  enum class status { ok, want_read, want_write, closed };
  struct result {
    status state;
    std::size_t bytes;  // bytes read or written when state is ok
  };

  virtual ~byte_layer() = default;
  // ok with at least one byte; closed at the end of the stream or on error.
  virtual result read(char* data, std::size_t size) = 0;
  virtual result write(const char* data, std::size_t size) = 0;
};

// The connected, non-blocking socket, which the caller owns.
class socket_layer final : public byte_layer {
 public:
  explicit socket_layer(int fd) : m_fd(fd) {}
  result read(char* data, std::size_t size) override;
  result write(const char* data, std::size_t size) override;

 private:
  int m_fd;
};

}  // namespace standin
