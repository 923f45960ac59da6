#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/relay/mux_service.h"

namespace standin {

// How the "CRASHDUMPS" service answers a file it was sent.
enum class crashdump_answer {
  received,  // stores it and answers "crashdump_received"
  error,     // stores nothing and answers "crashdump_error"
};

// The relay's "CRASHDUMPS" service on every connection, storing the crash
// files clients upload into a folder of its own. Messages are vopa_packets
// with the command pushed last:
// - "accept_crashdumps" (extra block when not empty, list of string maps
//   with "file", "size" and "age") is answered with "accept_crashdumps"
//   (list of unsigned 64-bit ids, one per offered file in order, then the
//   number 0): a new id from 1 up for each file it takes, 0 for each it
//   declines.
// - "send_crashdump" (bytes, id): for an id handed out and not yet used,
//   the bytes are stored and answered with "crashdump_received" (id); for
//   any other id, with the error knob, or when the file cannot be written,
//   "crashdump_error" (id).
// Other commands are ignored; a message that does not decode ends the
// channel with "channel-error".
//
// The client's file names are never used as paths: a file is stored as
// "crashdump-<id>" (with "-<n>" added when that exists), and a line
// "<stored name> TAB <id> TAB <size> TAB <client's name>" is appended to
// "index.txt" in the folder, the client's name with bytes below 0x20,
// above 0x7e and "\" written as "\xHH". Events: "crashdump-offer" with
// "files", "accepted" and "extra" (its size); "crashdump" with "id",
// "result" ("received" or "error"), and for a stored file "file", "name"
// and "size".
class crashdump_store {
 public:
  struct stored_file {
    std::uint64_t id;
    std::string file;  // the name in the folder
    std::string name;  // the client's
    std::size_t size;
  };

  // Makes the folder when it is missing; throws vopa::exception when it
  // cannot.
  explicit crashdump_store(std::string folder);

  // Registers "CRASHDUMPS" in the table; the store must outlive the relay.
  void add_to(mux_service_table& services);

  // Knobs, for offers and files from now on: files offered under this name
  // are declined ("*" declines every file).
  void decline(const std::string& name);
  void set_answer(crashdump_answer answer);

  // The files stored so far, once there are at least `count` or the limit
  // has passed.
  std::vector<stored_file> wait_for(std::size_t count, std::chrono::milliseconds limit);

  const std::string& folder() const { return m_folder; }

 private:
  class service;

  // The reply to an offer; the events it makes.
  std::string offer(std::string message, const mux_event_sink& events);
  // The reply to a file.
  std::string take_file(std::string message, const mux_event_sink& events);
  // Writes the file under a new name; empty when it cannot.
  std::string write(std::uint64_t id, const std::string& name, const std::string& bytes);

  const std::string m_folder;
  std::mutex m_mutex;  // guards what follows
  std::condition_variable m_changed;
  std::set<std::string> m_declined;
  crashdump_answer m_answer = crashdump_answer::received;
  std::uint64_t m_last_id = 0;
  std::map<std::uint64_t, std::string> m_pending;  // id -> the client's name
  std::vector<stored_file> m_stored;
};

}  // namespace standin
