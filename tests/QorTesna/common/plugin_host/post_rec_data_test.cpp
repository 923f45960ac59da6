#include "plugin_host/post_rec_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/byte_reader.h"
#include "hooks_fixture.h"
#include "support/hex_text.h"

namespace {

using qor_hooks_test::record_of;
using qor_tesna::plugin_v4::post_rec_data;
using qor_test::hex;

// Recording bytes followed by the stream strings as a plug-in pushes them.
vopa::netbuf rec_data(const std::string& bytes, const std::string& s3 = "screen",
                      const std::string& s2 = "video", const std::string& s1 = "zrle") {
  vopa::netbuf data = vopa::netbuf::from_string(bytes);
  vopa::vopa_packet<std::string>::push(data, s3);
  vopa::vopa_packet<std::string>::push(data, s2);
  vopa::vopa_packet<std::string>::push(data, s1);
  return data;
}

vopa::netbuf number_packet(unsigned int number) {
  vopa::netbuf data;
  vopa::vopa_packet<unsigned int>::push(data, number);
  return data;
}

// The head and payload of one record, read back.
struct record_view {
  char kind = 0;
  std::uint32_t number = 0, time = 0, stream = 0, zero = 0, length = 0;
  std::string payload;
  unsigned int trailing_number = 0;
};

record_view read_record(const vopa::netbuf& record) {
  const std::string bytes = record.to_string();
  record_view view;
  vopa::byte_reader reader(bytes);
  std::uint8_t kind = 0;
  EXPECT_TRUE(reader.read_u8(kind));
  view.kind = static_cast<char>(kind);
  for (std::uint32_t* field : {&view.number, &view.time, &view.stream, &view.zero, &view.length})
    EXPECT_TRUE(reader.read(*field, vopa::byte_order::little));
  vopa::netbuf rest = vopa::netbuf::from_string(bytes.substr(1 + post_rec_data::head_size));
  vopa::vopa_packet<unsigned int>::pop(rest, view.trailing_number);
  view.payload = rest.to_string();
  return view;
}

class PostRecData : public qor_hooks_test::HooksFixture {
 protected:
  PostRecData() {
    for (const char* name : {"rec.data", "rec.clear", "rec.resend"}) {
      const std::string key = name;
      program->callback_manage(xapi_in<std::string>(&key), hook.get(), true);
    }
  }

  vopa_abi::refc_obj<post_rec_data> make(std::size_t cap) {
    return vopa_abi::refc_obj<post_rec_data>(new post_rec_data(session.get(), program.get(), cap));
  }

  std::vector<record_view> sent_records() {
    std::vector<record_view> found;
    for (const auto& message : messages()) {
      EXPECT_EQ(message.name, "rec");
      found.push_back(read_record(record_of(message)));
    }
    return found;
  }

