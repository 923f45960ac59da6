/*
 * Builds the parameters of the list and info calls, makes the calls and turns their answers into
 * plain structures. Each reader checks the kind of a member before using its value, so an answer
 * of the wrong shape ends as an outcome or an empty optional. The functions share no state; the
 * caller passes the result of webapi_call to the matching reader once the future is complete.
 */
#include "sessions_list/sessions_webapi.h"

#include <cstdint>
#include <limits>

#include "base/exception.h"
#include "json/typed_value.h"
#include "sessions_list/status_text.h"

namespace qor_tesna {

qorjson::element session_list_params() {
  qorjson::element params;
  params["status"] = qorjson::encode("any");
  return params;
}

qorjson::element session_info_params(const std::string& id) {
  qorjson::element params;
  params["rights"] = qorjson::encode("show");
  // A plain assignment of the member: the id is never read as a path.
  params.make_object()["databaseId"] = qorjson::encode(id);
  return params;
}

vopa::fut<qorjson::element> webapi_call(vopa::webapi2::i_client& client, const std::string& method,
                                        const qorjson::element& params) {
  try {
    return client.call(method, params);
  } catch (const vopa::exception& e) {
    vopa::fut<qorjson::element> failed;
    failed.set_exception(e);
    return failed;
  } catch (...) {
    vopa::fut<qorjson::element> failed;
    failed.set_exception(vopa::exception("cannot create json element"));
    return failed;
  }
}

session_list_answer read_session_list_answer(const qorjson::element& result) {
  session_list_answer answer;
  const qorjson::element* code = result.c_get("result.code");
  // A missing code, or one that is no text, is not taken as an error; the ids below then decide
  // the outcome.
  if (code && code->kind() == qorjson::kind_string && *code->c_string() != "OK") {
    answer.outcome = session_list_answer::server_error;
    answer.code_json = code->to_javascript();
    const qorjson::element* description = result.c_get("result.description");
    answer.message = description && description->kind() == qorjson::kind_string
                         ? *description->c_string()
                         : *code->c_string();
    return answer;
  }
  const qorjson::element* ids = result.c_get("data.databaseIds");
  const qorjson::element::array_type* id_items = ids ? ids->c_array() : nullptr;
  if (!id_items || ids->kind() != qorjson::kind_array) return answer;
  answer.outcome = session_list_answer::listed;
  for (const qorjson::element& item : *id_items) {
    if (item.kind() != qorjson::kind_string) continue;
    // Tested only when a further text entry turns up: exactly 1000 ids leave capped false, the
    // 1001st sets it.
    if (answer.ids.size() == max_session_ids) {
      answer.capped = true;
      break;
    }
    answer.ids.push_back(*item.c_string());
  }
  const qorjson::element* sizes = result.c_get("data.statusSizes");
  if (sizes && sizes->kind() == qorjson::kind_array) {
    for (const qorjson::element& item : *sizes->c_array()) {
      if (item.kind() != qorjson::kind_number) continue;
      const long long size = *item.c_number();
      const bool sane = size >= 0 && size <= std::numeric_limits<std::int32_t>::max();
      // A bad size is kept as 0 and not dropped, because the position in the list is the status
      // group.
      answer.sizes.push_back(sane ? size : 0);
    }
  }
  if (answer.sizes.size() < 3) {
    const long long all = static_cast<long long>(answer.ids.size());
    // With 5 ids and no sizes this gives {5, 5, 5}, so group 0 takes all five. Numbers already
    // read stay in front and are used first.
    answer.sizes.insert(answer.sizes.end(), 3, all);
  }
  return answer;
}

std::optional<session_info_answer> read_session_info_answer(const qorjson::element& result) {
  const qorjson::element* info = result.c_get("data.info");
  if (!info || info->kind() != qorjson::kind_object) return std::nullopt;
  session_info_answer answer;
  answer.info = *info;
  qorjson::element::object_type& row = answer.info.make_object();
  // The subscript creates a missing member, so a missing status and one of another kind both end
  // in the else branch.
  qorjson::element& status = row["status"];
  if (status.kind() == qorjson::kind_string) {
    answer.status = status_code(*status.c_string());
  } else {
    status = qorjson::encode("");
    answer.status = 1;
  }
  return answer;
}

}  // namespace qor_tesna
