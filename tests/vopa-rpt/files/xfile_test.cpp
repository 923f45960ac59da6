/*
 * Runs vopa::xfile against real files in temporary folders, and against /dev/full and a directory
 * for failures that ordinary files do not give. The typical case prepares a file with write_file,
 * works on it through an xfile and compares the bytes with read_file after the close, because
 * buffered writes need not have reached the file earlier. An xfile given false as its third
 * argument reports failures through return values; without that argument it throws, and failure_of
 * turns the exception into text to search.
 */
#include "files/xfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/exception_text.h"
#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "files_support.h"

namespace {

using files_test::exists;
using files_test::read_file;
using files_test::temp_folder;
using files_test::write_file;
using mode = vopa::xfile::mode;

// The description of the exception that f throws, or "" when none.
using qor_test::failure_of;

// Opens in the throwing style, so a failed open or a read error leaves as an exception and cannot
// pass for a short list of lines.
std::vector<std::string> lines_of(const std::string& path) {
  vopa::xfile file(path, mode::read);
  std::vector<std::string> lines;
  // Leftover text shows whether getline replaces its argument: if it appended, the content "\n"
  // would give "stale" in place of the empty line.
  std::string line = "stale";
  while (file.getline(line)) lines.push_back(line);
  return lines;
}

// What opening in each mode does to an existing file holding "old content"
// and to a missing one, when "new" is written at once.
struct mode_case {
  mode how;
  bool existing;
  // When false, the path must also still be missing after the attempt, and content_after is not
  // looked at, hence its nullptr.
  bool opens;
  const char* content_after;  // the file after writing "new" and closing
};

TEST(Xfile, ModesOpenCreateAndPlaceWritesAsTheirStdioModes) {
  // The update modes keep the old bytes and write from offset 0, so three bytes over "old content"
  // leave "new content". Append puts them behind the old text, and write empties the file first.
  // Only read and update refuse a missing file.
  const mode_case cases[] = {
      {mode::read, true, true, "old content"},
      {mode::read, false, false, nullptr},
      {mode::write, true, true, "new"},
      {mode::write, false, true, "new"},
      {mode::append, true, true, "old contentnew"},
      {mode::append, false, true, "new"},
      {mode::update, true, true, "new content"},
      {mode::update, false, false, nullptr},
      {mode::update_create, true, true, "new content"},
      {mode::update_create, false, true, "new"},
  };
  temp_folder folder;
  int n = 0;
  for (const mode_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.how) << " existing "
                                    << c.existing);
    // A fresh name for each case, so that no case finds what an earlier one left behind.
    const std::string path = folder.file("f" + std::to_string(n++));
    if (c.existing) write_file(path, "old content");
    // The quiet style lets the cases that must fail stay in the same table: the open gives a false
    // file and no exception.
    vopa::xfile file(path, c.how, false);
    EXPECT_EQ(static_cast<bool>(file), c.opens);
    EXPECT_EQ(static_cast<std::FILE*>(file) != nullptr, c.opens);
    if (!c.opens) {
      EXPECT_FALSE(exists(path)) << "a failed open created the file";
      continue;
    }
    // The descriptor must be marked close-on-exec, or a program started by this process would
    // inherit the open file.
    EXPECT_EQ(fcntl(fileno(file), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    if (c.how != mode::read) {
      EXPECT_EQ(file.write("new"), 3u);
    }
    // The three bytes may still sit in the stdio buffer, so the content can be compared only after
    // the close.
    file.close();
    EXPECT_EQ(read_file(path), c.content_after);
  }
}

TEST(Xfile, ThrowingFailuresNameTheCallThePathAndTheSystemError) {
  temp_folder folder;
  const std::string missing = folder.file("missing");
  // These two modes need an existing file; the exception text must carry the failing call, the
  // path in brackets and the system's own message.
  for (mode how : {mode::read, mode::update}) {
    const std::string text = failure_of([&] { vopa::xfile file(missing, how); });
    EXPECT_NE(text.find("'fopen'"), std::string::npos) << text;
    EXPECT_NE(text.find("[" + missing + "]"), std::string::npos) << text;
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
  }
  // A value outside the accepted modes is refused under its own name and not as an fopen failure,
  // and no file may appear at the path.
  const std::string invalid =
      failure_of([&] { vopa::xfile file(folder.file("x"), static_cast<mode>(5)); });
  EXPECT_NE(invalid.find("'invalid_mode'"), std::string::npos) << invalid;
  EXPECT_FALSE(exists(folder.file("x")));

  // The same refusal from below the range: in the quiet style it is only a false file.
  vopa::xfile quiet(folder.file("x"), static_cast<mode>(-1), false);
  EXPECT_FALSE(quiet);
}

// A missing folder on the way makes the creation in update_create fail as well.
TEST(Xfile, UpdateCreateInAMissingFolderFails) {
  temp_folder folder;
  // The mode may create the file itself, but not the folders "no" and "such" above it.
  const std::string path = folder.file("no/such/file");
  EXPECT_NE(failure_of([&] { vopa::xfile file(path, mode::update_create); }).find("'fopen'"),
            std::string::npos);
  vopa::xfile quiet(path, mode::update_create, false);
  EXPECT_FALSE(quiet);
}

TEST(Xfile, AQuietFileThatDidNotOpenFailsEveryLaterCallSilently) {
  temp_folder folder;
  vopa::xfile file(folder.file("missing"), mode::read, false);
  ASSERT_FALSE(file);
  // Both start empty and must end empty: a failed read or getline may not leave anything in its
  // argument.
  std::string text;
  vopa::netbuf buffer;
  EXPECT_EQ(file.write("abc"), 0u);
  EXPECT_EQ(file.writeline("abc"), 0u);
  EXPECT_EQ(file.write(vopa::netbuf::from_string("abc")), 0u);
  EXPECT_FALSE(file.read(text));
  EXPECT_FALSE(file.read(buffer, 0));
  EXPECT_FALSE(file.getline(text));
  // Failure is -1 here because 0 is what truncate returns on success, unlike the write calls,
  // where 0 means nothing was written.
  EXPECT_EQ(file.truncate(0), -1);
  EXPECT_NO_THROW(file.flush());
  EXPECT_NO_THROW(file.close());
  EXPECT_EQ(text, "");
  EXPECT_TRUE(buffer.empty());
}

TEST(Xfile, AThrowingFileThrowsForUseAfterClose) {
  temp_folder folder;
  vopa::xfile file(folder.file("f"), mode::write);
  file.close();
  EXPECT_FALSE(file);
  // Closing twice is harmless even in the throwing style, while writing to or flushing a closed
  // file is an error that names the stdio call.
  EXPECT_NO_THROW(file.close());
  EXPECT_NE(failure_of([&] { file.write("x"); }).find("'fwrite'"), std::string::npos);
  EXPECT_NE(failure_of([&] { file.flush(); }).find("'fflush'"), std::string::npos);
}

// /dev/full takes the open and refuses every byte with ENOSPC, as a full disk
// does: each place where buffered bytes meet the disk reports it.
TEST(Xfile, AFullDiskFailsTheWriteTheFlushOrTheClose) {
  const std::string full = "/dev/full";
  {
    vopa::xfile file(full, mode::write);
    // The write succeeds because eight bytes fit in the stdio buffer; the device is first asked to
    // take them in the flush.
    EXPECT_EQ(file.write("buffered"), 8u);
    const std::string text = failure_of([&] { file.flush(); });
    EXPECT_NE(text.find("'fflush'"), std::string::npos) << text;
    EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
  }
  {
    vopa::xfile file(full, mode::write);
    file.write("buffered");
    // Without a flush before it, the close is the first to meet the device. The file must count as
    // closed even though close threw, since fclose gives up the stream whether or not it succeeds.
    EXPECT_NE(failure_of([&] { file.close(); }).find("'fclose'"), std::string::npos);
    EXPECT_FALSE(file);
  }
  {
    vopa::xfile file(full, mode::write);
    // One MiB is more than the stdio buffer holds, so part of it has to go to the device while
    // write is still running.
    const std::string more_than_a_buffer(1 << 20, 'x');
    EXPECT_NE(failure_of([&] { file.write(more_than_a_buffer); }).find("'fwrite'"),
              std::string::npos);
  }
  vopa::xfile quiet(full, mode::write, false);
  // The quiet style answers with a short count. How short depends on the buffering, so only "less
  // than everything" is checked.
  EXPECT_LT(quiet.write(std::string(1 << 20, 'x')), std::size_t{1} << 20);
  EXPECT_NO_THROW(quiet.flush());
  EXPECT_NO_THROW(quiet.close());
}

TEST(Xfile, GetlineSplitsLinesAsDocumented) {
  const std::string long_line(1000, 'l');  // spans several 256-byte reads
  struct line_case {
    std::string content;
    std::vector<std::string> lines;
  };
  // One "\r" directly before "\n" belongs to the line end, so "a\r\r\n" gives "a\r"; a "\r"
  // anywhere else is content, even as the last byte. A last line without "\n" still counts, but a
  // final "\n" does not start another, empty line.
  const line_case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\r\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\n", {"a\rb"}},
      {"last\r", {"last\r"}},
      {"\r\n\r\n", {"", ""}},
      {long_line + "\r\n" + long_line, {long_line, long_line}},
  };
  temp_folder folder;
  for (const line_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.content.substr(0, 20)));
    write_file(folder.file("lines"), c.content);
    EXPECT_EQ(lines_of(folder.file("lines")), c.lines);
  }
}

