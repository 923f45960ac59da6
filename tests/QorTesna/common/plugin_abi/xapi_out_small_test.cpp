// The small result views: strings, settings origins and byte buffers.
#include <gtest/gtest.h>

#include <string>

#include "netbuf/netbuf.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_abi/xapi_out_string.h"
#include "plugin_abi/xapi_settings_origin.h"
#include "xapi_table_bytes.h"

namespace {

using xapi_test::function_at;
using xapi_test::word_at;

// Assign, append and clear sit at 4, 12 and 20. Assign drops the earlier "old", while append keeps
// what is there.
TEST(XapiOutString, TheTableAssignsAppendsAndClearsAtItsOffsets) {
  std::string text = "old";
  const void* table = &xapi_out<std::string>::vt_;
  EXPECT_EQ(word_at(table, 0), 0u);
  function_at<void (*)(void*, const char*, std::size_t)>(table, 4)(&text, "a\0b", 3);
  EXPECT_EQ(text, std::string("a\0b", 3));
  // A length of 1 takes only the "c", so the length decides where the input ends and not the
  // terminator.
  function_at<void (*)(void*, const char*, std::size_t)>(table, 12)(&text, "cd", 1);
  EXPECT_EQ(text, std::string("a\0bc", 4));
  function_at<void (*)(void*)>(table, 20)(&text);
  EXPECT_EQ(text, "");
}

// An origin crosses as a 32-bit number. Both tables have two 32-bit words in front, which puts
// their function at offset 8.
TEST(XapiSettingsOrigin, ViewsReadAndStoreTheOriginNumber) {
  const void* in_table = &xapi_in<plugin_abi::settings_origin>::vt_;
  const void* out_table = &xapi_out<plugin_abi::settings_origin>::vt_;
  for (const void* table : {in_table, out_table}) {
    EXPECT_EQ(word_at(table, 0), 0u);
    EXPECT_EQ(word_at(table, 4), 0u);
  }
  for (plugin_abi::settings_origin o : {plugin_abi::DefaultValue, plugin_abi::Binary, plugin_abi::CommandLine,
                                        plugin_abi::FeaturesSession}) {
    EXPECT_EQ(function_at<std::int32_t (*)(const void*)>(in_table, 8)(&o), static_cast<std::int32_t>(o));
    plugin_abi::settings_origin stored = plugin_abi::Binary;
    function_at<void (*)(void*, std::int32_t)>(out_table, 8)(&stored, o);
    EXPECT_EQ(stored, o);
    EXPECT_EQ(xapi_in<plugin_abi::settings_origin>(&stored).get(), o);
  }
  // Modules exchange the bare number, so changing an enumerator's value would change its meaning
  // for the other side.
  EXPECT_EQ(plugin_abi::RunningSession, 7);
}

TEST(XapiNetbuf, BothFormsShareTheChunksInsteadOfCopying) {
  static const char bytes[] = "payload";
  vopa::netbuf source;
  source.append_raw_static(bytes, sizeof bytes - 1, false);
  // whole() gives the address where the bytes start. Comparing it with the static array tells a
  // shared chunk from a copy with equal content.
  auto first_chunk = [](const vopa::netbuf& b) {
    const char* p = nullptr;
    int len = 0;
    b.whole(p, len);
    return p;
  };

  const xapi_in<vopa::netbuf> in(&source);
  EXPECT_EQ(in.handle, source.get_ptr());
  const vopa::netbuf received = in;
  EXPECT_EQ(first_chunk(received), bytes);

  vopa::netbuf slot;
  slot.append(std::string("old"));
  const xapi_out<vopa::netbuf> out(&slot);
  // The setter takes the bare handle, as another module would pass it, and the slot's earlier
  // "old" is replaced, not extended.
  out.setter(out.context, source.get_ptr());
  EXPECT_EQ(slot.to_string(), "payload");
  EXPECT_EQ(first_chunk(slot), bytes);

  out.set(vopa::netbuf());
  EXPECT_TRUE(slot.empty());
  // A null handle stands for an empty buffer, both when it is stored through the setter and when
  // it is read through a view.
  out.setter(out.context, nullptr);
  EXPECT_TRUE(slot.empty());
  EXPECT_TRUE(xapi_in<vopa::netbuf>(static_cast<void*>(nullptr)).get().empty());
}

}  // namespace
