#pragma once

#include <string>

namespace standin {

class crashdump_store;
class rq_streams;
class session_ends;
class webapi_service;

// The knobs a running relay takes by name, on its command line as
// "--NAME VALUE" (the switches without a value) and on standard input as
// "set NAME VALUE" (the switches with 1 or 0):
//   rq-cut-after N           cut a stream's connection after its Nth data
//                            packet (0: never)
//   rq-refuse-resume         refuse every resume with 404 (switch)
//   rq-state-too-high        answer one packet more than received (switch)
//   rq-server KIND           address, omit, lb-prefix or outside
//   rq-first-answer STATUS   the answer to a handshake that begins a stream
//                            (100 to 599; 200 accepts)
//   crashdumps-decline NAME  decline files offered under NAME ("*": all)
//   crashdumps-answer KIND   received or error
//   webapi-delay MS          each WEBAPI2 reply goes out MS ms later
//   webapi-reorder N         WEBAPI2 replies held until N are, last first
//   webapi-reply-id KIND     normal, unknown or duplicate
//   webapi-no-reply          no WEBAPI2 request is answered (switch)
//   webapi-break             each WEBAPI2 request breaks its connection
//                            (switch)
//   session-close-delay MS   a closed session's connections close MS ms
//                            after its end (5000 at first)
// See rq_settings.h, crashdump_store.h, webapi_service.h and
// session_ends.h.
struct knob_targets {
  rq_streams* rq = nullptr;
  crashdump_store* crashdumps = nullptr;
  webapi_service* webapi = nullptr;
  session_ends* ends = nullptr;
};

// Whether NAME is a knob, and whether it is a switch.
bool is_knob(const std::string& name);
bool is_switch_knob(const std::string& name);

// What is wrong with the value for the knob, for the user; empty when it
// is fine.
std::string check_knob(const std::string& name, const std::string& value);

// Sets the knob; what went wrong, empty when it is set (a CRASHDUMPS knob
// needs the store).
std::string apply_knob(const knob_targets& targets, const std::string& name,
                       const std::string& value);

}  // namespace standin
