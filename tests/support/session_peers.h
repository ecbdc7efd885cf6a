#pragma once
// Peers of the program on a test's session bus, over GDBus: a StatusNotifier
// watcher and host that reads the tray item and its menu as a desktop's panel
// does (properties, com.canonical.dbusmenu), and a notification server that
// records what it is asked to show and can take a notification's action.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tallox::test {

// One line of a dbusmenu menu as a host reads it.
struct HostMenuEntry {
  int id = 0;
  bool separator = false;
  std::string label;
  bool enabled = true;
  bool checkmark = false;  // the line can be checked
  bool checked = false;
};

class StatusNotifierHost {
 public:
  // Owns org.kde.StatusNotifierWatcher on the bus and answers as a watcher
  // with a host registered.
  explicit StatusNotifierHost(const std::string& busAddress);
  ~StatusNotifierHost();

  bool ok() const;
  // Waits until an item has registered; false on time-out.
  bool waitItem(int ms);
  // Waits until the registered item left the bus.
  bool waitItemGone(int ms);
  // A text property of the item (Title, IconName, Status, Menu); "" when
  // unreadable.
  std::string property(const std::string& name);
  // The menu's first level, read as a panel reads it before showing it
  // (AboutToShow, then GetLayout).
  std::vector<HostMenuEntry> menu();
  // Chooses a line of the menu.
  bool click(int id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct ShownNotification {
  uint32_t id = 0;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;  // key, label, key, label …
};

class NotificationServer {
 public:
  explicit NotificationServer(const std::string& busAddress);
  ~NotificationServer();

  bool ok() const;
  std::vector<ShownNotification> shown();
  // The user takes the action `key` of the notification.
  void invoke(uint32_t id, const std::string& key);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallox::test
