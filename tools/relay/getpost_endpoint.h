#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tools/relay/http_answer.h"
#include "tools/relay/http_request_head.h"
#include "tools/relay/stream_handler.h"

namespace standin {

class connection_io;
class stream_session;

// The session id that a GET/POST tunnel path names: "/webaccess/" followed
// by the lower- or upper-case hexadecimal form of "id=" and the
// percent-encoded id. Empty for any other path, a bad digit or escape, or an
// empty id.
std::optional<std::string> getpost_session_id(const std::string& path);

// The GET/POST tunnel under "/webaccess/". Requests naming the same session
// id form one stream, whose handler is made by the first of them (GET or
// POST).
//
// GET: answered at once with 200, "Content-Length" = the answer's
// get_body_bytes, "Content-Type: application/octet-stream" and
// "Cache-Control: no-cache"; the body is the next bytes the handler sends,
// written as they come, so a GET stays open until that many bytes were sent.
// The session serves one GET at a time, as the client runs them.
// POST: needs "Content-Length" (else 411); its body bytes go to the handler
// as they arrive, and only after the whole body has been read is it answered
// with 200 and "Content-Length: 0", so the client's next POST can never
// overtake the bytes of this one.
// The connection is kept for further requests (a proxy may reuse it) unless
// the request asked for "Connection: close".
// There are no allowances, sequence numbers or time-outs on the relay side:
// order comes from the client running its GETs one after another and its
// POSTs one after another. Sessions live until the stand-in stops or their
// handler closes them; a closed session answers 404.
class getpost_endpoint {
 public:
  explicit getpost_endpoint(stream_handler_factory make);
  // Ends every session.
  ~getpost_endpoint();
  getpost_endpoint(const getpost_endpoint&) = delete;
  getpost_endpoint& operator=(const getpost_endpoint&) = delete;

  // Serves one request whose head has been read; `buffer` holds the bytes
  // after it and keeps those of a next request. True when the connection may
  // carry another request. Throws vopa::exception when a write fails.
  bool serve(connection_io& io, const http_request_head& head, std::string& buffer,
             const http_answer& answer);

 private:
  std::shared_ptr<stream_session> session(const std::string& id);
  bool serve_get(connection_io& io, stream_session& session, std::string& buffer,
                 const http_answer& answer);
  bool serve_post(connection_io& io, stream_session& session, long long length, std::string& buffer,
                  const http_answer& answer);

  const stream_handler_factory m_make;
  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<stream_session>> m_sessions;
};

}  // namespace standin
