/*
 * Answers crash file uploads on a mux channel and keeps the files in one folder with an index.
 * Each channel gets its own service object, which pops the command and hands the rest of the
 * message to the shared store. An offer gives out ids and remembers the names as pending; a later
 * file message uses up its id and is written under a name built from it. Ids, pending names,
 * settings and the stored list are guarded by one mutex, and events and replies are made after it
 * is released.
 */
#include "tools/relay/crashdump_store.h"
#include "tools/relay/packet_fields.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace standin {
namespace {

using offered_files = std::vector<std::map<std::string, std::string>>;

std::string id_reply(const char* command, std::uint64_t id) {
  std::string message;
  push(message, static_cast<unsigned long long>(id));
  push(message, std::string(command));
  return message;
}

// The client's name as one line of the index.
std::string escaped(const std::string& name) {
  std::string out;
  for (const char c : name) {
    // Where char is signed, a byte from 0x80 up would be negative and print with extra leading
    // digits, so it is made unsigned first.
    const auto byte = static_cast<unsigned char>(c);
    // A tab or newline in the name would split the index line, so they become \x09 and \x0a. The
    // backslash is escaped too, which keeps a real one apart from the start of an escape.
    if (byte < 0x20 || byte > 0x7e || c == '\\') {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

// Writes all of `bytes` to a new file; false when the name is taken or the
// write fails (the file is then removed).
bool write_new(const std::string& path, const std::string& bytes, bool& taken) {
  // With O_EXCL the open fails when the name exists, even as a link, so an earlier file is never
  // overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  taken = fd < 0 && errno == EEXIST;
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so the loop goes on from the count done so far.
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  // Closing can report a write error that came late, so success needs both the full count and a
  // clean close.
  const bool closed = ::close(fd) == 0;
  if (done == bytes.size() && closed) return true;
  ::unlink(path.c_str());
  return false;
}

bool append_line(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  return ::close(fd) == 0 && written;
}

}  // namespace

class crashdump_store::service final : public mux_service {
 public:
  service(crashdump_store& store, mux_event_sink events)
      : m_store(store), m_events(std::move(events)) {}

  void received(mux_channel& channel, std::string_view bytes) override {
    if (m_ended) return;
    std::string message(bytes);
    try {
      const std::string command = pop<std::string>(message);
      if (command == "accept_crashdumps")
        channel.send(m_store.offer(std::move(message), m_events));
      else if (command == "send_crashdump")
        channel.send(m_store.take_file(std::move(message), m_events));
    } catch (const vopa::exception& e) {
      // The flag makes the service drop whatever still arrives after the channel was failed.
      m_ended = true;
      channel.fail(e.description());
    }
  }

 private:
  crashdump_store& m_store;
  const mux_event_sink m_events;
  bool m_ended = false;
};

crashdump_store::crashdump_store(std::string folder) : m_folder(std::move(folder)) {
  std::error_code failed;
  // This overload reports through the error code instead of throwing, so a failure leaves here as
  // a vopa::exception like the others.
  std::filesystem::create_directories(m_folder, failed);
  if (failed || !std::filesystem::is_directory(m_folder))
    throw vopa::exception("crashdump_store: cannot make the folder " + m_folder);
}

void crashdump_store::add_to(mux_service_table& services) {
  services["CRASHDUMPS"] = [this](const mux_service_context& context) {
    return std::make_unique<service>(*this, context.events);
  };
}

void crashdump_store::decline(const std::string& name) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_declined.insert(name);
}

void crashdump_store::set_answer(crashdump_answer answer) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_answer = answer;
}

std::vector<crashdump_store::stored_file> crashdump_store::wait_for(std::size_t count,
                                                                    std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(m_mutex);
  // The predicate is tested before any waiting, so this returns at once when enough files are
  // there. After the limit the list may be shorter than `count`, so the caller has to check its
  // size.
  m_changed.wait_for(hold, limit, [&] { return m_stored.size() >= count; });
  return m_stored;
}

std::string crashdump_store::offer(std::string message, const mux_event_sink& events) {
  const offered_files files = pop<offered_files>(message);
  // The extra block is there only when the client had one.
  const std::size_t extra = message.empty() ? 0 : pop<std::string>(message).size();
  std::vector<unsigned long long> ids;
  std::size_t accepted = 0;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    // Every offered file adds exactly one id, which keeps the reply in step with the offer. On a
    // fresh store, three files with the second declined get 1, 0, 2; ids are incremented before
    // use, so 0 is free to mean declined.
    for (const std::map<std::string, std::string>& file : files) {
      const auto name = file.find("file");
      const std::string text = name == file.end() ? "" : name->second;
      if (m_declined.count("*") != 0 || m_declined.count(text) != 0) {
        ids.push_back(0);
        continue;
      }
      ids.push_back(++m_last_id);
      m_pending[m_last_id] = text;
      ++accepted;
    }
  }
  if (events)
    events("crashdump-offer", {{"files", std::to_string(files.size())},
                               {"accepted", std::to_string(accepted)},
                               {"extra", std::to_string(extra)}});
  std::string reply;
  push(reply, ids);
  push(reply, 0ull);
  push(reply, std::string("accept_crashdumps"));
  return reply;
}

std::string crashdump_store::take_file(std::string message, const mux_event_sink& events) {
  const auto id = pop<unsigned long long>(message);
  const std::string bytes = pop<std::string>(message);
  std::vector<std::pair<std::string, std::string>> fields = {{"id", std::to_string(id)}};
  std::string stored;
  std::string name;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    const auto pending = m_pending.find(id);
    if (pending != m_pending.end()) {
      name = pending->second;
      // The id is used up before the write, so a second file with the same id gets an error even
      // when the first one could not be stored. The mutex stays held during the write, and other
      // channels wait for it.
      m_pending.erase(pending);
      if (m_answer == crashdump_answer::received) stored = write(id, name, bytes);
    }
    if (!stored.empty()) {
      m_stored.push_back({id, stored, name, bytes.size()});
      m_changed.notify_all();
    }
  }
  if (!stored.empty()) {
    fields.insert(fields.end(), {{"result", "received"},
                                 {"file", stored},
                                 {"name", name},
                                 {"size", std::to_string(bytes.size())}});
  } else {
    fields.emplace_back("result", "error");
  }
  if (events) events("crashdump", std::move(fields));
  return id_reply(stored.empty() ? "crashdump_error" : "crashdump_received", id);
}

std::string crashdump_store::write(std::uint64_t id, const std::string& name,
                                   const std::string& bytes) {
  // Numbering starts again at 1 with each store, so files of an earlier run may hold the name. Id
  // 7 then tries crashdump-7, crashdump-7-2, crashdump-7-3 and so on up to crashdump-7-999.
  const std::string base = "crashdump-" + std::to_string(id);
  for (int attempt = 1; attempt < 1000; ++attempt) {
    const std::string file = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    bool taken = false;
    if (write_new(m_folder + "/" + file, bytes, taken)) {
      const std::string line = file + "\t" + std::to_string(id) + "\t" +
                               std::to_string(bytes.size()) + "\t" + escaped(name) + "\n";
      // The index line comes after the file; if it cannot be added the file is removed again, so a
      // file reported as stored has its line.
      if (append_line(m_folder + "/index.txt", line)) return file;
      ::unlink((m_folder + "/" + file).c_str());
      return "";
    }
    // Only a taken name is worth another attempt; other errors end the search.
    if (!taken) return "";
  }
  return "";
}

}  // namespace standin
