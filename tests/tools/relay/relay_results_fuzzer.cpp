// The named messages of a results posting as the relay takes them: the
// input is cut into pieces of 1, 2, 3, ... bytes, each one message whose
// first byte picks its name ("id", "message", "software_type") and whether
// an "id" carries the closed session's own id and key, and whether the
// refusal that a call 10 would answer with is taken after it; the rest are
// its arguments. No input may make the intake throw; a refusal comes only
// after a result and carries one of the two codes; a result told is the one
// the reader reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "packet/packet.h"
#include "support/fuzz/input_pieces.h"
#include "tools/relay/relay_sessions.h"
#include "tools/relay/results_intake.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  standin::relay_sessions sessions;
  std::optional<std::string> told;  // the name of the result told last
  std::string sid;
  standin::mux_service_context context;
  context.connection = 1;
  context.events = [&](const std::string& name,
                       std::vector<std::pair<std::string, std::string>> fields) {
    if (name != "results") return;
    require(fields.size() == 2 && fields[0].first == "sid" && fields[0].second == sid);
    told = fields[1].second;
  };
  require(sessions.login(context, "operator", "password"));
  const std::optional<standin::session_identity> made = sessions.create(context);
  require(made && sessions.close(1));
  sid = made->sid;
  std::string own_id;
  vopa::vopa_packet<std::string>::push(own_id, made->sid);
  vopa::vopa_packet<std::string>::push(own_id, made->key);

  standin::results_intake intake(sessions);
  bool refusable = false;
  qor::fuzz::for_each_piece(data, size, [&](const uint8_t* piece, std::size_t length) {
    const char* const names[] = {"id", "message", "software_type", "id"};
    const std::string name = names[piece[0] & 3];
    std::string arguments(reinterpret_cast<const char*>(piece + 1), length - 1);
    if (name == "id" && (piece[0] & 4) != 0) arguments = own_id;
    told.reset();
    intake.take(context, name, arguments);
    if (told) {
      const std::optional<standin::results_intake::result> read =
          standin::results_intake::read_result(arguments);
      require(name == "message" && read && read->name == *told);
    }
    refusable = refusable || (name == "message" && !told);
    if ((piece[0] & 8) == 0) return;
    const std::optional<standin::results_intake::refusal> refused = intake.take_refusal(1);
    require(!refused || refusable);
    require(!refused || refused->code == 1 || refused->code == 16);
    refusable = false;
  });
  return 0;
}
