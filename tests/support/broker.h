#pragma once
// A real Mosquitto broker started by a test on a loopback port, and an MQTT
// peer that subscribes and collects what the broker delivers.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/program.h"
#include "support/sandbox.h"

namespace tallox::test {

// A loopback TCP port that is free now.
int freeLoopbackPort();

// Waits until something accepts TCP connections on host:port.
bool waitAccepting(const std::string& host, int port, std::chrono::milliseconds limit);

class Broker {
 public:
  struct Options {
    std::string host = "127.0.0.1";  // the listening address
    int port = 0;                    // 0: a free one
    // user → password; when not empty the broker refuses anonymous clients
    std::map<std::string, std::string> users;
    // runs the broker through this command prefix (such as nsenter into
    // another network namespace); empty: directly
    std::vector<std::string> prefix;
  };
  Broker();
  explicit Broker(Options opt);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Started and accepting connections.
  bool ok() const { return ok_; }
  // The broker's log, for a failure message.
  std::string log() const;
  int port() const { return opt_.port; }
  const std::string& host() const { return opt_.host; }

  // Stops the broker (its retained messages are lost) and starts it again on
  // the same port.
  void stop();
  bool start();

 private:
  Options opt_;
  TempDir dir_;
  std::unique_ptr<Program> proc_;
  bool ok_ = false;
};

// One message as a subscriber receives it.
struct Message {
  std::string topic;
  std::string payload;
  bool retain = false;
};

// An MQTT client that subscribes to topic filters (QoS 0) and reads what
// arrives.
class Subscriber {
 public:
  Subscriber(const std::string& host, int port, const std::vector<std::string>& filters,
             const std::string& clientID = "tallox-test-observer");
  ~Subscriber();
  bool ok() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }

  // Every message that arrives until none came for `quiet` (at most `limit`).
  std::vector<Message> drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(500),
                             std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The first message on `topic` whose payload is `payload` (any payload when
  // empty) within `limit`; the messages before it are dropped.
  std::optional<Message> waitFor(const std::string& topic, const std::string& payload,
                                 std::chrono::milliseconds limit);

 private:
  std::optional<Message> next(std::chrono::milliseconds limit);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string problem_;
};

// The retained messages under a filter as a fresh subscriber sees them:
// topic → payload.
std::map<std::string, std::string> retainedMessages(const std::string& host, int port,
                                                    const std::string& filter);

}  // namespace tallox::test
