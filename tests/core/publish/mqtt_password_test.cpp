#include "core/publish/mqtt_password.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/common/temp_dir.h"

namespace norvane::publish {
namespace {

using testing::TempDir;

class MqttPasswordTest : public ::testing::Test {
 protected:
  std::optional<std::string> Resolve(const std::string& url, const std::filesystem::path& file = {}) {
    options_ = {};
    options_.mqtt_url = url;
    options_.mqtt_password_file = file;
    return ResolveMqttPassword(options_, [this](const char* name) -> const char* {
      const auto found = environment_.find(name);
      return found == environment_.end() ? nullptr : found->second.c_str();
    });
  }
  TempDir dir_;
  std::map<std::string, std::string> environment_;
  PublishingOptions options_;
};

TEST_F(MqttPasswordTest, TheFileComesFirstThenTheEnvironmentThenTheSystemdCredential) {
  testing::WriteAll(dir_ / "password", "from-file\n");
  std::filesystem::create_directories(dir_ / "credentials");
  testing::WriteAll(dir_ / "credentials" / "mqtt-password", "from-credential\r\n");
  environment_ = {{"NORVANE_MQTT_PASSWORD", "from-environment"}, {"CREDENTIALS_DIRECTORY", (dir_ / "credentials").string()}};
  EXPECT_EQ(Resolve("mqtt://station@broker", dir_ / "password"), std::nullopt);
  EXPECT_EQ(options_.mqtt_password, "from-file");
  EXPECT_EQ(Resolve("mqtt://station@broker"), std::nullopt);
  EXPECT_EQ(options_.mqtt_password, "from-environment");
  environment_.erase("NORVANE_MQTT_PASSWORD");
  EXPECT_EQ(Resolve("mqtt://station@broker"), std::nullopt);
  EXPECT_EQ(options_.mqtt_password, "from-credential");
  // A password in the address is used as it is.
  EXPECT_EQ(Resolve("mqtt://station:in-url@broker"), std::nullopt);
  EXPECT_EQ(options_.mqtt_password, "");
}

TEST_F(MqttPasswordTest, AnUnusablePasswordIsToldWithoutShowingIt) {
  testing::WriteAll(dir_ / "password", "hidden-one\n");
  testing::WriteAll(dir_ / "empty", "\n");
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {Resolve("mqtt://station@broker", dir_ / "missing"), "No such file or directory"},
      {Resolve("mqtt://station@broker", dir_ / "empty"), "is empty"},
      {Resolve("mqtt://broker:1884/house", dir_ / "password"), "mqtt://USER@broker:1884/house"},
      {Resolve("mqtt://station:hidden-two@broker", dir_ / "password"), "given twice"},
      {Resolve("", dir_ / "password"), "needs --mqtt"},
  };
  for (const auto& [problem, why] : cases) {
    ASSERT_TRUE(problem) << why;
    EXPECT_NE(problem->find(why), std::string::npos) << *problem;
    EXPECT_EQ(problem->find("hidden"), std::string::npos) << *problem;
  }
  EXPECT_EQ(Resolve("mqtt://station@broker"), std::nullopt) << "no password anywhere: none is needed";
}

}  // namespace
}  // namespace norvane::publish
