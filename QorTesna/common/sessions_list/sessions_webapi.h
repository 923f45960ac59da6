#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/element.h"
#include "relay/webapi2.h"
#include "runtime/fut.h"

namespace qor_tesna {

// The two web API methods of the sessions list and the reading of their
// answers, which come from the server and are checked as outside input.

inline constexpr const char* session_list_method = "qortesna/session/list/1";
inline constexpr const char* session_info_method = "qortesna/session/info/1";

// Longest id list taken from one answer; later ids are left out.
inline constexpr std::size_t max_session_ids = 1000;

// {"status":"any"} and {"rights":"show","databaseId":id}.
qorjson::element session_list_params();
qorjson::element session_info_params(const std::string& id);

// The client's call as a future that never throws here: a vopa::exception
// thrown while making the call fails the future with it, anything else with
// "cannot create json element".
vopa::fut<qorjson::element> webapi_call(vopa::webapi2::i_client& client, const std::string& method,
                                        const qorjson::element& params);

// What a list answer says.
struct session_list_answer {
  enum outcome_kind {
    listed,        // ids and sizes below
    server_error,  // "result.code" is a text other than "OK"
    no_ids,        // "data.databaseIds" is not an array
  };
  outcome_kind outcome = no_ids;
  // server_error: the code as JSON text, and the text to show the user
  // ("result.description" when it is a text, else the code).
  std::string code_json;
  std::string message;
  // listed: the text entries of "data.databaseIds" in order, at most
  // max_session_ids (the others are skipped); `capped` when some were left
  // out. They are not yet checked as state keys.
  std::vector<std::string> ids;
  bool capped = false;
  // listed: how many ids, in order, each status group holds: the numbers
  // of "data.statusSizes" (a negative size, or one beyond 32 bits, counts
  // as 0); with fewer than three numbers the id count is appended three
  // times, which puts every id in group 0.
  std::vector<long long> sizes;
};
session_list_answer read_session_list_answer(const qorjson::element& result);

// The session row of an info answer: a copy of the "data.info" object with
// "status" made a text ("" when it was missing or no text), and the status
// code it reads as. None when "data.info" is missing or not an object.
struct session_info_answer {
  qorjson::element info;
  int status = 1;
};
std::optional<session_info_answer> read_session_info_answer(const qorjson::element& result);

}  // namespace qor_tesna