TEST(Xfile, GetlineOverManyBlocksLosesNoLine) {
  temp_folder folder;
  std::string content;
  std::vector<std::string> expected;
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 299 and the letter changes with every line, so a lost, joined or split
    // line shows. For i = 301 the line is a single "p" with "\r\n" behind it. The varying lengths
    // put line ends at many different offsets within the blocks read.
    expected.push_back(std::string(static_cast<std::size_t>(i % 300), 'a' + i % 26));
    content += expected.back() + (i % 2 ? "\r\n" : "\n");
  }
  write_file(folder.file("lines"), content);
  EXPECT_EQ(lines_of(folder.file("lines")), expected);
}

// Makes bytes in which a swapped or repeated block shows. i * 7 alone repeats every 256 bytes and
// would look the same in each 65536-byte block; the i / 4099 term shifts the pattern as it goes,
// so byte 0 is 0 but byte 65536 is 15.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4099) & 0xff);
  return bytes;
}

TEST(Xfile, ReadAppendsBlocksOf65536UntilTheEnd) {
  temp_folder folder;
  // Two full blocks and a rest of 5 bytes, so the last successful read is a short one.
  const std::string content = pattern_bytes(2 * 65536 + 5);
  write_file(folder.file("data"), content);
  vopa::xfile file(folder.file("data"), mode::read);
  std::string into = "kept:";
  std::vector<std::size_t> sizes;
  while (file.read(into)) sizes.push_back(into.size());
  // The sizes include the 5 bytes of "kept:", which read must leave in front: 65541, then 131077,
  // then 131082.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{5 + 65536, 5 + 2 * 65536, 5 + 2 * 65536 + 5}));
  EXPECT_EQ(into, "kept:" + content);
  // Reading on after the end keeps answering false and does not throw.
  EXPECT_FALSE(file.read(into));
}

