/*
 * Checks the view that lets a future cross a module boundary as a table of functions plus a
 * context pointer. The context refers to the one shared future, so an outcome set through a view
 * is read back from the original. Tests start from a pending, a successful or a failed future,
 * drive an operation through the view or straight through the table, and compare the text that
 * outcome() gives. Some replace the table with an altered one or fetch its entries by byte offset,
 * which pins the layout other modules depend on.
 */
#include "plugin_abi/xapi_fut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"
#include "json/element.h"
#include "runtime/fut.h"
#include "support/exception_text.h"
#include "xapi_table_bytes.h"
#include "probe_values.h"

namespace {

using qorjson::element;
using future = vopa::fut<element>;
using view = xapi_fut<element>;

element number(long long n) {
  element e;
  e.make_number() = n;
  return e;
}

using probe_values::outcome;

// A word other than "value" or "failed", such as "pending", matches neither test and leaves the
// future incomplete.
future completed(const char* how) {
  future f;
  if (std::string(how) == "value") f.set(number(7));
  if (std::string(how) == "failed") f.set_exception(vopa::exception("broken"));
  return f;
}

TEST(XapiFut, CopiesAndDeletionsCountReferencesToTheOneFuture) {
  future f;
  {
    const view v(&f);
    view copy(v);
    // Self-assignment must leave the reference count as it was, or the destructors at the end of
    // the block would release too many or too few.
    copy = copy;
    const view third(&f);
    copy = third;
    third.set(number(1));
  }
  // The views of the block are gone here, yet f still has its state and the value that was set
  // through third.
  EXPECT_EQ(outcome(f), "value 1");
  const view v(&f);
  EXPECT_TRUE(*static_cast<const future*>(v.context) == f);
  view::vt_.xapi_del(nullptr);  // ignored
}

TEST(XapiFut, SettingCompletesOnceAndLaterSetsChangeNothing) {
  struct row {
    const char* start;
    const char* op;
    std::string expected;
  };
  const std::vector<row> rows = {
      {"pending", "set", "value 5"},
      {"pending", "set_exception", "failed no"},
      {"pending", "set_unmakeable", "failed :Error in 'make'"},
      {"value", "set", "value 7"},
      {"value", "set_exception", "value 7"},
      {"value", "set_unmakeable", "value 7"},
      {"failed", "set", "failed broken"},
      {"failed", "set_exception", "failed broken"},
  };
  for (const row& r : rows) {
    future f = completed(r.start);
    const view v(&f);
    const std::string op = r.op;
    if (op == "set") v.set(number(5));
    if (op == "set_exception") v.set_exception("no");
    // A view of a null element cannot be made into an element. On a pending future that error
    // becomes the outcome; on one that already holds a value it changes nothing.
    if (op == "set_unmakeable") v.set(xapi_in<element>(static_cast<const element*>(nullptr)));
    EXPECT_EQ(outcome(f), r.expected) << r.start << " " << r.op;
  }
}

// Null means success here, and a non-null text, even an empty one, means that there is no value. A
// pending and a failed future give the same empty text, so a caller cannot tell them apart by it,
// and out stays null in both cases.
TEST(XapiFut, DeprecatedReadsGiveNullForAValueAndAnEmptyTextOtherwise) {
  for (const char* start : {"pending", "value", "failed"}) {
    future f = completed(start);
    const view v(&f);
    element out;
    const char* text = v.descriptor->xapi_get_deprecated(v.context, xapi_out<element>(&out));
    if (std::string(start) == "value") {
      EXPECT_EQ(text, nullptr);
      EXPECT_EQ(out.to_javascript(), "7");
    } else {
      ASSERT_NE(text, nullptr) << start;
      EXPECT_STREQ(text, "") << start;
      EXPECT_EQ(out.kind(), qorjson::kind_null);
    }
  }
  future f = completed("value");
  const view v(&f);
  element out;
  EXPECT_EQ(v.descriptor->xapi_sync_deprecated(v.context, xapi_out<element>(&out)), nullptr);
  EXPECT_EQ(out.to_javascript(), "7");
  future failed = completed("failed");
  const view fv(&failed);
  EXPECT_STREQ(fv.descriptor->xapi_sync_deprecated(fv.context, xapi_out<element>(&out)), "");
}

// Null covers both a pending future and one with a value, so it must not be taken as a sign of
// completion.
TEST(XapiFut, TryExceptionGivesTheTextOnlyOfAFailedFuture) {
  for (const char* start : {"pending", "value"}) {
    future f = completed(start);
    EXPECT_EQ(view(&f).try_exception(), nullptr) << start;
  }
  future failed = completed("failed");
  EXPECT_STREQ(view(&failed).try_exception(), "broken");
}

// Collects callbacks in the order they arrive. record() gives the three words that identify a
// registration: the context, the value callback and the exception callback.
struct notified {
  std::vector<std::string> calls;
  int registered = 0;
  static void on_value(void* ctx) { static_cast<notified*>(ctx)->calls.push_back("value"); }
  static void on_exception(void* ctx, const char* text) {
    static_cast<notified*>(ctx)->calls.push_back(std::string("exception ") + text);
  }
  static void on_register(void* ctx) { ++static_cast<notified*>(ctx)->registered; }
  xapi_fut_notify record() { return {this, &on_value, &on_exception}; }
};

// The failure report of another module's add_notify caller.
struct failed_flag {
  int reports = 0;
  bool value = false;
  static void set(void* ctx, bool v) {
    ++static_cast<failed_flag*>(ctx)->reports;
    static_cast<failed_flag*>(ctx)->value = v;
  }
};
const xapi_out_bool_vt failed_flag_table = {0, &failed_flag::set};

TEST(XapiFut, NotificationsRegisterOnceAndRemoveOnlyAnEqualRecord) {
  future f;
  const view v(&f);
  notified n;
  const xapi_fut_notify record = n.record();
  failed_flag flag;
  v.descriptor->xapi_add_notify(v.context, &record, &notified::on_register, &n,
                                xapi_out<bool>(&failed_flag_table, &flag));
  // These three words are already registered, so the second add does not call on_register again
  // and the count stays at 1.
  v.descriptor->xapi_add_notify_deprecated(v.context, &record, &notified::on_register, &n);
  EXPECT_EQ(n.registered, 1);
  EXPECT_EQ(flag.reports, 0);

  // Each of these two records differs from the registered one in a single word, so comparing only
  // part of a record on removal would make one of the checks fail.
  const xapi_fut_notify other_third_word = {&n, &notified::on_value,
                                            [](void*, const char*) {}};
  const xapi_fut_notify other_first_word = {&flag, &notified::on_value, &notified::on_exception};
  EXPECT_FALSE(v.remove_notify(other_third_word));
  EXPECT_FALSE(v.remove_notify(other_first_word));
  EXPECT_TRUE(v.remove_notify(record));
  EXPECT_FALSE(v.remove_notify(record));

  // After its removal the record counts as new, so on_register runs again and the count goes from
  // 1 to 2.
  v.descriptor->xapi_add_notify_deprecated(v.context, &record, &notified::on_register, &n);
  EXPECT_EQ(n.registered, 2);
  v.set_exception("late");
  // A single entry shows that the removed registration was not kept beside the new one.
  EXPECT_EQ(n.calls, std::vector<std::string>{"exception late"});
}

TEST(XapiFut, AddNotifyOnACompleteFutureReportsOnlyAFailure) {
  for (const char* start : {"value", "failed"}) {
    future f = completed(start);
    const view v(&f);
    notified n;
    const xapi_fut_notify record = n.record();
    failed_flag flag;
    // Nothing is registered on a complete future, so on_register stays silent and there is nothing
    // to remove afterwards. The bool result is written once, with true, for a failure; for a value
    // it is not written at all.
    v.descriptor->xapi_add_notify(v.context, &record, &notified::on_register, &n,
                                  xapi_out<bool>(&failed_flag_table, &flag));
    const bool failed = std::string(start) == "failed";
    EXPECT_EQ(flag.reports, failed ? 1 : 0) << start;
    EXPECT_EQ(flag.value, failed) << start;
    EXPECT_EQ(n.registered, 0) << start;
    EXPECT_EQ(v.remove_notify(record), false) << start;
  }
}

// A pending source is not waited for: the target fails at once with the error text of a get on an
// unfinished future.
TEST(XapiFut, CopyIntoTakesTheSourcesOutcome) {
  struct row {
    const char* start;
    std::string expected;
  };
  const std::vector<row> rows = {
      {"value", "value 7"},
      {"failed", "failed broken"},
      {"pending", "failed :Error in 'get'"},
  };
  for (const row& r : rows) {
    future source = completed(r.start);
    future target;
    view(&source).copy_into(view(&target));
    EXPECT_EQ(outcome(target), r.expected) << r.start;
  }
}

// A future table of an older module: version 0, without xapi_copy_into.
struct old_module {
  static inline int copy_into_calls = 0;
  static void copy_into(void*, const view*) { ++copy_into_calls; }
  static xapi_fut_element_vt table() {
    // Copying the real table keeps the remaining entries working, so the lower version and the
    // counting copy_into are the only differences.
    xapi_fut_element_vt t = view::vt_;
    t.version = 0;
    t.xapi_copy_into = &copy_into;
    return t;
  }
};

TEST(XapiFut, AVersionZeroSourceIsReadWithTheDeprecatedGet) {
  const xapi_fut_element_vt old_table = old_module::table();
  struct row {
    const char* start;
    std::string expected;
  };
  // A pending old source fails the target with an empty text.
  const std::vector<row> rows = {{"value", "value 7"}, {"failed", "failed "}, {"pending", "failed "}};
  for (const row& r : rows) {
    const future source = completed(r.start);
    // The temporary view dies at the end of this statement, so old_source needs a reference of its
    // own, which xapi_copy makes.
    const view old_source = view::adopt(&old_table, view::vt_.xapi_copy(view(&source).context));
    future target;
    old_source.copy_into(view(&target));
    EXPECT_EQ(outcome(target), r.expected) << r.start;
  }
  // The entry is filled in yet stays uncalled, so the version decides whether it is used, not
  // whether the pointer is null.
  EXPECT_EQ(old_module::copy_into_calls, 0);
}

// The version takes four bytes and eight-byte function pointers follow without padding, so entry
// n, counted from 0, sits at 4 + 8 * n. For example, offset 68 is entry 8 and offset 84 is entry
// 10. Inserting or reordering entries moves the later ones and breaks callers built against these
// offsets.
TEST(XapiFut, TheTableHasVersionTwoAndItsFunctionsAtTheirOffsets) {
  const void* table = &view::vt_;
  EXPECT_EQ(xapi_test::word_at(table, 0), 2u);
  future f;
  void* ctx = xapi_test::function_at<void* (*)(void*)>(table, 4)(view(&f).context);
  element value = number(3);
  xapi_test::function_at<void (*)(void*, xapi_in<element>)>(table, 20)(ctx, xapi_in<element>(&value));
  EXPECT_STREQ(xapi_test::function_at<const char* (*)(void*)>(table, 84)(ctx), nullptr);
  element out;
  EXPECT_EQ((xapi_test::function_at<const char* (*)(void*, xapi_out<element>)>(table, 36)(
                ctx, xapi_out<element>(&out))),
            nullptr);
  EXPECT_EQ(out.to_javascript(), "3");
  // The extra reference is released before f is read, which shows that the value belongs to the
  // shared state and not to ctx.
  xapi_test::function_at<void (*)(void*)>(table, 12)(ctx);
  EXPECT_EQ(outcome(f), "value 3");

  future g;
  void* g_ctx = view::vt_.xapi_copy(view(&g).context);
  xapi_test::function_at<void (*)(void*, const char*)>(table, 28)(g_ctx, "t");
  EXPECT_STREQ(xapi_test::function_at<const char* (*)(void*)>(table, 84)(g_ctx), "t");
  future h;
  const view h_view(&h);
  xapi_test::function_at<void (*)(void*, const view*)>(table, 68)(g_ctx, &h_view);
  EXPECT_EQ(outcome(h), "failed t");
  // g_ctx came straight from the table and no view owns it, so it has to be released by hand.
  view::vt_.xapi_del(g_ctx);
}

}  // namespace
