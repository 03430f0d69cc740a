// A fixture for a protocol client (the POP3 or the SMTP client) against the scripted server:
// the client aims at the server on loopback and records its status texts; a test writes the
// scenario, then Connect() starts it and logs the client in, and Done() ends the session and
// checks that the whole scenario was played.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scripted_server.h"

template <class Client>
class ScriptedClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client.Host = "127.0.0.1";
    client.Port = server.Port();
    // A safety net: a client that waits for a line that never comes fails the test.
    client.ReadTimeout = 10000;
    client.OnStatus = [this](const std::string& text) { status.push_back(text); };
  }

  void Connect() {
    server.Start();
    ASSERT_NO_THROW(client.Connect(5000));
    ASSERT_TRUE(client.Connected());
  }

  void Done() {
    if (client.Connected()) client.Disconnect();
    EXPECT_EQ(server.Finish(), "");
  }

  ScriptedServer server;
  Client client;
  std::vector<std::string> status;
};
