// The broker address a user gives: mqtt://user:pass@host:port/prefix or mqtts://... .
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvane::publish {

struct MqttTarget {
  bool tls = false;
  std::string user;      // empty: no login
  std::string password;
  std::string host;
  uint16_t port = 1883;  // 8883 for mqtts:// unless given
  std::string prefix;    // topic prefix, "norvane" unless given

  // host:port, for messages; never shows the password.
  std::string Where() const;
};

inline constexpr std::string_view kDefaultTopicPrefix = "norvane";

// Reads a broker URL. On failure returns nothing and sets `error` to a sentence the user can act
// on, which shows the URL with its password as ****.
std::optional<MqttTarget> ParseMqttUrl(std::string_view url, std::string* error);

// The URL with the password between "user:" and "@" replaced by ****, for any message.
std::string RedactMqttUrl(std::string_view url);

}  // namespace norvane::publish
