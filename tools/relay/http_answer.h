#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace standin {

class connection_io;

// How the stand-in answers HTTP tunnel requests. Tests change it while the
// stand-in runs; each request uses the value in force when its head arrived.
struct http_answer {
  // When not 0, every request is answered with this status, "Content-Length:
  // 0" and "Connection: close", and the connection is closed; a refused
  // upgrade, for example.
  int status = 0;
  // Close the connection right after the response head: after the 101 of a
  // WebSocket upgrade, before the body of a GET response, and for a POST as
  // soon as its request head has arrived (before its body is read).
  bool close_after_head = false;
  // When above zero, the response head goes out one byte at a time with this
  // pause before each byte, to drive a client into its time-out.
  std::chrono::milliseconds trickle{0};
  // Value of the "Server" field of every response; no field when empty.
  std::string server;
  // "Content-Length" of every GET response of the GET/POST tunnel: how many
  // bytes of the stream one GET carries before the client opens the next.
  long long get_body_bytes = 65536;
};

using http_fields = std::vector<std::pair<std::string, std::string>>;

// The reason phrase of a status ("Not Found"); "Status" for one without.
const char* http_reason(int status);

// The status line, the fields in the given order, then "Server" when the
// answer names one, and the empty line.
std::string response_head(int status, const http_fields& fields, const http_answer& answer);

// Writes a head as the answer says (whole, or trickled). Throws
// vopa::exception when the client is gone or the stand-in stops.
void send_head(connection_io& io, const std::string& head, const http_answer& answer);

// Answers with `status`, an empty body and "Connection: close".
void send_refusal(connection_io& io, int status, const http_answer& answer);

}  // namespace standin
