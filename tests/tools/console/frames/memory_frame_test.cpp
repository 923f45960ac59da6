// The console's memory frames as the viewer's decoder uses them: drawing,
// clipping, copies within and between frames, reading back, the cursor and
// the present that shows the drawn area and reports it at once; and the
// registry that the host's frame hook fills.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host_hooks/frame_hooks.h"
#include "plugin_abi/self_counted.h"
#include "plugin_abi/xapi_in_string.h"
#include "tools/console/frames/frame_registry.h"
#include "tools/console/frames/memory_frame.h"

namespace {

using console_frames::memory_frame;
using frame_handle = vopa_abi::refc_obj<memory_frame>;

// Opaque colours as 0xAARRGGBB. None of them is 0, the value of an undrawn pixel, so rows() can
// tell drawn from untouched.
constexpr std::uint32_t red = 0xffff0000, green = 0xff00ff00, blue = 0xff0000ff;

frame_handle frame_of(std::int32_t w, std::int32_t h) {
  return frame_handle(new memory_frame("test", {w, h}, nullptr));
}

// The shown image as rows of letters: "." 0, "r" red, "g" green, "b" blue,
// "?" anything else.
std::vector<std::string> rows(const memory_frame& f) {
  // Fetched once, so all rows are read from the same image.
  const std::vector<std::uint32_t> shown = f.shown();
  std::vector<std::string> out;
  for (std::int32_t y = 0; y < f.size().height; ++y) {
    std::string row;
    for (std::int32_t x = 0; x < f.size().width; ++x) {
      // The pixels lie row after row without padding: in a 4 x 3 frame, x 1 and y 2 give index 9.
      // The cast widens y before the multiplication.
      const std::uint32_t p = shown[static_cast<std::size_t>(y) * f.size().width + x];
      row += p == 0 ? '.' : p == red ? 'r' : p == green ? 'g' : p == blue ? 'b' : '?';
    }
    out.push_back(row);
  }
  return out;
}

// One case of the parameterised test: the operation to run on a fresh 4 x 3 frame and the picture
// it must leave.
struct drawing_row {
  const char* name;
  std::function<void(memory_frame&)> draw;
  std::vector<std::string> shown;  // 4 x 3, after a present
};

// GoogleTest finds this overload by the argument's type and prints the case's name on a failure;
// without it the raw bytes of the struct would be dumped.
void PrintTo(const drawing_row& row, std::ostream* os) { *os << row.name; }

std::vector<std::uint32_t> block(std::size_t n, std::uint32_t p) { return std::vector<std::uint32_t>(n, p); }

// A view into the vector, not a copy: it is valid only while the vector lives and is not resized,
// so the callers keep theirs in a local variable.
const std::uint8_t* bytes(const std::vector<std::uint32_t>& v) { return reinterpret_cast<const std::uint8_t*>(v.data()); }

class MemoryFrameDrawing : public testing::TestWithParam<drawing_row> {};

INSTANTIATE_TEST_SUITE_P(
    Operations, MemoryFrameDrawing,
    testing::Values(
        drawing_row{"fill", [](memory_frame& f) { f.fill_rect({1, 1, 2, 1}, red); }, {"....", ".rr.", "...."}},
        drawing_row{"fill_clipped", [](memory_frame& f) { f.fill_rect({-2, 2, 4, 5}, green); },
                    {"....", "....", "gg.."}},
        drawing_row{"fill_outside", [](memory_frame& f) { f.fill_rect({4, 0, 3, 3}, green); },
                    {"....", "....", "...."}},
        drawing_row{"put_with_stride",
                    [](memory_frame& f) {
                      // Two rows of three pixels, each row followed by one unused pixel.
                      const std::vector<std::uint32_t> px{red, green, blue, 0, blue, green, red, 0};
                      // The stride counts bytes: 16 is four pixels for a row of three, so the
                      // second row starts at px[4], a blue one. Were the stride ignored, the
                      // unused 0 at px[3] would show as the first pixel of that row.
                      f.put_pixels({0, 1, 3, 2}, bytes(px), 16);
                    },
                    {"....", "rgb.", "bgr."}},
        drawing_row{"put_clipped",
                    [](memory_frame& f) {
                      const std::vector<std::uint32_t> px{red, green, blue, red, green, blue};
                      // The rectangle starts one row above the frame and ends one column past it.
                      // Source row 0 falls away, and of row 1 only red and green land, at x 2 and
                      // 3; the blue one would be at x 4.
                      f.put_pixels({2, -1, 3, 2}, bytes(px), 12);
                    },
                    {"..rg", "....", "...."}},
        drawing_row{"copy_overlapping",
                    [](memory_frame& f) {
                      f.fill_rect({0, 0, 1, 1}, red);
                      f.fill_rect({1, 0, 1, 1}, green);
                      f.fill_rect({2, 0, 1, 1}, blue);
                      // Source x 0 to 2 and target x 1 to 3 overlap. A plain left-to-right copy
                      // would read pixels it had just written and smear red over the whole row,
                      // giving "rrrr" in place of "rrgb".
                      f.copy_rect({0, 0, 3, 1}, {1, 0});
                    },
                    {"rrgb", "....", "...."}},
        drawing_row{"copy_down_clipped",
                    [](memory_frame& f) {
                      f.fill_rect({0, 0, 4, 1}, red);
                      f.fill_rect({0, 1, 4, 1}, blue);
                      // The target starts at x 2, so only the two left columns of the source fit.
                      // Red from row 0 lands in the right half of row 1, and blue from row 1 in
                      // the right half of row 2.
                      f.copy_rect({0, 0, 4, 2}, {2, 1});
                    },
                    {"rrrr", "bbrr", "..bb"}}),
    [](const testing::TestParamInfo<drawing_row>& info) { return std::string(info.param.name); });

// The picture is checked twice: drawing alone must leave the shown image all zero, and only the
// present brings the drawn pixels across.
TEST_P(MemoryFrameDrawing, ShowsWhatWasDrawnAfterThePresent) {
  frame_handle f = frame_of(4, 3);
  GetParam().draw(*f.get());
  EXPECT_EQ(rows(*f.get()), (std::vector<std::string>{"....", "....", "...."})) << "nothing shown before the present";
  EXPECT_EQ(f->present(nullptr), 0);
  EXPECT_EQ(rows(*f.get()), GetParam().shown);
}

// A record that counts its reports and its references.
class counting_record final : public plugin_abi::self_counted<vopa_abi::image_frame_presented> {
 public:
  explicit counting_record(std::atomic<int>& gone) : m_gone(gone) {}
  std::int32_t presented() override {
    ++reports;
    // Sampled inside the call, because the frame's own reference is gone again by the time
    // present() returns.
    references_while_reported = references();
    return 0;
  }
  int reports = 0;
  int references_while_reported = 0;

