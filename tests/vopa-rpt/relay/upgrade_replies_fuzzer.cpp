// The relay's replies to an update run, as the run's handlers take them: the
// input is a run of replies, each a selector byte (its value modulo 3: the
// program list, the program download, the translations), a length byte and
// that many bytes, read by the channel's protocol and handed to the run's
// handler for it, as the run's transport callback does. A reply that cannot
// be read stops the run, and nothing is read after the stop.
//
// The handlers report nothing after they stopped the run. A translations
// download goes to the check only complete: exactly the size its start
// announced, its bytes those of its data replies in order; a failed one
// goes as an empty packet. A finished program download holds exactly the
// bytes of its data replies since its start. Progress never passes its
// total.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>

#include "netbuf/netbuf.h"
#include "relay/program_download.h"
#include "relay/program_list_replies.h"
#include "relay/programs_channel.h"
#include "relay/programs_list_channel.h"
#include "relay/translation_downloads.h"
#include "relay/translations_channel.h"
#include "relay/upgrade_stage_events.h"
#include "support/fuzz/fuzz_runtime.h"

namespace {

using group = vopa::i_upgrade_client::upgrade_group;

// What the protocols handed the handlers, to hold their results against.
struct model {
  std::string program;  // the program's data since its start
  std::map<unsigned long long, std::string> translations;
  std::optional<unsigned long long> finishing;  // the translations id in done()
  std::map<unsigned long long, unsigned long long> announced;
  bool failing = false;  // a translations download in error()
};

struct checking_run : vopa::upgrade_stage_events {
  explicit checking_run(model& m) : seen(m) {}

  void status(vopa::i_upgrade_client::upgrade_status, const std::string&) override { event(); }
  void progress(group of, unsigned long long total, unsigned long long done) override {
    event();
    // A program's data is not held to its announced size: its signature is.
    if (of == group::translations && done > total) __builtin_trap();
  }
  void stop(const std::string&) override {
    event();
    stopped = true;
  }
  void no_program() override { event(); }
  void program_downloaded() override {
    event();
    if (program->bytes().to_string() != seen.program) __builtin_trap();
    if (program->received() != seen.program.size()) __builtin_trap();
  }
  void translations_packet(const vopa::netbuf& packet) override {
    event();
    if (seen.failing && packet.size() != 0) __builtin_trap();
    if (!seen.finishing) return;
    const std::string& expected = seen.translations[*seen.finishing];
    if (packet.to_string() != expected) __builtin_trap();
    if (expected.size() != seen.announced[*seen.finishing]) __builtin_trap();
  }
  void event() {
    if (stopped) __builtin_trap();
  }

  model& seen;
  bool stopped = false;
  vopa::program_download* program = nullptr;
};

// The handlers as the run holds them, each noting what its protocol gave.
struct noted_program : vopa::program_download {
  noted_program(checking_run& run, model& m) : program_download(run), seen(m) {}
  void start(std::string id, std::string text, unsigned long long size, std::string extra,
             unsigned long long number) override {
    seen.program.clear();
    program_download::start(id, text, size, extra, number);
  }
  void data(std::string id, const vopa::netbuf& bytes) override {
    seen.program += bytes.to_string();
    program_download::data(id, bytes);
  }
  model& seen;
};

struct noted_translations : vopa::translation_downloads {
  noted_translations(checking_run& run, model& m) : translation_downloads(run), seen(m) {}
  void start(unsigned long long id, unsigned long long size) override {
    seen.translations[id].clear();
    seen.announced[id] = size;
    translation_downloads::start(id, size);
  }
  void data(unsigned long long id, const vopa::netbuf& bytes) override {
    seen.translations[id] += bytes.to_string();
    translation_downloads::data(id, bytes);
  }
  void done(unsigned long long id) override {
    seen.finishing = id;
    translation_downloads::done(id);
    seen.finishing.reset();
  }
  void error(unsigned long long id, const std::string& text) override {
    seen.failing = true;
    translation_downloads::error(id, text);
    seen.failing = false;
  }
  model& seen;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  model seen;
  checking_run run(seen);
  vopa::program_list_replies list(run);
  noted_program program(run, seen);
  noted_translations translations(run, seen);
  run.program = &program;

  for (size_t at = 0; at + 1 < size && !run.stopped;) {
    const int selector = data[at] % 3;
    const size_t length = data[at + 1];
    at += 2;
    const size_t taken = length < size - at ? length : size - at;
    vopa::netbuf reply =
        vopa::netbuf::from_buffer(reinterpret_cast<const char*>(data + at), static_cast<int>(taken));
    at += taken;
    try {
      if (selector == 0) {
        vopa::programsList::received(reply, &list);
      } else if (selector == 1) {
        vopa::programs::received(reply, &program);
      } else {
        vopa::translations::received(reply, &translations);
      }
    } catch (const std::exception&) {
      if (!run.stopped) run.stop("invalid reply");
    }
  }
  return 0;
}
