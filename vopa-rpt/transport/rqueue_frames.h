#pragma once

#include "netbuf/netbuf.h"

namespace vopa {

// The frames of a reconnect-queue stream. Each direction is a sequence of
// frames, each opened by an unsigned LEB128 header:
//
//   data packet      varint(N + 1), then the N payload bytes (N >= 0)
//   control packet   00, varint(M), then the M-byte control body
//
// A control body is a vopa_packet whose type (an int) is pushed last:
//   0  acknowledgement:          [u64 received count][int 0]
//   1  acknowledgement request:  [int 1]
//   other types are read and have no effect.
//
//   acknowledgement of 5   00 03 05 01 00
//   acknowledgement req.   00 02 01 01
//   data 'abc'             04 61 62 63
//   empty data             01

// The largest payload of a received data frame and the largest received
// control body; a header that announces more ends the stream.
constexpr int rq_max_data_frame = 64 * 1024 * 1024;
constexpr int rq_max_control_body = 256;

// Control packet types.
constexpr int rq_control_ack = 0;
constexpr int rq_control_ack_request = 1;

// Prepends the data header to a payload, in place.
void rq_frame_data(netbuf& payload);
// A whole acknowledgement frame for count received data packets.
netbuf rq_ack_frame(unsigned long long count);
// A whole acknowledgement request frame.
netbuf rq_ack_request_frame();

// One frame cut from received bytes.
struct rq_frame {
  bool control = false;
  // The payload of a data packet or the body of a control packet; shares the
  // received chunks.
  netbuf body;
};

// Cuts whole frames from bytes as they arrive, however they were split.
class rq_frame_reader {
 public:
  // Moves the chunks of data to the end of the unparsed bytes.
  void append(netbuf& data);

  // Cuts the next whole frame from the front. False while the bytes end
  // inside a frame; what there is stays for the next call. Throws
  // vopa::exception:
  // - "vint_read_front" for a header that does not end within ten bytes
  //   (the bytes stay);
  // - the function exception "rq_frame" for a data frame over
  //   rq_max_data_frame or a control body over rq_max_control_body, at its
  //   header, before its bytes are waited for.
  bool next(rq_frame& frame);

  // Forgets the unparsed bytes, a frame cut off included; the next byte
  // opens a frame.
  void reset();

  // Bytes not yet cut into whole frames.
  netbuf input;
  // 0: the next header opens a frame; 1: the next header is the length of a
  // control body.
  int parse_state = 0;
};

}  // namespace vopa
