/*
 * Turns the handshake's plug-in lists into byte strings and back. A payload works as a stack:
 * encoding pushes the entries and then their count, decoding pops the count first and then the
 * entries from the end. The two record types get their own vopa_packet specialisations, which
 * encode_records and decode_entries select by entry type. Decoding consumes its own copy of the
 * payload, and a vopa exception ends it with complete set to false while the entries already added
 * stay.
 */
#include "plugin_host/handshake_messages.h"

#include <utility>

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace vopa {

template <>
struct vopa_packet<qor_tesna::plugin_req_struct> {
  template <packet_carrier C>
  static void push(C& c, const qor_tesna::plugin_req_struct& record) {
    vopa_packet<std::string>::push(c, record.name);
    vopa_packet<int>::push(c, record.version);
  }
  template <packet_carrier C>
  static void pop(C& c, qor_tesna::plugin_req_struct& record) {
    // The field pushed last has to be popped first, so push and pop must change together, and on
    // both ends of the connection.
    vopa_packet<int>::pop(c, record.version);
    vopa_packet<std::string>::pop(c, record.name);
  }
};

template <>
struct vopa_packet<qor_tesna::plugin_accept_struct> {
  template <packet_carrier C>
  static void push(C& c, const qor_tesna::plugin_accept_struct& record) {
    vopa_packet<std::string>::push(c, record.name);
    vopa_packet<int>::push(c, record.version);
    vopa_packet<bool>::push(c, record.ok);
  }
  template <packet_carrier C>
  static void pop(C& c, qor_tesna::plugin_accept_struct& record) {
    // ok went on last and therefore comes off first; any other order would read the bytes of one
    // field as another.
    vopa_packet<bool>::pop(c, record.ok);
    vopa_packet<int>::pop(c, record.version);
    vopa_packet<std::string>::pop(c, record.name);
  }
};

}  // namespace vopa

namespace qor_tesna {
namespace {

// Writes the entries in ascending name order; the sets run descending.
template <class Set>
std::string encode_records(const Set& records) {
  std::string payload;
  // A set running c, b, a is pushed as a, b, c, so the reader meets c first.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    vopa::vopa_packet<typename Set::value_type>::push(payload, *it);
  }
  // The count goes on last because the reader needs it before it can take any entry.
  vopa::vopa_packet<unsigned int>::push(payload, static_cast<unsigned int>(records.size()));
  return payload;
}

// Reads the count, then entries from the end until the count is reached or
// an entry does not decode. Each entry takes at least one byte, so a huge
// count ends when the bytes do. The first of a repeated name is kept.
template <class Entry, class Add>
bool decode_entries(std::string& payload, Add add) {
  try {
    unsigned long long count = 0;
    vopa::vopa_packet<unsigned long long>::pop(payload, count);
    // With a count of 3 and bytes for two entries, both are added, the third pop throws and the
    // result is false.
    for (unsigned long long i = 0; i < count; ++i) {
      Entry entry{};
      vopa::vopa_packet<Entry>::pop(payload, entry);
      // Reached only when the entry has decoded as a whole, so a half-read record does not get
      // into the container.
      add(std::move(entry));
    }
    return true;
  } catch (const vopa::exception&) {
    return false;
  }
}

template <class Set>
decoded_payload<Set> decode_records(std::string& payload) {
  decoded_payload<Set> decoded;
  // insert leaves an existing record of the same name in place, and as reading starts at the end,
  // the record pushed last wins.
  decoded.complete = decode_entries<typename Set::value_type>(
      payload, [&](typename Set::value_type&& record) { decoded.entries.insert(std::move(record)); });
  return decoded;
}

}  // namespace

handshake_message split_handshake_message(const std::string& text) {
  // "req a b" splits into "req" and "a b": only the first blank separates, since the payload may
  // contain blanks itself.
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos) return {text, {}};
  return {text.substr(0, blank), text.substr(blank + 1)};
}

std::string encode_requests(const plugin_requests& requests) { return encode_records(requests); }

decoded_payload<plugin_requests> decode_requests(std::string payload) {
  return decode_records<plugin_requests>(payload);
}

std::string encode_acceptances(const plugin_acceptances& acceptances) {
  return encode_records(acceptances);
}

decoded_payload<plugin_acceptances> decode_acceptances(std::string payload) {
  return decode_records<plugin_acceptances>(payload);
}

std::string encode_channels(const plugin_channels& channels) {
  std::string payload;
  // The map already runs in ascending name order, so no reverse walk is needed as in
  // encode_records.
  for (const auto& [name, number] : channels) {
    vopa::vopa_packet<std::string>::push(payload, name);
    vopa::vopa_packet<int>::push(payload, number);
  }
  vopa::vopa_packet<unsigned int>::push(payload, static_cast<unsigned int>(channels.size()));
  return payload;
}

decoded_payload<plugin_channels> decode_channels(std::string payload) {
  decoded_payload<plugin_channels> decoded;
  // The packet format of a pair has to undo the two separate pushes in encode_channels, number
  // first and then name.
  decoded.complete = decode_entries<std::pair<std::string, int>>(
      payload, [&](std::pair<std::string, int>&& entry) { decoded.entries.insert(std::move(entry)); });
  return decoded;
}

decoded_payload<std::set<std::string>> decode_names(std::string payload) {
  decoded_payload<std::set<std::string>> decoded;
  decoded.complete = decode_entries<std::string>(
      payload, [&](std::string&& name) { decoded.entries.insert(std::move(name)); });
  return decoded;
}

}  // namespace qor_tesna