 private:
  // Private, so a record cannot live on the stack or be deleted from outside; it ends with its
  // last reference. The counter belongs to the test and outlives the record, which is why the end
  // can still be seen there.
  ~counting_record() override { m_gone.fetch_add(1); }
  std::atomic<int>& m_gone;
};

TEST(MemoryFrame, PresentReportsOnceAndGivesTheRecordBack) {
  std::atomic<int> gone{0};
  frame_handle f = frame_of(2, 2);
  {
    // The handle takes over the reference the new record starts with, so the count is 1 outside a
    // present and 2 during one.
    vopa_abi::refc_obj<counting_record> record(new counting_record(gone));
    f->fill_rect({0, 0, 1, 1}, red);
    EXPECT_EQ(f->present(record.get()), 0);
    EXPECT_EQ(record->reports, 1);
    EXPECT_EQ(record->references_while_reported, 2) << "the frame holds it while it reports";
    EXPECT_EQ(record->references(), 1);
  }
  // The frame is still alive here, so a reference kept by it would have held the record and left
  // this at 0.
  EXPECT_EQ(gone.load(), 1);
  EXPECT_EQ(f->presents(), 1);
  // This variant takes no record, yet it counts as a present like the other.
  EXPECT_EQ(f->present_simple(), 0);
  EXPECT_EQ(f->presents(), 2);
}

TEST(MemoryFrame, ReadsBackWhatWasDrawn) {
  frame_handle f = frame_of(4, 3);
  f->fill_rect({0, 0, 4, 3}, blue);
  f->fill_rect({1, 1, 2, 1}, red);
  std::vector<std::uint32_t> out(2 * 3, 0);
  // Nothing was presented, so this reads the drawn area and not the shown one. The stride of 8
  // bytes is exactly two pixels, which packs columns 1 and 2 of the three rows tightly into the
  // six entries.
  ASSERT_EQ(f->read_pixels({1, 0, 2, 3}, reinterpret_cast<std::uint8_t*>(out.data()), 8), 0);
  EXPECT_EQ(out, (std::vector<std::uint32_t>{blue, blue, red, red, blue, blue}));
  // Columns 3 and 4 are asked for, but the last one is 3. Unlike drawing, which is clipped, a read
  // that leaves the frame is refused. The next call is refused because two pixels need 8 bytes a
  // row, not 4.
  EXPECT_EQ(f->read_pixels({3, 0, 2, 1}, reinterpret_cast<std::uint8_t*>(out.data()), 8), 1) << "partly outside";
  EXPECT_EQ(f->read_pixels({0, 0, 2, 1}, reinterpret_cast<std::uint8_t*>(out.data()), 4), 1) << "stride too short";
  EXPECT_EQ(f->put_pixels({0, 0, 2, 1}, nullptr, 8), 1);
}

TEST(MemoryFrame, CopiesFromAnotherFrameOfTheSameSizeOnly) {
  frame_handle from = frame_of(3, 2);
  from->fill_rect({0, 0, 3, 2}, green);
  frame_handle same = frame_of(3, 2);
  // The rectangle names the same place in both frames, so column 0 stays empty. The source was
  // never presented: the copy takes its drawn pixels.
  EXPECT_EQ(same->copy_frame({1, 0, 2, 2}, from.get()), 0);
  same->present(nullptr);
  EXPECT_EQ(rows(*same.get()), (std::vector<std::string>{".gg", ".gg"}));
  frame_handle other = frame_of(2, 2);
  // A source of another size is not reported as an error: the call returns 0 and copies nothing,
  // although the rectangle would fit in both frames. Only the null source below returns 1.
  EXPECT_EQ(other->copy_frame({0, 0, 2, 2}, from.get()), 0);
  other->present(nullptr);
  EXPECT_EQ(rows(*other.get()), (std::vector<std::string>{"..", ".."}));
  EXPECT_EQ(other->copy_frame({0, 0, 2, 2}, nullptr), 1);
}

TEST(MemoryFrame, IsVersion4AndKeepsCursorsUpTo128Pixels) {
  frame_handle f = frame_of(8, 8);
  EXPECT_EQ(f->version(), 4);
  const std::vector<std::uint32_t> small = block(128 * 4, red);
  // The limit holds for each side on its own, and 128 is still accepted.
  EXPECT_EQ(f->set_cursor({128, 4}, {3, 2}, small.data()), 0);
  EXPECT_EQ(f->cursor_size().width, 128);
  EXPECT_EQ(f->cursor_hot_spot().x, 3);
  // 129 * 2 pixels are enough for both shapes below, one too wide and one too high. Both calls
  // return 0 like a success, so only the unchanged size shows that the cursor was dropped.
  const std::vector<std::uint32_t> big = block(129 * 2, red);
  EXPECT_EQ(f->set_cursor({129, 2}, {0, 0}, big.data()), 0);
  EXPECT_EQ(f->set_cursor({2, 129}, {0, 0}, big.data()), 0);
  EXPECT_EQ(f->cursor_size().width, 128) << "a bigger cursor is ignored";
  EXPECT_EQ(f->cursor_size().height, 4);
  EXPECT_FALSE(f->local_cursor());
  f->set_display_flag(true);
  EXPECT_TRUE(f->local_cursor());
}

// An input interface that counts its references and pointer calls.
class counting_input final : public plugin_abi::self_counted<vopa_abi::input_event_ifc> {
 public:
  std::atomic<int> pointers{0};
  std::int32_t level() override { return interface_level; }
  // The comma expression counts the call and then returns 0; the other calls just return 0.
  std::int32_t pointer(const vopa_abi::Point&, std::int32_t) override { return ++pointers, 0; }
  std::int32_t key(std::uint32_t, std::int32_t) override { return 0; }
  std::int32_t viewer_op_5(bool) override { return 0; }
  std::int32_t viewer_op_6(bool) override { return 0; }
  std::int32_t viewer_op_7() override { return 0; }
  std::int32_t key_event(std::int32_t, std::int32_t, std::int32_t, const char*) override { return 0; }
  std::int32_t pointer_ext(std::int32_t, const void*, std::int32_t) override { return 0; }
  std::int32_t key_sequence(std::int32_t) override { return 0; }
  std::int32_t viewer_op_11() override { return 0; }
  std::int32_t key_event_ext(std::int32_t, std::int32_t, std::int32_t, const char*, std::int32_t,
                             std::int32_t) override {
    return 0;
  }
  std::int32_t viewer_op_13(std::int32_t) override { return 0; }
};

// The frames and the hook are global, so both are reset after each test. The check that the hook
// starts out null holds in any test order only because the destructor sets it back.
class FrameRegistry : public testing::Test {
 protected:
  FrameRegistry() { console_frames::clear(); }
  ~FrameRegistry() override {
    console_frames::clear();
    g_plugin_abi_impl_frame_alloc = nullptr;
  }
  // As the plug-in does: through the host's hook, taking its own reference.
  static vopa_abi::refc_obj<vopa_abi::image_frame_ifc> alloc(const std::string& name, vopa_abi::Size size,
                                                             vopa_abi::input_event_ifc* input = nullptr) {
    // The hook is called without a check, so a test has to run install() before it allocates.
    return vopa_abi::refc_obj<vopa_abi::image_frame_ifc>(
        g_plugin_abi_impl_frame_alloc(xapi_in<std::string>(&name), size, input));
  }
};

TEST_F(FrameRegistry, TheHooksFramesAreKeptByNameAndTheNewestFrame0IsCurrent) {
  EXPECT_EQ(g_plugin_abi_impl_frame_alloc, nullptr);
  console_frames::install();
  ASSERT_NE(g_plugin_abi_impl_frame_alloc, nullptr);
  // With no frame allocated yet, the size is 0 and no image is given.
  EXPECT_EQ(console_frames::current_size().width, 0);
  console_frames::image none;
  EXPECT_FALSE(console_frames::current_image(none));

  vopa_abi::refc_obj<counting_input> input(new counting_input);
  // The middle number of the name selects the slot: "2_0_1" becomes frame 0, and "2_1_2" becomes
  // frame 1, the back buffer.
  auto first = alloc("2_0_1", {4, 3}, input.get());
  auto back = alloc("2_1_2", {4, 3});
  EXPECT_EQ(console_frames::current_size().width, 4);
  EXPECT_EQ(console_frames::find("2_1_2").get_or_null(), back.get());
  EXPECT_EQ(console_frames::current(1).get_or_null(), back.get());
  ASSERT_TRUE(console_frames::input(0));
  console_frames::input(0)->pointer({1, 1}, 1);
  EXPECT_EQ(input->pointers.load(), 1);
  EXPECT_FALSE(console_frames::input(1)) << "the back buffer takes no input";

  first->fill_rect({0, 0, 4, 3}, red);
  first->present(nullptr);
  console_frames::image shown;
  ASSERT_TRUE(console_frames::current_image(shown));
  EXPECT_EQ(shown.width, 4);
  // 4 x 3 gives 12 pixels, all red after the present.
  EXPECT_EQ(shown.pixels, block(12, red));

  // A new frame 0 of another size replaces it; the old one closed goes.
  first->close();
  // The test still holds the closed frame, so it is the close and not the frame's destruction that
  // takes the input away. The one reference left is the test's own handle.
  EXPECT_FALSE(console_frames::input(0)) << "a closed frame takes no input";
  EXPECT_EQ(input->references(), 1) << "nor keeps it";
  // The new frame 0 pushes the old one out of the registry, even though the test still has a
  // reference to it. The back buffer has another number and stays.
  auto second = alloc("2_0_3", {8, 6}, input.get());
  EXPECT_EQ(console_frames::current_size().width, 8);
  EXPECT_FALSE(console_frames::find("2_0_1"));
  EXPECT_TRUE(console_frames::find("2_1_2"));
}

TEST_F(FrameRegistry, OtherNamesAreKeptButNeverCurrent) {
  console_frames::install();
  auto probe = alloc("probe.frame", {2, 2});
  // This name has the three parts of a frame name, but no number in the middle, so it must not be
  // taken for frame 0.
  auto odd = alloc("1_x_1", {2, 2});
  EXPECT_TRUE(console_frames::find("probe.frame"));
  EXPECT_FALSE(console_frames::current(0));
}

// The decoder draws on its executor while the console reads the image and
// the input on its own thread.
TEST_F(FrameRegistry, DrawingAndReadingOnTwoThreads) {
  console_frames::install();
  auto frame = alloc("1_0_1", {64, 64});
  std::atomic<bool> done{false};
  // The lambda works on the test's own variables by reference, so the thread has to be joined
  // before they go out of scope.
  std::thread reader([&] {
    console_frames::image shown;
    while (!done.load()) {
      // The result is ignored, since the reader may run before the first present and find no image
      // yet.
      console_frames::current_image(shown);
      console_frames::input(0);
    }
  });
  for (std::uint32_t i = 0; i < 200; ++i) {
    // The strip moves with i but stays inside: x is at most 59, and 59 + 4 is 63 of 64 columns.
    // The copy after it overlaps itself in the 16 x 16 area from (16, 16).
    frame->fill_rect({static_cast<std::int32_t>(i % 60), 0, 4, 64}, 0xff000000 | i);
    frame->copy_rect({0, 0, 32, 32}, {16, 16});
    frame->present(nullptr);
  }
  // Set before the join, as the reader's loop ends only on this flag and the join would otherwise
  // wait for ever.
  done.store(true);
  reader.join();
  console_frames::image shown;
  ASSERT_TRUE(console_frames::current_image(shown));
  EXPECT_EQ(shown.pixels.size(), 64u * 64u);
}

}  // namespace
