#pragma once

#include <string>

#include "netbuf/netbuf.h"

namespace vopa {

// What the relay's replies carry in the GET/POST tunnel, read as they
// arrive.

// The body of one GET response after its head: the bytes up to the length
// the head announced belong to the tunnel, whatever follows is dropped.
class httpt_get_body {
 public:
  explicit httpt_get_body(long long length) : m_remaining(length) {}

  // Cuts data to the part that belongs to the body; true when that part
  // ends the body.
  bool take(netbuf& data);

 private:
  long long m_remaining;
};

// The first bytes of the relay's answer to a POST: enough of the status line
// ("HTTP/1.1 200") to tell whether the relay took the body.
class httpt_post_status {
 public:
  static constexpr int status_bytes = 12;

  // Copies what it still needs from the front of data; true once it has
  // all status_bytes.
  bool take(const netbuf& data);
  // "HTTP/x.y 2nn".
  bool accepted() const;
  // The three bytes of the code when they are digits, else "unreadable": the
  // peer's bytes go into an error text only in that form.
  std::string code() const;

 private:
  std::string m_status;
};

}  // namespace vopa
