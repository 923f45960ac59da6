/*
 * Runs argument lists and argument files through a configuration_init loader and compares the
 * configuration keys, the stored "app_args" and the list handed back. Cases that need a tree build
 * a loaded_tree over a root of its own, and most of them go through run(), which reads the
 * arguments and then checks them, in that order. Tables drive the larger tests: a row gives the
 * arguments, the keys expected and the keys that must be absent. The other cases cover redaction,
 * skipped key names, argument files that are refused and the merging of event options.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/configuration.h"
#include "config_init/argument_file.h"
#include "config_init/configuration_init.h"
#include "json/element.h"
#include "support/test_files.h"
#include "tls/log_capture.h"

namespace {

using string_map = std::map<std::string, std::string>;
using arguments = std::vector<std::string>;

// A loader over a root of its own, so that cases do not see each other's keys.
class loaded_tree {
 public:
  // configuration_simple finds a tree by its name, so two objects with the same name would share
  // keys. The counter makes a new name for each loaded_tree.
  loaded_tree()
      : m_tree(qor_tesna::configuration_simple("command_line_test_" + std::to_string(++s_roots))),
        m_loader(m_tree) {}

  qor_tesna::configuration_i& tree() { return *m_tree; }
  qor_tesna::configuration_init& loader() { return m_loader; }

  // Judges by get_element's result and not by a value, so it works for a whole branch such as
  // "app_on" as well as for a single string. The element fetched is thrown away.
  bool has(const std::string& key) {
    qorjson::element ignored;
    return m_tree->get_element(key, ignored);
  }

  // The program's own arguments, then check_cmdline, as the start-up does;
  // the list check_cmdline hands back.
  arguments run(const arguments& given) {
    // false marks the outermost list, in which "--cmd" opens the file it names; a nested read does
    // not follow it.
    m_loader.read_cmdline(given, false);
    // Goes in as the raw arguments and comes back as the collected ones: "--cmd" pairs are gone
    // and the arguments of their files stand in their place.
    arguments list = given;
    m_loader.check_cmdline(&list);
    return list;
  }

 private:
  // Shared by all objects and never reset, so a name is not used again even after its loaded_tree
  // is gone.
  static inline std::atomic<int> s_roots{0};
  // Must stay declared before m_loader, which is initialized from it: members are initialized in
  // the order of their declaration, whatever the constructor's list says.
  vopa::refc_obj<qor_tesna::configuration_i> m_tree;
  qor_tesna::configuration_init m_loader;
};

// "{dir}" in an argument stands for the case's own folder.
std::string in_folder(std::string text, const std::string& folder) {
  // The search resumes where the inserted folder begins, not after it, so the folder's path must
  // not contain "{dir}" itself.
  for (std::size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at))
    text.replace(at, 5, folder);
  return text;
}

// app_args is compared with both the stored list and the one handed back. A row therefore cannot
// give a password a value, since that is blanked in the stored list alone.
struct edge_case {
  const char* name;
  arguments given;
  // Argument files written into the case's folder first: name, content.
  std::vector<std::pair<std::string, std::string>> files;
  // Compared as written, without expanding "{dir}". That works because folders appear just in
  // "--cmd" pairs, which are dropped from the list.
  arguments app_args;
  string_map keys;
  // Naming a branch such as "app_on" rules out all keys below it.
  std::vector<std::string> absent;
};

// In the second row "disable_dashboard=1&x=2" names no page, so it belongs to main, yet
// disable_dashboard lands under customization and x alone stays in main; both pages are marked in
// app_run. The third row holds nothing but such names, so main gets neither options nor a mark.
// Where outer.txt names inner.txt, the inner "--cmd" pair is dropped without opening the file, and
// "kept" is all that remains. The URL of the last row is stored whole: its "%41" is not decoded
// and its '&' splits nothing.
const std::vector<edge_case> edge_cases = {
    {"on_join_page_parameter",
     {"--on-join", "desktop?restart=continue"},
     {},
     {"--on-join", "desktop?restart=continue"},
     {{"app_on.join.desktop.restart", "continue"}, {"app_run.desktop", "true"}},
     {}},
    {"on_load_customization_split_off_main",
     {"--on-load", "disable_dashboard=1&x=2"},
     {},
     {"--on-load", "disable_dashboard=1&x=2"},
     {{"app_on.load.customization.disable_dashboard", "1"},
      {"app_on.load.main.x", "2"},
      {"app_run.customization", "true"},
      {"app_run.main", "true"}},
     {"app_on.load.main.disable_dashboard"}},
    {"on_load_only_customization_leaves_main_alone",
     {"--on-load", "disable_signup=1&disable_grid_selector=1"},
     {},
     {"--on-load", "disable_signup=1&disable_grid_selector=1"},
     {{"app_on.load.customization.disable_signup", "1"},
      {"app_on.load.customization.disable_grid_selector", "1"},
      {"app_run.customization", "true"}},
     {"app_on.load.main", "app_run.main"}},
    {"unknown_event_skipped_whole",
     {"--on-foo", "x=1"},
     {},
     {"--on-foo", "x=1"},
     {},
     {"app_on", "app_run"}},
    {"on_join_as_last_argument_ignored",
     {"--on-join"},
     {},
     {"--on-join"},
     {},
     {"app_on", "app_run"}},
    {"cmd_file_arguments_where_cmd_stood",
     {"first", "--cmd", "{dir}/args.txt", "last"},
     {{"args.txt", "--auto-close --on-close main?x=1\n"}},
     {"first", "--auto-close", "--on-close", "main?x=1", "last"},
     {{"options.auto_close", "true"}, {"app_on.close.main.x", "1"}, {"app_run.main", "true"}},
     {}},
    {"cmd_inside_argument_file_not_followed",
     {"--cmd", "{dir}/outer.txt"},
     {{"outer.txt", "--cmd {dir}/inner.txt kept"}, {"inner.txt", "--auto-close"}},
     {"kept"},
     {},
     {"options.auto_close"}},
    {"cmd_as_last_argument_does_nothing", {"a", "--cmd"}, {}, {"a"}, {}, {}},
    {"password_as_last_argument_sets_nothing",
     {"--password"},
     {},
     {"--password"},
     {},
     {"auth.password", "auth"}},
    {"open_at_end_url_stored_unchanged",
     {"--open-at-end", "https://x.example/a b?q=1&r=s=t+u%41#f"},
     {},
     {"--open-at-end", "https://x.example/a b?q=1&r=s=t+u%41#f"},
     {{"app_on.disconnect.main.open_url", "https://x.example/a b?q=1&r=s=t+u%41#f"},
      {"app_run.main", "true"}},
     {}},
};

TEST(CommandLine, EdgeCases) {
  for (const edge_case& c : edge_cases) {
    SCOPED_TRACE(c.name);
    loaded_tree fresh;
    qor_test::temp_folder folder;
    // The files have to exist before run(), which opens what "--cmd" names. Their text is expanded
    // too, because outer.txt refers to inner.txt by its full path.
    for (const auto& [name, content] : c.files)
      qor_test::write_file(folder.file(name), in_folder(content, folder.path()));
    arguments given;
    for (const std::string& argument : c.given) given.push_back(in_folder(argument, folder.path()));

    const arguments handed_back = fresh.run(given);

    EXPECT_EQ(fresh.tree().get_vector("app_args"), c.app_args);
    EXPECT_EQ(handed_back, c.app_args);
    // Looks at the listed keys alone. An unexpected key elsewhere in the tree goes unnoticed
    // unless the row lists it under absent.
    for (const auto& [key, value] : c.keys) EXPECT_EQ(fresh.tree().get(key), value) << key;
    for (const std::string& key : c.absent) EXPECT_FALSE(fresh.has(key)) << key;
  }
}

// Has no field for the resulting list: no row uses "--cmd", so the list handed back must equal
// given.
struct option_case {
  const char* name;
  arguments given;
  string_map keys;
  std::vector<std::string> absent;
};

// In conn_options_decoded_and_merged, "--proxy-address r" first sets both connect and original to
// "r". The "--conn-options" string then replaces connect with "other" and leaves original alone,
// and its hint "a%20b+c" becomes "a b c", since "%20" and '+' both decode to a blank.
const std::vector<option_case> option_cases = {
    {"output_file",
     {"--output-file", "/tmp/code.txt"},
     {{"options.code-output-file", "/tmp/code.txt"}},
     {}},
    {"auto_close", {"--auto-close"}, {{"options.auto_close", "true"}}, {}},
    {"session_message",
     {"--session-message", "hi there"},
     {{"options.session-message", "hi there"}},
     {}},
    {"proxy_notification",
     {"--proxy-notification", "n"},
     {{"options.proxy-notification", "n"}},
     {}},
    {"proxy_address_sets_connect_and_original",
     {"--proxy-address", "relay.example:443"},
     {{"app_on.load.connect.connect", "relay.example:443"},
      {"app_on.load.connect.original", "relay.example:443"}},
     {}},
    {"proxy_address_hint", {"--proxy-address-hint", "h"}, {{"app_on.load.connect.hint", "h"}}, {}},
    {"httpt_port", {"--httpt-port", "443,80"}, {{"app_on.load.connect.httpt_port", "443,80"}}, {}},
    {"conn_options_decoded_and_merged",
     {"--proxy-address", "r", "--conn-options", "force=tls&hint=a%20b+c&connect=other"},
     {{"app_on.load.connect.force", "tls"},
      {"app_on.load.connect.hint", "a b c"},
      {"app_on.load.connect.connect", "other"},
      {"app_on.load.connect.original", "r"}},
     {}},
    {"force_transport",
     {"--force-transport", "https"},
     {{"app_on.load.connect.force", "https"}},
     {}},
    {"username", {"--username", "ann"}, {{"auth.username", "ann"}}, {}},
    {"password", {"--password", "pw"}, {{"auth.password", "pw"}}, {}},
    {"web_login", {"--web-login", "tok"}, {{"auth.weblogin", "tok"}}, {}},
    // A value is taken whatever it looks like, and is not read as an option.
    {"value_is_never_an_option",
     {"--output-file", "--auto-close"},
     {{"options.code-output-file", "--auto-close"}},
     {"options.auto_close"}},
    // A value-taking option at the end matches nothing; the walk goes on.
    {"option_without_value_matches_nothing",
     {"--auto-close", "--username"},
     {{"options.auto_close", "true"}},
     {"auth.username", "auth"}},
    {"unknown_options_only_stay_in_app_args",
     {"--connect", "x", "--wait-for-console"},
     {},
     {"options", "auth"}},
    {"later_option_wins", {"--username", "a", "--username", "b"}, {{"auth.username", "b"}}, {}},
};

TEST(CommandLine, CheckCmdlineOptionTable) {
  for (const option_case& c : option_cases) {
    SCOPED_TRACE(c.name);
    loaded_tree fresh;
    // Holds for the "--password" and "--web-login" rows as well: the list handed back keeps
    // secrets, which are blanked in the stored "app_args".
    EXPECT_EQ(fresh.run(c.given), c.given);
    for (const auto& [key, value] : c.keys) EXPECT_EQ(fresh.tree().get(key), value) << key;
    for (const std::string& key : c.absent) EXPECT_FALSE(fresh.has(key)) << key;
  }
}

// get_arg_value tests the argument at index against a name and moves index onto the value when one
// is wanted and present. In all other cases index must come back as it was.
TEST(CommandLine, GetArgValue) {
  const arguments list = {"--a", "--b", "v"};
  struct row {
    const char* name;
    std::size_t index;
    bool take_value;
    bool found;
    // The value's own position when a value was taken, not the one after it.
    std::size_t index_after;
  };
  // "--b" at 1 with a value moves index to 2, where "v" stands. "--a" at 0 with a value takes
  // "--b", though that looks like an option. "v" at 2 has nothing after it, so asking for a value
  // counts as no match. Index 3 is past the end and must be refused without reading the list, and
  // "--" shows that a mere prefix does not match.
  const std::vector<row> rows = {
      {"--a", 0, false, true, 0},  {"--a", 0, true, true, 1},  {"--b", 1, true, true, 2},
      {"--b", 0, true, false, 0},  {"v", 2, false, true, 2},   {"v", 2, true, false, 2},
      {"--a", 3, false, false, 3}, {"--a", 3, true, false, 3}, {"--", 0, false, false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(r.index));
    // A copy, because the call changes the index and the row is const.
    std::size_t index = r.index;
    EXPECT_EQ(qor_tesna::get_arg_value(list, r.name, index, r.take_value), r.found);
    EXPECT_EQ(index, r.index_after);
  }
}

// Secrets given on the command line (passwords, and the secret values of
// the connect options) stay out of the log and out of "app_args", which
// session nodes, plug-ins and the user interface read, but reach "auth",
// the connect options and the list the shell reads its start-up password
// from.
TEST(CommandLine, SecretsKeptOutOfLogAndAppArgs) {
  loaded_tree fresh;
  // Has to exist before run(), whose log lines are searched below.
  log_capture log;
  const arguments given = {"--username",     "ann",
                           "--password",     "Pw-4f9e",
                           "--web-login",    "Wl-77aa",
                           "--conn-options", "http_proxy_password=Px-1b2c&Api_Key=Ak-9d&hint=h1",
                           "--on-load",      "desktop?session_token=Tk-5e6f&mode=view",
                           "--on-join",      "main?pwd=Pd-31&x=1"};
  const arguments handed_back = fresh.run(given);

  EXPECT_EQ(handed_back, given);
  EXPECT_EQ(fresh.tree().get("auth.password"), "Pw-4f9e");
  EXPECT_EQ(fresh.tree().get("auth.weblogin"), "Wl-77aa");
  EXPECT_EQ(fresh.tree().get("app_on.load.connect.http_proxy_password"), "Px-1b2c");
  EXPECT_EQ(fresh.tree().get("app_on.load.desktop.session_token"), "Tk-5e6f");

  // Positions 3 and 5 hold the values of "--password" and "--web-login". They become empty strings
  // and are not removed, so the other arguments keep their positions. The event options at 9 and
  // 11 are expected as given; they are redacted in the log alone.
  arguments stored = given;
  stored[3] = "";
  stored[5] = "";
  stored[7] = "http_proxy_password=<redacted>&Api_Key=<redacted>&hint=h1";
  EXPECT_EQ(fresh.tree().get_vector("app_args"), stored);

  for (const char* secret : {"Pw-4f9e", "Wl-77aa", "Px-1b2c", "Ak-9d", "Tk-5e6f", "Pd-31"})
    EXPECT_TRUE(log.matching(secret).empty()) << secret;
  // Six options with one value each make the 12 in the text.
  const auto checking = log.matching("configuration: checking 12 cmdline arguments: \"");
  ASSERT_EQ(checking.size(), 1u);
  // The emptied values leave no second blank in the joined line: "--password" is followed directly
  // by "--web-login".
  EXPECT_NE(checking[0].find(
                "--username ann --password --web-login --conn-options "
                "http_proxy_password=<redacted>&Api_Key=<redacted>&hint=h1 --on-load "
                "desktop?session_token=<redacted>&mode=view --on-join main?pwd=<redacted>&x=1\""),
            std::string::npos)
      << checking[0];
  // The parameters are logged in the order of their names: mode comes first although session_token
  // was given before it.
  EXPECT_EQ(log.matching("append_options: load.desktop: mode=view&session_token=<redacted>").size(),
            1u);
  EXPECT_EQ(log.matching("append_options: join.main: pwd=<redacted>&x=1").size(), 1u);
}

// Outside text used as one key component: anything but 1 to 64 of
// [A-Za-z0-9_-] is skipped, so "[n]" never makes an array of n elements and
// "." never adds a level.
TEST(CommandLine, NonPlainNamesSkipped) {
  struct row {
    const char* name;
    arguments given;
    std::vector<std::string> absent;
    // Part of the expected log line; the row with the long name asks for "skipped" alone.
    const char* logged;
  };
  // One character more than the 64 allowed.
  const std::string long_name(65, 'p');
  // A page name that is not plain drops the whole option, so neither "app_on" nor "app_run" may
  // appear. A parameter name that is not plain drops that parameter alone. The conn_options_index
  // row also wants "app_on" absent: when no parameter is left, no empty branch is made.
  const std::vector<row> rows = {
      {"page_index",
       {"--on-join", "a[9]?x=1"},
       {"app_on", "app_run", "app_run.a"},
       "join.a[9]: skipped"},
      {"page_append", {"--on-join", "a[]?x=1"}, {"app_on", "app_run"}, "join.a[]: skipped"},
      {"page_dotted", {"--on-join", "a.b?x=1"}, {"app_on", "app_run"}, "join.a.b: skipped"},
      {"page_empty", {"--on-join", "?x=1"}, {"app_on", "app_run"}, "join.: skipped"},
      {"page_too_long", {"--on-join", long_name + "?x=1"}, {"app_on", "app_run"}, "skipped"},
      {"parameter_index",
       {"--on-join", "main?x[100000000]=1"},
       {"app_on.join.main.x"},
       "join.main: parameter \"x[100000000]\" skipped"},
      {"parameter_dotted",
       {"--on-join", "main?x.y=1"},
       {"app_on.join.main.x"},
       "join.main: parameter \"x.y\" skipped"},
      {"conn_options_index",
       {"--conn-options", "a[5]=1"},
       {"app_on.load.connect.a", "app_on"},
       "--conn-options: parameter \"a[5]\" skipped"},
      {"conn_options_dotted",
       {"--conn-options", "a.b=1"},
       {"app_on.load.connect.a"},
       "--conn-options: parameter \"a.b\" skipped"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    loaded_tree fresh;
    log_capture log;
    fresh.run(r.given);
    for (const std::string& key : r.absent) EXPECT_FALSE(fresh.has(key)) << key;
    EXPECT_FALSE(log.matching(r.logged).empty()) << r.logged;
  }

  // The plain names beside a skipped one are stored.
  loaded_tree fresh;
  fresh.run({"--on-join", "main?x[3]=1&ok=2", "--conn-options", "b[2]=1&force=tls"});
  // Comparing the whole map shows that "x[3]" left nothing behind under any name.
  EXPECT_EQ(fresh.tree().get_map("app_on.join.main"), (string_map{{"ok", "2"}}));
  EXPECT_EQ(fresh.tree().get("app_run.main"), "true");
  EXPECT_EQ(fresh.tree().get_map("app_on.load.connect"), (string_map{{"force", "tls"}}));
}

// Argument files: only a regular file of at most 64 KiB reached without a
// symbolic link is read; refusals are logged, a missing file is not.
TEST(CommandLine, ArgumentFileRefusals) {
  qor_test::temp_folder folder;
  const std::string target = folder.file("target.txt");
  qor_test::write_file(target, "--auto-close");
  // The target is a regular, small file, so the refusal can come from the link alone.
  ASSERT_EQ(::symlink(target.c_str(), folder.file("link.txt").c_str()), 0);
  ASSERT_EQ(::mkdir(folder.file("folder").c_str(), 0700), 0);
  // Nothing writes to this fifo, so an open that waited for a writer would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);
  // "--auto-close" has 12 characters, so with a limit of 65536 the 65525 blanks bring the file to
  // 65537 bytes.
  qor_test::write_file(folder.file("over.txt"),
                       "--auto-close" + std::string(qor_tesna::argument_file_limit + 1 - 12, ' '));

  struct row {
    const char* name;
    std::string path;
    const char* logged;  // null: no log line
  };
  const std::vector<row> rows = {
      {"symbolic_link", folder.file("link.txt"), "a symbolic link"},
      {"directory", folder.file("folder"), "not a regular file"},
      {"device", "/dev/zero", "not a regular file"},
      {"fifo_without_writer", folder.file("fifo"), "not a regular file"},
      {"one_byte_over_64_kib", folder.file("over.txt"), "larger than 64 KiB"},
      {"missing", folder.file("missing.txt"), nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    loaded_tree fresh;
    log_capture log;
    // Filled beforehand to show that a refused file neither clears the list nor adds to it.
    arguments read = {"untouched"};
    EXPECT_FALSE(fresh.loader().read_cmdline_file(r.path, true, &read));
    EXPECT_EQ(read, arguments{"untouched"});
    EXPECT_FALSE(fresh.has("app_args"));
    const auto lines = log.matching("argument file " + r.path + " not read");
    if (r.logged) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(r.logged), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }

    // Named by "--cmd" the file adds nothing either.
    fresh.run({"--cmd", r.path});
    // target.txt and over.txt both hold "--auto-close", so this key would give away a link that
    // was followed or a file that was read in part.
    EXPECT_FALSE(fresh.has("options.auto_close"));
  }
}

TEST(CommandLine, ArgumentFileOfExactly64KiBIsRead) {
  qor_test::temp_folder folder;
  const std::string path = folder.file("full.txt");
  // 12 characters of option, 65523 blanks and the final "x" make exactly 65536 bytes. As the last
  // byte, "x" shows up in the list just when the file was read to its end.
  qor_test::write_file(
      path, "--auto-close" + std::string(qor_tesna::argument_file_limit - 13, ' ') + "x");
  loaded_tree fresh;
  arguments read;
  EXPECT_TRUE(fresh.loader().read_cmdline_file(path, true, &read));
  EXPECT_EQ(read, (arguments{"--auto-close", "x"}));
  // Reading alone stores "app_args"; check_cmdline has not been called here.
  EXPECT_EQ(fresh.tree().get_vector("app_args"), read);
}

TEST(CommandLine, ArgumentFileQuotesAndEmptyFile) {
  qor_test::temp_folder folder;
  qor_test::write_file(folder.file("quoted.txt"),
                       "prog \"--session-message\"  \"two words\"\r\n\t--auto-close");
  qor_test::write_file(folder.file("empty.txt"), "");
  loaded_tree fresh;
  arguments read;
  // An empty file reports false, as a refused one does, and adds nothing to the list.
  EXPECT_FALSE(fresh.loader().read_cmdline_file(folder.file("empty.txt"), false, &read));
  EXPECT_TRUE(fresh.loader().read_cmdline_file(folder.file("quoted.txt"), false, &read));
  // Quotes keep "two words" together and are removed; blanks, tabs and line ends separate, however
  // many follow each other. The leading "prog" is kept like any other argument.
  EXPECT_EQ(read, (arguments{"prog", "--session-message", "two words", "--auto-close"}));
  // A null list is accepted: the options come from what the loader has collected, and nothing is
  // handed back.
  fresh.loader().check_cmdline(nullptr);
  EXPECT_EQ(fresh.tree().get("options.session-message"), "two words");
  EXPECT_EQ(fresh.tree().get("options.auto_close"), "true");
}

// Event options from every source add up under one page; append_options
// merges with what is there.
TEST(CommandLine, EventOptionsMerge) {
  loaded_tree fresh;
  // The second "--on-join" replaces b and leaves a from the first. "x=%41+b" names no page, so it
  // goes to main, where it decodes to "A b".
  fresh.run({"--on-join", "desktop?a=1&b=2", "--on-join", "desktop?b=3", "--on-close", "x=%41+b"});
  EXPECT_EQ(fresh.tree().get_map("app_on.join.desktop"), (string_map{{"a", "1"}, {"b", "3"}}));
  EXPECT_EQ(fresh.tree().get("app_on.close.main.x"), "A b");
  EXPECT_EQ(fresh.tree().get_map("app_run"), (string_map{{"desktop", "true"}, {"main", "true"}}));
}

}  // namespace
