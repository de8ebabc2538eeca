#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/instance.h"

namespace halvora::shell::gtk {

// The instance name on Linux: a lock file held with flock(2) names the
// owner, and a Unix-domain stream socket beside it carries the hand-off.
// Both live in the user's runtime folder ($XDG_RUNTIME_DIR, or a private
// folder of the user under /tmp), named from the identifier with "-sim"
// (the lock) and "-siw" (the socket).
//
// One message on a connection: the marker and the length of the text, both
// 32-bit little-endian, then the text. The owner answers with one byte once
// its handler has run, whatever the marker. It serves on the GLib main loop
// of the main thread, and only peers of its own user (SO_PEERCRED).
class GtkInstanceChannel final : public InstanceChannel {
 public:
  GtkInstanceChannel();
  ~GtkInstanceChannel() override;
  GtkInstanceChannel(const GtkInstanceChannel&) = delete;
  GtkInstanceChannel& operator=(const GtkInstanceChannel&) = delete;

  Result<InstanceClaim> Claim(std::string_view identifier,
                              MessageHandler on_message) override;
  Result<void> Send(std::uint32_t marker, std::string_view bytes) override;
  void Release() override;

 private:
  struct Connection;
  void Listen();
  static int OnListen(int fd, unsigned condition, void* self);
  static int OnReadable(int fd, unsigned condition, void* connection);
  // Closes `connection` and forgets it.
  void Drop(Connection* connection);

  MessageHandler on_message_;
  std::string socket_path_;
  int lock_fd_ = -1;  // held while this copy owns the name
  int listen_fd_ = -1;
  unsigned listen_source_ = 0;
  int peer_fd_ = -1;  // a later launch's connection to the running copy
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace halvora::shell::gtk
