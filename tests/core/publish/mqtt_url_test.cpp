#include "core/publish/mqtt_url.h"

#include <gtest/gtest.h>

namespace norvane::publish {
namespace {

TEST(MqttUrlTest, ReadsLoginHostPortAndPrefix) {
  std::string error;
  const auto full = ParseMqttUrl("mqtt://ha%40home:p%3Ass@broker.lan:1884/house/cellar", &error);
  ASSERT_TRUE(full) << error;
  EXPECT_FALSE(full->tls);
  EXPECT_EQ(full->user, "ha@home");
  EXPECT_EQ(full->password, "p:ss");
  EXPECT_EQ(full->host, "broker.lan");
  EXPECT_EQ(full->port, 1884);
  EXPECT_EQ(full->prefix, "house/cellar");
  EXPECT_EQ(full->Where(), "broker.lan:1884");

  const auto bare = ParseMqttUrl("mqtt://10.0.0.2", &error);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->port, 1883);
  EXPECT_EQ(bare->prefix, "norvane");
  EXPECT_TRUE(bare->user.empty());

  const auto secure = ParseMqttUrl("mqtts://[fd00::2]/lab", &error);
  ASSERT_TRUE(secure) << error;
  EXPECT_TRUE(secure->tls);
  EXPECT_EQ(secure->host, "fd00::2");
  EXPECT_EQ(secure->port, 8883);
}

TEST(MqttUrlTest, RejectsWhatCannotBeABrokerWithAReason) {
  const std::pair<const char*, const char*> bad[] = {
      {"http://broker:1883", "mqtt://"},
      {"broker:1883", "mqtt://"},
      {"mqtt://:1883/x", "no broker host"},
      {"mqtt://broker:0", "port"},
      {"mqtt://broker:70000", "port"},
      {"mqtt://broker:18x3", "port"},
      {"mqtt://broker:", "port"},
      {"mqtt://broker/a/+", "prefix"},
      {"mqtt://broker/a/#", "fragments"},
      {"mqtt://broker/a//b", "prefix"},
      {"mqtt://broker/a/", "prefix"},
      {"mqtt://:secret@broker", "without a user"},
      {"mqtt://us%zzer@broker", "%-escape"},
      {"mqtt://us%4@broker", "%-escape"},
      {"mqtt://broker/x?y=1", "queries"},
      {"mqtt://[fd00::2/x", "IPv6"},
  };
  for (const auto& [url, why] : bad) {
    std::string error;
    EXPECT_FALSE(ParseMqttUrl(url, &error)) << url;
    if (std::string_view(url).find("secret") == std::string_view::npos) {
      EXPECT_NE(error.find(url), std::string::npos) << error;
    }
    EXPECT_NE(error.find(why), std::string::npos) << url << ": " << error;
  }
}

// The password never reaches a message, however it is written, while the rest of the address
// still shows what to mend.
TEST(MqttUrlTest, AnUnusableAddressIsShownWithoutItsPassword) {
  const std::pair<const char*, const char*> bad[] = {
      {"mqtt://:secret@broker", "mqtt://:****@broker"},
      {"mqtt://station:se%40cret@broker:0/x", "mqtt://station:****@broker:0/x"},
      {"mqtts://station:se@c:ret@broker:99999", "mqtts://station:****@broker:99999"},
      {"mqtt://station:sec/ret@broker", "mqtt://station:****@broker"},
  };
  for (const auto& [url, shown] : bad) {
    std::string error;
    EXPECT_FALSE(ParseMqttUrl(url, &error)) << shown;
    EXPECT_NE(error.find(shown), std::string::npos) << error;
    EXPECT_EQ(error.find("ret"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace norvane::publish
