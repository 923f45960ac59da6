/*
 * Supplies reason texts for HTTP status codes, which http::pop uses when a head has no reason of
 * its own. Exact texts come from a table that exists only after http_init_error_codes has run;
 * until then, and for codes it lacks, a general word for the code's class is returned. Nothing
 * locks the table, so it should be filled before several threads look things up.
 */
#include "http/http_status_text.h"

#include <map>

namespace riro {

namespace {

// Created by the first http_init_error_codes and kept for the process.
std::map<int, std::string>* g_status_texts = nullptr;

}  // namespace

void http_init_error_codes() {
  // A repeated call keeps the map and writes the same texts again.
  if (!g_status_texts) g_status_texts = new std::map<int, std::string>;
  std::map<int, std::string>& t = *g_status_texts;
  t[100] = "Continue";
  t[101] = "Switching Protocols";
  t[200] = "OK";
  t[201] = "Created";
  t[202] = "Accepted";
  t[203] = "Non-Authoritative Information";
  t[204] = "No Content";
  t[205] = "Reset Content";
  t[206] = "Partial Content";
  t[300] = "Multiple Choices";
  t[301] = "Moved Permanently";
  t[302] = "Found";
  t[303] = "See Other";
  t[304] = "Not Modified";
  t[305] = "Use Proxy";
  t[307] = "Temporary Redirect";
  t[400] = "Bad Request";
  t[401] = "Unauthorized";
  t[402] = "Payment Required";
  t[403] = "Forbidden";
  t[404] = "Not Found";
  t[405] = "Method Not Allowed";
  t[406] = "Not Acceptable";
  t[407] = "Proxy Authentication Required";
  t[408] = "Request Timeout";
  t[409] = "Conflict";
  t[410] = "Gone";
  t[411] = "Length Required";
  t[412] = "Precondition Failed";
  t[413] = "Request Entity Too Large";
  t[414] = "Request-URI Too Long";
  t[415] = "Unsupported Media Type";
  t[416] = "Requested Range Not Satisfiable";
  t[417] = "Expectation Failed";
  t[500] = "Internal Server Error";
  t[501] = "Not Implemented";
  t[502] = "Bad Gateway";
  t[503] = "Service Unavailable";
  t[504] = "Gateway Timeout";
  t[505] = "HTTP Version Not Supported";
}

std::string get_http_response_text(int code) {
  // Null until the table is created, in which case even 200 and 404 get the general word.
  if (g_status_texts) {
    auto it = g_status_texts->find(code);
    if (it != g_status_texts->end()) return it->second;
  }
  // Integer division yields the class: 418 gives 4 and "Error", 306 gives "Redirect", and 99 or
  // 600 gives an empty text.
  switch (code / 100) {
    case 1:
    case 2:
      return "OK";
    case 3:
      return "Redirect";
    case 4:
    case 5:
      return "Error";
    default:
      return "";
  }
}

}  // namespace riro
