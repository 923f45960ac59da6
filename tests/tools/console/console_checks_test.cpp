// What the console checks and renders for a person: the session's rich
// text as plain text, session codes, its arguments and "--cmd" files, the
// answers to web proxies that ask for an account, and the terminal's echo
// while a password is typed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "tools/console/console_arguments.h"
#include "tools/console/plain_text.h"
#include "tools/console/proxy_accounts.h"
#include "tools/console/session_code_check.h"
#include "tools/console/source_translator.h"
#include "tools/console/terminal_echo.h"

namespace {

using qor_console::plain_text;

// Taken together the rows fix the rules: a closed bracket prefix at the start goes, br in its
// several spellings becomes a line break, other tags vanish and their content stays, and breaks at
// the very end are trimmed. What only looks like markup stays: "[output=gui" has no closing
// bracket, and "a < b" opens no tag. Entities are decoded once, so "&amp;amp;" ends as "&amp;",
// and an unknown entity is dropped.
TEST(ConsoleText, SessionMarkupReadsAsPlainText) {
  struct row {
    std::string markup;
    std::string text;
  };
  const std::vector<row> rows = {
      // What the session builds from its sources, with and without the
      // console's translator taking the prefixes off each source.
      {"[output=html]Server <_arg _T=\"srv\">127.0.0.1</_arg> reported error: <br/><br/>"
       "Session does not exist or not in session.",
       "Server 127.0.0.1 reported error:\n\nSession does not exist or not in session."},
      {"Error connecting to server <_arg _T=\"srv\">a&amp;b</_arg>!<br/><br/>Could not find any working "
       "transport<br/><br/>Connecting through: <_arg _T=\"progress\">TCP connection to h:1 (1000)<br/>"
       "</_arg><br/><br/>",
       "Error connecting to server a&b!\n\nCould not find any working transport\n\nConnecting through: TCP "
       "connection to h:1 (1000)"},
      // Escaped outside text shows as it was typed, and adds no tag.
      {"x &lt;b&gt; &quot;q&quot; &#39;s&#39; &amp;amp;", "x <b> \"q\" 's' &amp;"},
      {"[]plain", "plain"},
      {"[output=gui", "[output=gui"},
      {"a < b", "a < b"},
      {"line<br>next<br />end", "line\nnext\nend"},
      {"&unknown; & alone", " & alone"},
      {"ünïcode <b>bold</b>", "ünïcode bold"},
      {"", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.markup);
    EXPECT_EQ(plain_text(r.markup), r.text);
  }
  // The translator takes off just the prefix and leaves the tags in place, so its result still has
  // to go through plain_text.
  qor_console::source_translator translator;
  EXPECT_EQ(translator.translate("session", "[output=html]Session <b>x</b>"), "Session <b>x</b>");
  EXPECT_EQ(translator.translate("session", "no prefix"), "no prefix");
  EXPECT_EQ(translator.language(), "en");
}

TEST(ConsoleText, WhatCannotBeASessionCodeIsNamed) {
  struct row {
    std::string code;
    const char* problem;  // part of it; "" for a code
  };
  // Eleven digits are the most that pass, twelve fail. An empty code and one of blanks alone get
  // different messages, and a tab does not count as a blank.
  const std::vector<row> rows = {
      {"123456789", ""},
      {"123 456 789", ""},
      {"1", ""},
      {"12345678901", ""},
      {"123456789012", "at most 11 digits"},
      {std::string(100, '1'), "at most 11 digits"},
      {"", "empty"},
      {"   ", "holds digits"},
      {"abc", "only digits and blanks"},
      {"12a", "only digits and blanks"},
      {"1\t2", "only digits and blanks"},
  };
  for (const row& r : rows) {
    // The brackets keep the empty code and the one of blanks readable in a failure message.
    SCOPED_TRACE("[" + r.code + "]");
    const std::string problem = qor_console::session_code_problem(r.code);
    // A good code needs a check of its own: every text contains the empty string, so the search
    // below would pass whatever the problem said.
    if (!*r.problem)
      EXPECT_EQ(problem, "");
    else
      EXPECT_NE(problem.find(r.problem), std::string::npos) << problem;
  }
}

TEST(ConsoleArguments, UnknownOptionsAndUnreadableArgumentFilesAreNamed) {
  qor_test::temp_folder folder;
  const std::string readable = folder.file("args.txt");
  qor_test::write_file(readable, "--auto-close\n");
  const std::string link = folder.file("link.txt");
  // The link leads to a file that can be read, so the problem reported for it can only come from
  // its being a link.
  std::filesystem::create_symlink(readable, link);
  // Only named, never created.
  const std::string missing = folder.file("missing.txt");

  struct row {
    const char* name;
    std::vector<std::string> program;
    std::vector<std::string> all;
    std::vector<std::string> problems;
  };
  // The first list is where --cmd and its file are checked, the second where options and their
  // values are. An unknown option claims no value, so in "--pasword x" the x is reported as well.
  // An option that needs a value takes whatever follows it: "--username --get-code" is complete,
  // with "--get-code" as the user name.
  const std::vector<row> rows = {
      {"known", {"--connect", "1"}, {"--connect", "1", "--auto-close", "--on-close", "main?x=1"}, {}},
      {"a readable --cmd file", {"--cmd", readable}, {"--get-code"}, {}},
      {"a missing --cmd file", {"--cmd", missing}, {"--get-code"},
       {"--cmd " + missing + ": No such file or directory"}},
      {"a --cmd link", {"--cmd", link}, {"--get-code"}, {"--cmd " + link + ": not read, a symbolic link"}},
      {"--cmd last", {"--get-code", "--cmd"}, {"--get-code"}, {"--cmd needs the name of an argument file"}},
      {"unknown", {}, {"--get-code", "--pasword", "x"}, {"unknown option --pasword", "unexpected argument x"}},
      {"unknown event", {}, {"--get-code", "--on-start", "main"}, {"unknown option --on-start", "unexpected argument main"}},
      {"a value that looks like an option", {}, {"--username", "--get-code"}, {}},
      {"a value missing", {}, {"--get-code", "--username"}, {"--username needs a value"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Compares the whole list, so an extra problem or a different order fails as well.
    EXPECT_EQ(qor_console::argument_problems(r.program, r.all), r.problems);
  }
}

// An asker that records what it was asked and answers from a script.
struct scripted_person {
  struct answer {
    bool given;
    std::string user, password;
  };
  std::vector<answer> answers;
  std::vector<std::string> asked;  // "proxy refused?"

  // The returned function points back to this object, which must therefore outlive the
  // proxy_accounts that holds it.
  qor_console::proxy_accounts::asker asker() {
    return [this](const std::string& proxy, bool refused, std::string& user, std::string& password) {
      // Recorded before the script is looked at, so a question the test did not expect shows up
      // even when no answer is left.
      asked.push_back(proxy + (refused ? " refused" : ""));
      // A script that has run out behaves like a person who declines.
      if (answers.empty()) return false;
      const answer next = answers.front();
      // Each answer serves one question, front to back.
      answers.erase(answers.begin());
      user = next.user;
      password = next.password;
      return next.given;
    };
  }
};

struct challenge_result {
  bool given;
  std::string user, password;
  // Lets one EXPECT_EQ compare the outcome together with both texts.
  bool operator==(const challenge_result&) const = default;
};

challenge_result ask(qor_console::proxy_accounts& accounts, const std::string& proxy, bool refused) {
  // User and password start empty, so a test can also see that an unanswered challenge left them
  // so.
  qor_tesna::proxy_challenge challenge{proxy, refused, {}, {}};
  const bool given = accounts.answer(challenge);
  return {given, challenge.user, challenge.password};
}

vopa::environment_reader environment(const std::map<std::string, std::string>& vars) {
  // The map is captured by value, so callers may pass a temporary; the pointers handed out point
  // into the reader's own copy and last as long as it does. A missing name gives null, as getenv
  // does.
  return [vars](const char* name) -> const char* {
    const auto found = vars.find(name);
    return found == vars.end() ? nullptr : found->second.c_str();
  };
}

TEST(ProxyAccounts, TheEnvironmentsAccountComesFirstAndARefusedOneIsNotAskedAbout) {
  scripted_person person;
  // The account applies because the host and port in the variable are those of the proxy that
  // asks.
  qor_console::proxy_accounts accounts(environment({{"https_proxy", "http://env:pw@p:3128"}}), person.asker());
  EXPECT_EQ(ask(accounts, "p:3128", false), (challenge_result{true, "env", "pw"}));
  // Refused: not asked about, and not given again.
  EXPECT_EQ(ask(accounts, "p:3128", true), (challenge_result{false, "", ""}));
  // The refusal is remembered: even a challenge that reports no refusal no longer gets the
  // environment's account.
  EXPECT_EQ(ask(accounts, "p:3128", false), (challenge_result{false, "", ""}));
  EXPECT_TRUE(person.asked.empty());
  // One note, although two challenges went unanswered.
  EXPECT_EQ(accounts.notes(), std::vector<std::string>{"the web proxy at p:3128 asks for credentials and refused them"});
}

TEST(ProxyAccounts, ThePersonIsAskedWhenNothingIsSetAgainAfterARefusalAndNotAfterDeclining) {
  scripted_person person;
  person.answers = {{true, "typed", "one"}, {true, "typed", "two"}, {false, "", ""}};
  // The environment's account belongs to another proxy, so it must not be offered to p:1 and the
  // person is asked instead.
  qor_console::proxy_accounts accounts(environment({{"http_proxy", "http://env:pw@elsewhere:1"}}), person.asker());
  EXPECT_EQ(ask(accounts, "p:1", false), (challenge_result{true, "typed", "one"}));
  // A second connection of the same proxy gets what was typed.
  EXPECT_EQ(ask(accounts, "p:1", false), (challenge_result{true, "typed", "one"}));
  // A refusal discards the typed account and brings a new question, marked as refused.
  EXPECT_EQ(ask(accounts, "p:1", true), (challenge_result{true, "typed", "two"}));
  // The third scripted answer declines, and that is final: the call after it gets nothing and asks
  // nothing.
  EXPECT_EQ(ask(accounts, "p:1", true), (challenge_result{false, "", ""}));
  EXPECT_EQ(ask(accounts, "p:1", false), (challenge_result{false, "", ""}));
  // Five challenges led to three questions: the second was served from what had been typed, the
  // fifth was stopped by the declined one.
  EXPECT_EQ(person.asked, (std::vector<std::string>{"p:1", "p:1 refused", "p:1 refused"}));
}

// The very first challenge already says refused, though this object has given out no account. So
// the refused one came from elsewhere, and asking the person would replace an account that was
// chosen on purpose.
TEST(ProxyAccounts, ARefusedForcedAccountIsReportedNotReplaced) {
  scripted_person person;
  qor_console::proxy_accounts accounts(environment({}), person.asker());
  // The transport gave the connect options' account, which was refused.
  EXPECT_EQ(ask(accounts, "p:1", true), (challenge_result{false, "", ""}));
  EXPECT_TRUE(person.asked.empty());
  EXPECT_EQ(accounts.notes(), std::vector<std::string>{"the web proxy at p:1 asks for credentials and refused them"});
  // Without a challenge there is nothing to note.
  qor_console::proxy_accounts quiet(environment({}), person.asker());
  EXPECT_TRUE(quiet.notes().empty());
}

// A pseudo-terminal stands in for the person's: writing to the master is typing, and reading from
// the master shows what the screen would get.
TEST(TerminalEcho, IsOffWhileAPasswordIsReadAndComesBack) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  // Switched on explicitly, so that the check at the end proves a restored setting and does not
  // depend on the system's default.
  before.c_lflag |= ECHO;
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &before), 0);
  {
    // The inner scope matters: echo comes back when this object is destroyed, before the settings
    // are read again.
    qor_console::echo_off quiet(slave);
    termios during{};
    ASSERT_EQ(::tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_lflag & ECHO, 0u);
    // What is typed does not come back on the terminal.
    ASSERT_EQ(::write(master, "secret\n", 7), 7);
    // The terminal hands over a whole line with its newline, hence 7 bytes for a word of 6
    // letters.
    char line[16] = {};
    ASSERT_EQ(::read(slave, line, sizeof line), 7);
    EXPECT_EQ(std::string(line, 6), "secret");
    // With echo off there may be nothing to read on the master, and a blocking read would then
    // hang the test.
    const int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    char shown[16] = {};
    const ssize_t n = ::read(master, shown, sizeof shown);
    // A read that fails for lack of data gives -1, which counts as an empty screen here.
    EXPECT_EQ(std::string(shown, n > 0 ? static_cast<std::size_t>(n) : 0u).find("secret"), std::string::npos);
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_NE(after.c_lflag & ECHO, 0u);
  // Not a terminal: nothing happens.
  { qor_console::echo_off none(-1); }
  ::close(master);
  ::close(slave);
}

}  // namespace
