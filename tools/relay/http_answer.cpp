/*
 * Composes response heads as text and writes them to a client connection. send_refusal has
 * response_head build a reply without a body and passes it to send_head, which chooses between one
 * write and a byte-by-byte trickle.
 */
#include "tools/relay/http_answer.h"

#include "base/exception.h"
#include "tools/relay/connection_io.h"

namespace standin {
const char* http_reason(int status) {
  switch (status) {
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 411:
      return "Length Required";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string response_head(int status, const http_fields& fields, const http_answer& answer) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + http_reason(status) + "\r\n";
  for (const auto& [name, value] : fields) head += name + ": " + value + "\r\n";
  if (!answer.server.empty()) head += "Server: " + answer.server + "\r\n";
  return head + "\r\n";
}

void send_head(connection_io& io, const std::string& head, const http_answer& answer) {
  if (answer.trickle.count() <= 0) {
    io.write_all(head);
    return;
  }
  for (const char byte : head) {
    // The pause precedes the write, so even the first byte is late: a 40-byte head at 50 ms takes
    // about two seconds. When pause returns false, the exception leaves the head partly sent.
    if (!io.pause(answer.trickle)) throw vopa::exception::function("send_head");
    io.write_all(std::string_view(&byte, 1));
  }
}

void send_refusal(connection_io& io, int status, const http_answer& answer) {
  send_head(io, response_head(status, {{"Content-Length", "0"}, {"Connection", "close"}}, answer),
            answer);
}

}  // namespace standin