  vopa_abi::refc_obj<post_rec_data> hook{new post_rec_data(session.get(), program.get())};
};

// A small case byte for byte: the stream record carries the strings as they
// arrived, the data record the bytes, both behind the little-endian head and
// followed by their number; each goes out as the one value of "rec".
TEST_F(PostRecData, SmallCaseGoldenBytes) {
  advance(5);
  invoke("rec.data", rec_data("xyz", "c", "b", "a"));
  const auto sent = messages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(hex(record_of(sent[0]).to_string()),
            "43 01 00 00 00 05 00 00 00 01 00 00 00 00 00 00 00 09 00 00 00 "
            "63 01 01 62 01 01 61 01 01 01 01");
  EXPECT_EQ(hex(record_of(sent[1]).to_string()),
            "44 02 00 00 00 05 00 00 00 01 00 00 00 00 00 00 00 03 00 00 00 "
            "78 79 7a 02 01");
  EXPECT_EQ(hex(sent[1].arguments.to_string()),
            "44 02 00 00 00 05 00 00 00 01 00 00 00 00 00 00 00 03 00 00 00 "
            "78 79 7a 02 01 1a 01");
}

TEST_F(PostRecData, DataIsCutIntoRecordsOfAtMostSixteenKiB) {
  std::string bytes(40000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  advance(250);
  invoke("rec.data", rec_data(bytes));

  const auto records = sent_records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].kind, 'C');
  const std::vector<std::uint32_t> lengths{16384, 16384, 7232};
  std::string joined;
  for (std::size_t i = 1; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].kind, 'D');
    EXPECT_EQ(records[i].number, i + 1);
    EXPECT_EQ(records[i].trailing_number, i + 1);
    EXPECT_EQ(records[i].time, 250u);
    EXPECT_EQ(records[i].stream, 1u);
    EXPECT_EQ(records[i].zero, 0u);
    EXPECT_EQ(records[i].length, lengths[i - 1]);
    EXPECT_EQ(records[i].payload.size(), lengths[i - 1]);
    joined += records[i].payload;
  }
  EXPECT_EQ(joined, bytes);
  EXPECT_EQ(hook->waiting(), (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

// Each triple of stream strings opens its stream once; the triple is told
// apart by all three strings.
TEST_F(PostRecData, StreamsByTheirThreeStrings) {
  struct call {
    const char* s3;
    const char* s2;
    const char* s1;
    std::vector<char> kinds;  // the records it sends
    std::uint32_t stream;
  };
  const std::vector<call> calls{
      {"a", "b", "c", {'C', 'D'}, 1}, {"a", "b", "c", {'D'}, 1},      {"x", "b", "c", {'C', 'D'}, 2},
      {"a", "x", "c", {'C', 'D'}, 3}, {"a", "b", "x", {'C', 'D'}, 4}, {"x", "b", "c", {'D'}, 2},
  };
  std::size_t seen = 0;
  std::uint32_t number = 0;
  for (const call& c : calls) {
    SCOPED_TRACE(std::string(c.s3) + c.s2 + c.s1);
    advance(10);
    invoke("rec.data", rec_data("data", c.s3, c.s2, c.s1));
    const auto records = sent_records();
    ASSERT_EQ(records.size(), seen + c.kinds.size());
    for (std::size_t i = 0; i < c.kinds.size(); ++i) {
      const record_view& r = records[seen + i];
      EXPECT_EQ(r.kind, c.kinds[i]);
      EXPECT_EQ(r.stream, c.stream);
      EXPECT_EQ(r.number, ++number);
    }
    seen = records.size();
  }
}

TEST_F(PostRecData, ResendStartsWithTheUploadHeaderAndAcksRemoveRecords) {
  hook->set_upload_header(vopa::netbuf::from_string("QOR_SRheader"));
  invoke("rec.data", rec_data(std::string(20000, 'r')));  // records 1 (stream), 2, 3
  invoke("rec.clear", number_packet(2));
  invoke("rec.clear", number_packet(77));  // unknown: nothing changes
  EXPECT_EQ(hook->waiting(), (std::vector<std::uint32_t>{0, 1, 3}));

  const std::size_t before = messages().size();
  invoke("rec.resend", {});
  const auto sent = messages();
  ASSERT_EQ(sent.size(), before + 3);
  std::vector<unsigned int> numbers;
  for (std::size_t i = before; i < sent.size(); ++i) {
    unsigned int number = 99;
    const vopa::netbuf record = record_of(sent[i], &number);
    numbers.push_back(number);
    if (number == 0) EXPECT_EQ(record.to_string(), "QOR_SRheader");
    else EXPECT_EQ(read_record(record).number, number);
  }
  EXPECT_EQ(numbers, (std::vector<unsigned int>{0, 1, 3}));

  invoke("rec.clear", number_packet(0));
  EXPECT_EQ(hook->waiting(), (std::vector<std::uint32_t>{1, 3}));
}

// Records made while the message service is away stay and go out with the
// next resend; the log names the failure, never the data.
TEST_F(PostRecData, RecordsWithoutMessageServiceWaitForTheResend) {
  session->set_message_service({});
  invoke("rec.data", rec_data("secret-recording-bytes"));
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(hook->waiting(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(log.matching("failed to send rec: no message service").size(), 1u);

  invoke("rec.resend", {});
  EXPECT_EQ(log.matching("failed to resend rec").size(), 1u);
  session->set_message_service(service);
  invoke("rec.resend", {});
  EXPECT_EQ(messages().size(), 2u);
  EXPECT_TRUE(log.matching("secret-recording-bytes").empty());
}

TEST_F(PostRecData, MalformedInputIsLoggedAndChangesNothing) {
  struct row {
    const char* name;
    vopa::netbuf data;
    const char* logged;
  };
  vopa::netbuf two_strings = vopa::netbuf::from_string("xy");
  vopa::vopa_packet<std::string>::push(two_strings, std::string("a"));
  vopa::vopa_packet<std::string>::push(two_strings, std::string("b"));
  const std::vector<row> rows{
      {"rec.data", {}, "failed to send rec"},
      {"rec.data", two_strings, "failed to send rec"},
      {"rec.data", vopa::netbuf::from_string("\x05\x09"), "failed to send rec"},
      {"rec.clear", {}, "failed to clear rec"},
      {"rec.clear", vopa::netbuf::from_string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x09"),
       "failed to clear rec"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name + std::string(" ") + hex(r.data.to_string()));
    log.clear();
    invoke(r.name, r.data);
    EXPECT_EQ(log.matching(r.logged).size(), 1u);
  }
  EXPECT_TRUE(hook->waiting().empty());
  EXPECT_TRUE(messages().empty());
  invoke("rec.other", rec_data("x"));
  EXPECT_TRUE(hook->waiting().empty());
}

// Unacknowledged records are bounded: the call that would cross the cap is
// dropped whole, recording stops and the user is told once; acks and
// resends go on.
TEST_F(PostRecData, CapStopsTheRecording) {
  const vopa::netbuf chunk = rec_data(std::string(1000, 'q'));
  // What the first call keeps: the stream record with the strings and the
  // data record, each with its head and a two-byte number.
  const std::size_t strings = static_cast<std::size_t>(chunk.size()) - 1000;
  const std::size_t first = 2 * (1 + post_rec_data::head_size + 2) + strings + 1000;

  auto small = make(first + 1000);
  const std::string data = "rec.data";
  small->callback(xapi_in<std::string>(&data), xapi_in<vopa::netbuf>(&chunk));
  EXPECT_EQ(small->waiting(), (std::vector<std::uint32_t>{1, 2}));
  small->callback(xapi_in<std::string>(&data), xapi_in<vopa::netbuf>(&chunk));
  EXPECT_TRUE(small->stopped());
  EXPECT_EQ(small->waiting(), (std::vector<std::uint32_t>{1, 2}));
  ASSERT_EQ(async_texts().size(), 1u);
  EXPECT_FALSE(async_texts()[0].empty());
  EXPECT_EQ(log.matching("recording stopped").size(), 1u);

  // Stopped for good, even with room again.
  const std::string clear = "rec.clear";
  const vopa::netbuf two = number_packet(2);
  small->callback(xapi_in<std::string>(&clear), xapi_in<vopa::netbuf>(&two));
  small->callback(xapi_in<std::string>(&data), xapi_in<vopa::netbuf>(&chunk));
  EXPECT_EQ(small->waiting(), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(async_texts().size(), 1u);
}

TEST_F(PostRecData, SixtyFourMiBWaitingStopsTheRecording) {
  // Nothing reaches a relay here: the table alone is measured.
  session->set_message_service({});
  const vopa::netbuf mebibyte = rec_data(std::string(1 << 20, 'm'));
  for (int i = 0; i < 63; ++i) invoke("rec.data", mebibyte);
  EXPECT_FALSE(hook->stopped());
  invoke("rec.data", mebibyte);
  EXPECT_TRUE(hook->stopped());
  EXPECT_EQ(async_texts().size(), 1u);
  // 63 calls of 64 records each, and the stream record.
  EXPECT_EQ(hook->waiting().size(), 63u * 64 + 1);
  invoke("rec.data", rec_data("x"));
  EXPECT_EQ(hook->waiting().size(), 63u * 64 + 1);
}

// Plug-ins record from their own threads: every record gets its own
// number, and each thread's data reaches the relay in the order it was
// handed over.
TEST_F(PostRecData, ConcurrentRecordersGetDistinctNumbers) {
  constexpr int calls = 40;
  auto record = [this](const std::string& stream) {
    const std::string name = "rec.data";
    for (int i = 0; i < calls; ++i) {
      const vopa::netbuf data = rec_data(stream + std::to_string(i), stream);
      hook->callback(xapi_in<std::string>(&name), xapi_in<vopa::netbuf>(&data));
    }
  };
  std::thread one(record, "one");
  std::thread two(record, "two");
  one.join();
  two.join();

  const auto records = sent_records();
  ASSERT_EQ(records.size(), 2u * calls + 2);
  std::set<std::uint32_t> numbers;
  std::map<std::uint32_t, std::vector<std::string>> by_stream;
  for (const record_view& r : records) {
    numbers.insert(r.number);
    if (r.kind == 'D') by_stream[r.stream].push_back(r.payload);
  }
  EXPECT_EQ(numbers.size(), records.size());
  EXPECT_EQ(*numbers.rbegin(), records.size());
  ASSERT_EQ(by_stream.size(), 2u);
  for (const auto& [stream, payloads] : by_stream) {
    const std::string name = payloads.front().substr(0, 3);
    for (int i = 0; i < calls; ++i) EXPECT_EQ(payloads[i], name + std::to_string(i));
  }
}

}  // namespace
