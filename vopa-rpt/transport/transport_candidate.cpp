#include "transport/transport_candidate.h"

namespace vopa {

std::string stored_form(const transport_candidate& candidate) {
  std::string stored;
  vopa_packet<transport_candidate>::push(stored, candidate);
  return stored;
}

transport_candidate read_stored_form(std::string stored) {
  transport_candidate candidate;
  vopa_packet<transport_candidate>::pop(stored, candidate);
  // Bytes in front of the record are no part of a stored candidate.
  if (!stored.empty()) throw_packet_parse_error();
  return candidate;
}

}  // namespace vopa
