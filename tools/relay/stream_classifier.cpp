#include "tools/relay/stream_classifier.h"

namespace standin {
namespace {

struct stream_start {
  std::string_view bytes;
  stream_kind kind;
};

bool served(stream_kind kind, bool serves_mux) {
  return (kind != stream_kind::mux && kind != stream_kind::rq) || serves_mux;
}

// One row per kind of stream the relay serves. Absolute URLs are what a
// client sends to a proxy that passes them on unchanged.
constexpr stream_start starts[] = {
    {"\x16", stream_kind::tls},  // a TLS handshake record
    {"MUXV2 ", stream_kind::mux},
    {"RQ ", stream_kind::rq},
    {"GET /", stream_kind::http},       {"POST /", stream_kind::http},
    {"GET http://", stream_kind::http}, {"POST http://", stream_kind::http},
};

}  // namespace

stream_kind classify_stream(std::string_view start, bool ended, bool serves_mux) {
  bool undecided = false;
  for (const stream_start& each : starts) {
    if (!served(each.kind, serves_mux)) continue;
    if (start.substr(0, each.bytes.size()) == each.bytes) return each.kind;
    if (each.bytes.substr(0, start.size()) == start) undecided = true;
  }
  return undecided && !ended ? stream_kind::undecided : stream_kind::raw;
}

}  // namespace standin
