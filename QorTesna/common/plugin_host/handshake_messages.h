#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

// The messages two plug-in hosts exchange on sub-channel -1 to agree on
// their plug-ins ("module_plugin_" + command + " " + payload). Payloads are
// vopa_packet stacks: entries in ascending name order, then their count.
// Every reader here takes peer input: it never throws, keeps the entries it
// decoded before the first bad one and says whether it got them all.
namespace qor_tesna {

// One plug-in this end asks the peer to run, with the version its own
// plug-in announced.
struct plugin_req_struct {
  std::string name;
  std::int32_t version = 0;
};

// The answer to one request: the accepting end's version and whether its
// plug-in takes the requester's version.
struct plugin_accept_struct {
  std::string name;
  std::int32_t version = 0;
  bool ok = false;
};

// Records are ordered by name alone, bytewise and descending, so a set holds
// one record per name and runs from the highest name to the lowest.
struct by_name_descending {
  template <class Record>
  bool operator()(const Record& a, const Record& b) const {
    return b.name < a.name;
  }
};

using plugin_requests = std::set<plugin_req_struct, by_name_descending>;
using plugin_acceptances = std::set<plugin_accept_struct, by_name_descending>;
// Plug-in name -> sub-channel number (-1: no channel).
using plugin_channels = std::map<std::string, std::int32_t>;

// A decoded payload: what was read, and whether the announced count of
// entries was read in full.
template <class Entries>
struct decoded_payload {
  Entries entries;
  bool complete = false;
};

// "module_plugin_" already taken off: the command up to the first blank and
// the bytes after it; without a blank the whole text is the command.
struct handshake_message {
  std::string command;
  std::string payload;
};
handshake_message split_handshake_message(const std::string& text);

// "req": the records in ascending name order, then their count.
std::string encode_requests(const plugin_requests& requests);
decoded_payload<plugin_requests> decode_requests(std::string payload);

// "accept": as "req".
std::string encode_acceptances(const plugin_acceptances& acceptances);
decoded_payload<plugin_acceptances> decode_acceptances(std::string payload);

// "channels", "init_ok" and "down": name, number per entry in ascending
// name order, then the count. When a name repeats, the entry read first
// (written last) is kept.
std::string encode_channels(const plugin_channels& channels);
decoded_payload<plugin_channels> decode_channels(std::string payload);

// "check": plug-in or channel names, then their count.
decoded_payload<std::set<std::string>> decode_names(std::string payload);

}  // namespace qor_tesna
