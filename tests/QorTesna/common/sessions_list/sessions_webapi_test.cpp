/*
 * Checks how server answers become session ids, group sizes and status rows, and how the query
 * parameters are built. The cases are mostly tables of JSON text and expected result: the text is
 * parsed, passed to the reading function and compared in a compact text form. No updater or web
 * API is involved, so nothing has to be started or waited for.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/element.h"
#include "sessions_list/sessions_webapi.h"
#include "sessions_list/status_text.h"

namespace {

qorjson::element parsed(const std::string& json) {
  qorjson::element value;
  qorjson::element::parse_json(value, json.data(), static_cast<int>(json.size()));
  return value;
}

// Joins the sizes with commas, so one comparison covers their number, order and values.
std::string sizes_of(const qor_tesna::session_list_answer& answer) {
  std::string text;
  for (long long each : answer.sizes) text += (text.empty() ? "" : ",") + std::to_string(each);
  return text;
}

TEST(SessionListAnswer, ReadsIdsAndGroupSizes) {
  using qor_tesna::session_list_answer;
  struct row {
    const char* answer;
    session_list_answer::outcome_kind outcome;
    std::size_t ids;
    const char* sizes;
  };
  // With fewer than three numeric sizes, the id count is appended three times to those read:
  // [0,"x"] with one id gives 0,1,1,1, and no sizes with two ids give 2,2,2. A code that is not a
  // text is no server error, but "ERR" is, and then the ids sent along are ignored.
  const row rows[] = {
      {R"({"result":{"code":"OK"},"data":{"databaseIds":["a","b"],"statusSizes":[1,1,0]}})",
       session_list_answer::listed, 2, "1,1,0"},
      // Non-texts are no ids, non-numbers no sizes; too few sizes: all in group 0.
      {R"({"data":{"databaseIds":["a",1,{}],"statusSizes":[0,"x"]}})", session_list_answer::listed, 1, "0,1,1,1"},
      {R"({"data":{"databaseIds":["a","b"]}})", session_list_answer::listed, 2, "2,2,2"},
      // Negative and out-of-range sizes count as 0.
      {R"({"data":{"databaseIds":["a"],"statusSizes":[-5,99999999999,1]}})", session_list_answer::listed, 1, "0,0,1"},
      {R"({"data":{"databaseIds":"a"}})", session_list_answer::no_ids, 0, ""},
      {R"({"result":{"code":7},"data":{}})", session_list_answer::no_ids, 0, ""},
      {R"({"result":{"code":"ERR"},"data":{"databaseIds":["a"]}})", session_list_answer::server_error, 0, ""},
  };
  for (const row& r : rows) {
    const session_list_answer answer = qor_tesna::read_session_list_answer(parsed(r.answer));
    EXPECT_EQ(answer.outcome, r.outcome) << r.answer;
    EXPECT_EQ(answer.ids.size(), r.ids) << r.answer;
    EXPECT_EQ(sizes_of(answer), r.sizes) << r.answer;
  }
}

// The code is kept as JSON, quotes included, while the message is plain text. A description that
// is not a text counts as missing, so the code is shown instead.
TEST(SessionListAnswer, ServerErrorShowsTheDescriptionOrTheCode) {
  auto with = qor_tesna::read_session_list_answer(parsed(R"({"result":{"code":"ERR","description":"denied"}})"));
  EXPECT_EQ(with.code_json, "\"ERR\"");
  EXPECT_EQ(with.message, "denied");
  auto without = qor_tesna::read_session_list_answer(parsed(R"({"result":{"code":"ERR","description":3}})"));
  EXPECT_EQ(without.message, "ERR");
}

// Of "0" to "1000" the last is dropped. The default sizes use the capped count, 1000, not the 1001
// ids sent.
TEST(SessionListAnswer, KeepsTheFirstThousandIds) {
  std::string ids;
  for (int i = 0; i < 1001; ++i) ids += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  auto answer = qor_tesna::read_session_list_answer(parsed(R"({"data":{"databaseIds":[)" + ids + "]}}"));
  ASSERT_EQ(answer.ids.size(), 1000u);
  EXPECT_TRUE(answer.capped);
  EXPECT_EQ(answer.ids.back(), "999");
  EXPECT_EQ(sizes_of(answer), "1000,1000,1000");
}

// Each expected text is the status code followed by the row. An unknown text such as "gone" keeps
// its wording but gets code 1; a missing or non-text status becomes "" with code 1. An info that
// is no object gives no row at all.
TEST(SessionInfoAnswer, MakesTheStatusAText) {
  const std::pair<const char*, const char*> rows[] = {
      {R"({"data":{"info":{"status":"paused","x":1}}})", R"(2 {"status":"paused","x":1})"},
      {R"({"data":{"info":{"status":"gone"}}})", R"(1 {"status":"gone"})"},
      {R"({"data":{"info":{"status":4}}})", R"(1 {"status":""})"},
      {R"({"data":{"info":{}}})", R"(1 {"status":""})"},
      {R"({"data":{"info":"row"}})", "none"},
      {R"({"data":{}})", "none"},
  };
  for (const auto& [answer, expected] : rows) {
    auto info = qor_tesna::read_session_info_answer(parsed(answer));
    EXPECT_EQ(info ? std::to_string(info->status) + " " + info->info.to_javascript() : "none", expected)
        << answer;
  }
}

// The position in the table is the code. Comparing with std::string compares the characters, not
// addresses.
TEST(SessionStatus, TextsAndCodesGoBothWays) {
  const char* texts[] = {"waiting for client", "active", "paused", "finished", "cancelled"};
  for (int code = 0; code < 5; ++code) {
    EXPECT_EQ(qor_tesna::status_text(code), std::string(texts[code]));
    EXPECT_EQ(qor_tesna::status_code(texts[code]), code);
  }
  // Codes just outside 0 to 4 fall back to "active", matching the code 1 given to unknown texts.
  EXPECT_EQ(qor_tesna::status_text(-1), std::string("active"));
  EXPECT_EQ(qor_tesna::status_text(5), std::string("active"));
}

// The dot in "a.b" must stay part of the value and not be taken for a path.
TEST(SessionWebapiParams, NameTheIdAsOneMember) {
  EXPECT_EQ(qor_tesna::session_list_params().to_javascript(), R"({"status":"any"})");
  EXPECT_EQ(qor_tesna::session_info_params("a.b").to_javascript(), R"({"databaseId":"a.b","rights":"show"})");
}

}  // namespace
