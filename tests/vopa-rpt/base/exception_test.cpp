/*
 * Checks the text vopa::exception carries: what each builder puts in it, what is streamed in
 * afterwards, and what survives copying, moving and throwing. Text can be written through stream()
 * both before and after the description is read, so the tests mix the two to show that no part is
 * lost or repeated. Both description() and what() have to give the full text.
 */
#include "base/exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace {

struct builder_case {
  const char* name;
  // A function rather than a finished exception, so that it is built inside the loop, once errno
  // has been set.
  std::function<vopa::exception()> build;
  std::string expected;
};

TEST(Exception, BuildersGiveTheirDescriptions) {
  // The wording of strerror differs between platforms, so the expected text is taken from it.
  const std::string enoent = std::string("2, ") + std::strerror(ENOENT);
  const builder_case cases[] = {
      {"default", [] { return vopa::exception(); }, ":"},
      {"given text", [] { return vopa::exception("disk full"); }, "disk full"},
      {"given string", [] { return vopa::exception(std::string("a:b")); }, "a:b"},
      {"function", [] { return vopa::exception::function("get"); }, ":Error in 'get'"},
      {"fileline with both separators",
       [] { return vopa::exception::fileline("C:\\src/vopa\\base/file.cpp", 42, "open"); },
       ":Error in file.cpp:42:open"},
      {"fileline slash before backslash",
       [] { return vopa::exception::fileline("src/base\\file.cpp", 7, "read"); },
       ":Error in file.cpp:7:read"},
      {"fileline bare name", [] { return vopa::exception::fileline("file.cpp", 1, "x"); },
       ":Error in file.cpp:1:x"},
      {"system_error empty caller", [] { return vopa::exception::system_error("", "mkdir"); },
       ":Error from 'mkdir': " + enoent},
      {"system_error null caller", [] { return vopa::exception::system_error(nullptr, "mkdir"); },
       ":Error from 'mkdir': " + enoent},
      {"system_error with caller",
       [] { return vopa::exception::system_error("make_folder", "mkdir"); },
       ":Error from 'mkdir' (called in 'make_folder'): " + enoent},
      {"system_error given text",
       [] { return vopa::exception::system_error("load", "dlopen", "no such library"); },
       ":Error from 'dlopen' (called in 'load'): no such library"},
      {"system_error given text, no caller",
       [] { return vopa::exception::system_error("", "dlopen", "no such library"); },
       ":Error from 'dlopen': no such library"},
      {"system_error_context",
       [] { return vopa::exception::system_error_context("remove", "unlink", "/tmp/a b"); },
       ":Error from 'unlink' (called in 'remove'): [/tmp/a b] " + enoent},
  };
  for (const builder_case& c : cases) {
    // Set again for each case because system_error takes its number and text from errno, which the
    // checks of the previous case may have changed.
    errno = ENOENT;
    const vopa::exception e = c.build();
    EXPECT_EQ(e.description(), c.expected) << c.name;
    EXPECT_STREQ(e.what(), c.expected.c_str()) << c.name;
  }
}

TEST(Exception, StreamAppendsToTheText) {
  vopa::exception e = vopa::exception::function("open");
  e.stream() << " path=" << "/x" << ' ' << 5;
  // Read through a const reference, as a handler would, so text still in the stream must show up
  // there too.
  const vopa::exception& seen = e;
  EXPECT_STREQ(seen.what(), ":Error in 'open' path=/x 5");

  // Writing after the text was read goes on where it stopped.
  e.stream() << "; again";
  // The first text must appear once only, with the new part behind it.
  EXPECT_EQ(e.description(), ":Error in 'open' path=/x 5; again");
}

TEST(Exception, CopyTakesTheWholeDescriptionAndStaysApart) {
  vopa::exception original = vopa::exception::function("write");
  original.stream() << " first";
  // The result is not needed. The call puts a read between the two writes, so the copy has to
  // gather text from before and after it.
  original.description();
  original.stream() << " second";  // still in the stream when copied

  vopa::exception copy(original);
  EXPECT_EQ(copy.description(), ":Error in 'write' first second");

  // Each object gets its own ending; a shared stream would show one object's text in the other.
  copy.stream() << " copy only";
  original.stream() << " original only";
  EXPECT_EQ(copy.description(), ":Error in 'write' first second copy only");
  EXPECT_EQ(original.description(), ":Error in 'write' first second original only");

  // The target has both a text and unread stream output, and assignment must replace the two.
  vopa::exception assigned("old");
  assigned.stream() << " pending";
  assigned = copy;
  EXPECT_EQ(assigned.description(), copy.description());
}

TEST(Exception, MoveCarriesTheStream) {
  vopa::exception source = vopa::exception::function("read");
  source.stream() << " pending";
  vopa::exception moved(std::move(source));
  EXPECT_EQ(moved.description(), ":Error in 'read' pending");

  vopa::exception target;
  target = std::move(moved);
  // Writing after a move must add to the end of the text taken over, not overwrite its start.
  target.stream() << " more";
  EXPECT_EQ(target.description(), ":Error in 'read' pending more");
}

// The text streamed in before the throw must reach the handler, although the exception object is
// made from the local one.
TEST(Exception, SurvivesThrowByValue) {
  auto fail = [] {
    vopa::exception e = vopa::exception::function("connect");
    e.stream() << " refused";
    throw e;
  };
  try {
    fail();
    FAIL() << "nothing thrown";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'connect' refused");
  }
  // The same failure caught as the standard base class, where what() must still find the full
  // text.
  try {
    fail();
    FAIL() << "nothing thrown";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'connect' refused");
  }

  // Futures carry failures as exception pointers.
  vopa::exception stored("stored");
  stored.stream() << " failure";
  // The pointer holds a copy of `stored`, made while " failure" has not yet been read from the
  // stream.
  std::exception_ptr p = std::make_exception_ptr(stored);
  try {
    std::rethrow_exception(p);
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), "stored failure");
  }
}

}  // namespace
