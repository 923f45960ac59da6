#include <gtest/gtest.h>

#include "netbuf/netbuf.h"
#include "vopa-rpt/vopa-conn-qortesna/safe_channel_fixture.h"

namespace {

using namespace sc_test;

class InitSent : public SafeChannelFixture {};

// Both ends of the current exchange write their "init": the client to open
// each framed channel, the desk in answer.
TEST_F(InitSent, BothEndsOfTheHandshakeHaveSentIt) {
  end desk, client;
  desk = make(switchboard::desk);
  EXPECT_FALSE(desk.channel->init_sent());
  first_contact(desk, client);
  EXPECT_TRUE(desk.channel->init_sent());
  EXPECT_TRUE(client.channel->init_sent());
}

// A client of the older form sends data without any control message: the
// desk talks to it without ever writing an "init".
TEST_F(InitSent, DeskNeverSendsItToAPeerWithoutControlMessages) {
  end desk = make(switchboard::desk);
  played_peer client(board.next_for(switchboard::desk), switchboard::client);
  start(desk, "version d");
  client.send(-1, vopa::netbuf::from_string("version c"));
  ASSERT_TRUE(client.wait_data(1));
  EXPECT_EQ(client.data()[0].second, "version d");
  ASSERT_TRUE(desk.owner->wait_payloads(1));
  EXPECT_FALSE(desk.channel->init_sent());
}

}  // namespace