TEST(Xfile, ReadIntoABufferFillsTheReservedRoomAndGivesBackTheRest) {
  temp_folder folder;
  const std::string content = pattern_bytes(65536 + 100);
  write_file(folder.file("data"), content);
  // 0 selects the default block of 65536 bytes, 1 is the smallest possible step, and 4097 does not
  // divide the content evenly.
  for (std::size_t block : {std::size_t{0}, std::size_t{1}, std::size_t{4097}}) {
    SCOPED_TRACE(block);
    vopa::xfile file(folder.file("data"), mode::read);
    vopa::netbuf into = vopa::netbuf::from_string("kept:");
    int reads = 0;
    int last_size = into.size();
    while (file.read(into, block)) {
      ++reads;
      const int step = into.size() - last_size;
      // A true result must have brought at least one byte, otherwise a loop like this one could
      // run forever.
      EXPECT_GT(step, 0);
      EXPECT_LE(step, static_cast<int>(block ? block : 65536));
      last_size = into.size();
    }
    // Room that was reserved but not filled would show here as extra bytes at the end.
    EXPECT_EQ(into.to_string(), "kept:" + content);
    if (block == 0) {
      // 65636 bytes come as one full block of 65536 and a rest of 100.
      EXPECT_EQ(reads, 2);
    }
  }
}

