/*
 * Checks the text a user sees when a session fails: a translated prefix that names the server,
 * followed by a description of the error. A control_rpc exception gets its description from its
 * code, any other exception from its own text, and there a flag tells whether the session was
 * still connecting. The fixture supplies the server's address through the session's configuration,
 * while the translation rule sits in the process-wide translator and is therefore reset after each
 * case.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "control_rpc/control_rpc.h"
#include "session_test_support.h"

namespace {

using qor::control_rpc;
using qor_session_test::make_controller;

// The two prefixes with the fixture's address filled in. Tests append only the expected
// description, so a change of the prefix wording is made here and in the cases that spell it out.
const std::string server_srv1 =
    "[output=html]Server <_arg _T=\"srv\">srv1</_arg> reported error: <br/><br/>";
const std::string connect_srv1 =
    "[output=html]Error connecting to server <_arg _T=\"srv\">srv1</_arg>!<br/><br/>";

// Restores the pass-through translation after each case.
class lang_description : public ::testing::Test {
 protected:
  // A new controller for each case, so that one which changes or erases the address does not
  // affect the next.
  void SetUp() override {
    session = make_controller();
    session->config()->set("connect_params.original", "srv1");
  }
  void TearDown() override { qor_session_test::started().rule = nullptr; }

  vopa::object<qor_session_test::recording_controller> session;
};

TEST_F(lang_description, control_rpc_codes_name_the_server_and_the_error) {
  struct row {
    std::int32_t code;
    std::string text;
  };
  // Codes without a text of their own share the general one: the bare 3, 10 and -5, and also
  // E_PAUSE_SESSION although it has a named constant.
  const row rows[] = {
      {control_rpc::E_PROTOCOL, "[output=html]Protocol/network error."},
      {control_rpc::E_ERROR, "[output=html]General/server error."},
      {3, "[output=html]General/server error."},
      {control_rpc::E_NOT_EXISTING, "[output=html]User or host does not exist."},
      {control_rpc::E_RESOLVE, "[output=html]Error resolving hostname."},
      {control_rpc::E_NOT_ALLOWED, "[output=html]Only privileged users are allowed to log into proxy."},
      {control_rpc::E_ALREADY,
       "[output=html]Privileged user with provided username already exists, password is needed."},
      {control_rpc::E_PASSWORD,
       "[output=html]Provided username/password is wrong.\nNote that the username/password is case "
       "sensitive."},
      {control_rpc::E_WANT_TUNNEL, "[output=html]Only tunneled connections are available."},
      {control_rpc::E_NO_H225, "[output=html]No local H.225 channel available."},
      {control_rpc::E_UNAVAILABLE, "[output=html]Service unavailable."},
      {control_rpc::E_NO_ADMIN,
       "[output=html]User 'admin' is not allowed to get the code. Please use valid user."},
      {control_rpc::E_MUST_LOGIN, "[output=html]You must login first."},
      {control_rpc::E_DISABLED, "[output=html]Your account is disabled. Please contact administrator."},
      {control_rpc::E_NO_SESSION, "[output=html]Session does not exist or not in session."},
      {control_rpc::E_PAUSE_SESSION, "[output=html]General/server error."},
      {10, "[output=html]General/server error."},
      {-5, "[output=html]General/server error."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.code);
    // The server's own text never shows.
    EXPECT_EQ(session->get_lang_description(control_rpc::exception(r.code, "<i>server text")),
              server_srv1 + r.text);
  }
}

TEST_F(lang_description, texts_are_translated_in_the_session_area) {
  // The braces show which pieces went through the translator and in which area. Prefix and
  // description are two separate lookups, so the result holds two pairs of braces.
  qor_session_test::started().rule = [](const std::string& area, const std::string& source) {
    return "{" + area + ":" + source + "}";
  };
  EXPECT_EQ(session->get_lang_description(control_rpc::exception(control_rpc::E_RESOLVE, "")),
            "{session:[output=html]Server <_arg _T=\"srv\">srv1</_arg> reported error: <br/><br/>}"
            "{session:[output=html]Error resolving hostname.}");
  // The transport selection's failure is the one description translated.
  EXPECT_EQ(session->get_lang_description(vopa::exception("Could not find any working transport"), true),
            "{session:[output=html]Error connecting to server <_arg _T=\"srv\">srv1</_arg>!<br/><br/>}"
            "{session:[output=html]Could not find any working transport}");
}

TEST_F(lang_description, an_empty_prefix_translation_becomes_a_dash) {
  // Only the prefix source contains "%1%", the place of the server's address, so this rule empties
  // the prefix and passes descriptions through. The placeholder is still there when the translator
  // is asked, which means the address is filled in after translation.
  qor_session_test::started().rule = [](const std::string&, const std::string& source) {
    return source.find("%1%") != std::string::npos ? std::string() : source;
  };
  EXPECT_EQ(session->get_lang_description(control_rpc::exception(control_rpc::E_ERROR, "")),
            "-[output=html]General/server error.");
  // The same dash stands in for the connecting prefix: "-" and then the exception's text,
  // "timeout".
  EXPECT_EQ(session->get_lang_description(vopa::exception("timeout"), true), "-timeout");
}

TEST_F(lang_description, exception_descriptions) {
  struct row {
    std::string description;
    bool connecting;
    std::string expected;
  };
  // While connecting, the description follows the prefix; otherwise the prefix stands alone, as
  // the second row shows. Carriage returns vanish and each line feed becomes a break, so
  // "a\n\nb\r" ends as a<br/><br/>b. Escaping must not touch those inserted breaks: in the last
  // row the line feed gives a real <br/>, while the <br/> typed after it comes out as &lt;br/&gt;.
  const row rows[] = {
      {"first\r\nsecond", true, connect_srv1 + "first<br/>second"},
      {"first\r\nsecond", false, server_srv1},
      {"a\n\nb\r", true, connect_srv1 + "a<br/><br/>b"},
      {"", true, connect_srv1},
      {"Could not find any working transport", true,
       connect_srv1 + "[output=html]Could not find any working transport"},
      // Outside text shows as typed and adds no markup.
      {"<b>x", true, connect_srv1 + "&lt;b&gt;x"},
      {"a & \"b\" 'c'\n<br/>", true, connect_srv1 + "a &amp; &quot;b&quot; &#39;c&#39;<br/>&lt;br/&gt;"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.description);
    EXPECT_EQ(session->get_lang_description(vopa::exception(r.description), r.connecting), r.expected);
  }
}

TEST_F(lang_description, the_original_address_is_escaped_and_may_be_absent) {
  // The address is outside text placed inside markup, so its angle brackets must come out as
  // entities while the _arg element around it stays intact.
  session->config()->set("connect_params.original", "<b>x");
  EXPECT_EQ(session->get_lang_description(control_rpc::exception(control_rpc::E_ERROR, "")),
            "[output=html]Server <_arg _T=\"srv\">&lt;b&gt;x</_arg> reported error: <br/><br/>"
            "[output=html]General/server error.");
  // A "%1%" in the address is not expanded again.
  session->config()->set("connect_params.original", "%1%&%1%");
  EXPECT_EQ(session->get_lang_description(vopa::exception("e"), false),
            "[output=html]Server <_arg _T=\"srv\">%1%&amp;%1%</_arg> reported error: <br/><br/>");
  // Erasing the parent entry takes the address with it. The prefix then keeps its _arg element
  // with nothing inside, and the description still follows.
  session->config()->erase("connect_params");
  EXPECT_EQ(session->get_lang_description(vopa::exception("e"), true),
            "[output=html]Error connecting to server <_arg _T=\"srv\"></_arg>!<br/><br/>e");
}

}  // namespace
