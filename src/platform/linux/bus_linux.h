#pragma once
// Small helpers around sd-bus shared by the Linux input probe and the sleep
// watcher: owning pointers and method calls with a time limit.
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace tallox::platform::bus {

struct BusClose {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MsgUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotUnref {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using BusPtr = std::unique_ptr<sd_bus, BusClose>;
using MsgPtr = std::unique_ptr<sd_bus_message, MsgUnref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// Waits until the connection finished its authentication and Hello, at most
// `usec` microseconds (sd-bus itself would wait up to its 90-second default).
inline bool waitReady(sd_bus* b, uint64_t usec) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(usec);
  while (sd_bus_is_ready(b) <= 0) {
    int r = sd_bus_process(b, nullptr);
    if (r < 0) return false;
    if (r > 0) continue;
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (sd_bus_wait(b, static_cast<uint64_t>(left.count())) < 0) return false;
  }
  return true;
}

// Opens a connection (system or session bus) that is ready within `usec`.
inline BusPtr open(bool system, uint64_t usec) {
  sd_bus* raw = nullptr;
  int r = system ? sd_bus_open_system(&raw) : sd_bus_open_user(&raw);
  if (r < 0) return nullptr;
  BusPtr b(raw);
  if (!waitReady(b.get(), usec)) return nullptr;
  return b;
}

// Builds a method call; nullptr on failure.
inline MsgPtr newCall(sd_bus* b, const char* dest, const char* path, const char* iface,
                      const char* member) {
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(b, &m, dest, path, iface, member) < 0) return nullptr;
  return MsgPtr(m);
}

// Sends the call and waits at most `usec` for the reply; nullptr on an error
// reply, a time-out or a broken connection.
inline MsgPtr call(sd_bus* b, const MsgPtr& m, uint64_t usec) {
  if (!m) return nullptr;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call(b, m.get(), usec, &err, &reply);
  sd_bus_error_free(&err);
  if (r < 0) return nullptr;
  return MsgPtr(reply);
}

}  // namespace tallox::platform::bus