TEST(Xfile, ReadsAfterGetlineStartWithWhatGetlineReadAhead) {
  temp_folder folder;
  write_file(folder.file("data"), "header\r\nbody that follows\nmore");
  {
    vopa::xfile file(folder.file("data"), mode::read);
    std::string line, rest;
    ASSERT_TRUE(file.getline(line));
    EXPECT_EQ(line, "header");
    // Whatever getline took from the file beyond the first line has to come out before newer
    // bytes, or the body would lose its beginning.
    while (file.read(rest)) {
    }
    EXPECT_EQ(rest, "body that follows\nmore");
  }
  vopa::xfile file(folder.file("data"), mode::read);
  std::string line;
  vopa::netbuf rest;
  ASSERT_TRUE(file.getline(line));
  // With blocks of 3 bytes, text that getline read ahead may have to be handed over in several
  // steps.
  while (file.read(rest, 3)) {
  }
  EXPECT_EQ(rest.to_string(), "body that follows\nmore");
}

TEST(Xfile, WritesStringsLinesAndEveryPieceOfABuffer) {
  temp_folder folder;
  vopa::netbuf pieces = vopa::netbuf::from_string("one,");
  pieces.append(vopa::netbuf::from_string("two,"));
  const std::string big = pattern_bytes(70000);
  // The buffer now consists of appended parts, one larger than 65536 bytes; writing only its first
  // piece would lose the rest.
  pieces.append(big);
  {
    vopa::xfile file(folder.file("out"), mode::write);
    // Five letters and the newline that writeline adds, which is counted too.
    EXPECT_EQ(file.writeline("first"), 6u);
    EXPECT_EQ(file.write(pieces), static_cast<std::size_t>(pieces.size()));
    // The length is given because the text starts with a zero byte, which must be written like any
    // other.
    EXPECT_EQ(file.write(std::string("\0z", 2)), 2u);
  }  // the destructor closes
  EXPECT_EQ(read_file(folder.file("out")), "first\none,two," + big + std::string("\0z", 2));
}

TEST(Xfile, TruncateCutsAfterWhatIsStillBuffered) {
  temp_folder folder;
  const std::string path = folder.file("f");
  vopa::xfile file(path, mode::update_create);
  file.write("abcdef");
  // The six bytes may still be buffered. They have to reach the file before the cut; otherwise the
  // later close would write all of "abcdef" after it.
  EXPECT_EQ(file.truncate(2), 0);
  file.close();
  EXPECT_EQ(read_file(path), "ab");

  vopa::xfile grow(path, mode::update);
  // Truncating past the end makes the file longer: from 2 bytes to 5, with three zero bytes added.
  EXPECT_EQ(grow.truncate(5), 0);
  grow.close();
  EXPECT_EQ(read_file(path), std::string("ab\0\0\0", 5));
}

// A directory opens for reading on this system, but every read fails; that
// must not look like an empty file.
TEST(Xfile, AReadErrorIsNotTheEndOfTheFile) {
  temp_folder folder;
  std::string text;
  vopa::netbuf buffer;
  vopa::xfile file(folder.path(), mode::read);
  ASSERT_TRUE(file);
  const std::string failure = failure_of([&] { file.read(text); });
  EXPECT_NE(failure.find("'fread'"), std::string::npos) << failure;
  EXPECT_NE(failure.find("Is a directory"), std::string::npos) << failure;
  EXPECT_NE(failure_of([&] { file.read(buffer, 0); }).find("'fread'"), std::string::npos);
  EXPECT_NE(failure_of([&] { file.getline(text); }).find("'fread'"), std::string::npos);

  // In the quiet style the error gives the same false as the end of the file, so the return value
  // alone does not tell them apart.
  vopa::xfile quiet(folder.path(), mode::read, false);
  EXPECT_FALSE(quiet.read(text));
  EXPECT_FALSE(quiet.getline(text));
}

}  // namespace
