#include "shell/gtk/gtk_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace halvora::shell::gtk {
namespace {

// An obvious-fault guard: a hand-off is a working directory and a command
// line, far below this; a larger announced length is not read.
constexpr std::uint32_t kMaxMessageBytes = 1 << 20;
// How long a launch that lost the lock keeps trying to reach the owner. A
// copy that has just taken the lock binds its socket right after; during
// that moment the owner exists but cannot be reached yet.
constexpr auto kConnectPatience = std::chrono::seconds(5);
constexpr auto kConnectRetry = std::chrono::milliseconds(20);
constexpr std::uint8_t kAck = 1;

// Owned by this user and writable by nobody else: a place where no other
// user can plant or replace our lock and socket.
bool IsPrivateFolder(const struct stat& st, mode_t forbidden) {
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & forbidden) == 0;
}

Result<std::string> RuntimeFolder(std::string_view identifier) {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR");
      xdg != nullptr && xdg[0] == '/') {
    struct stat st {};
    if (stat(xdg, &st) == 0 && IsPrivateFolder(st, S_IWGRP | S_IWOTH))
      return std::string(xdg);
  }
  // No usable runtime folder: a folder of our own under /tmp, which must
  // not be a link or someone else's.
  std::string folder = fmt::format("/tmp/{}-{}", identifier, getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail(
        Error::FromErrno(fmt::format("cannot create {}", folder), errno));
  }
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) {
    return Fail(
        Error::FromErrno(fmt::format("cannot inspect {}", folder), errno));
  }
  if (!IsPrivateFolder(st, S_IRWXG | S_IRWXO)) {
    return Fail(fmt::format("{} is not a private folder of this user", folder));
  }
  return folder;
}

Result<sockaddr_un> SocketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return Fail(fmt::format("socket path too long: {}", path));
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool PeerIsThisUser(int fd) {
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
         credentials.uid == getuid();
}

// A connected socket to the running copy, or -1 when nobody listens there.
int Connect(const sockaddr_un& address) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address),
              sizeof address) != 0 ||
      !PeerIsThisUser(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

void PutU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t GetU32(const char* in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i]))
             << (8 * i);
  }
  return value;
}

}  // namespace

struct GtkInstanceChannel::Connection {
  GtkInstanceChannel* owner = nullptr;
  int fd = -1;
  guint source = 0;
  std::string buffer;
};

GtkInstanceChannel::GtkInstanceChannel() = default;

GtkInstanceChannel::~GtkInstanceChannel() {
  Release();
  if (peer_fd_ >= 0) close(peer_fd_);
}

Result<InstanceClaim> GtkInstanceChannel::Claim(std::string_view identifier,
                                                MessageHandler on_message) {
  auto folder = RuntimeFolder(identifier);
  if (!folder) return Fail(std::move(folder.error()));
  const std::string lock_path = fmt::format("{}/{}-sim", *folder, identifier);
  socket_path_ = fmt::format("{}/{}-siw", *folder, identifier);
  auto address = SocketAddress(socket_path_);
  if (!address) return Fail(std::move(address.error()));

  const int lock_fd =
      open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    return Fail(
        Error::FromErrno(fmt::format("cannot open {}", lock_path), errno));
  }
  // The lock decides who is first; the socket only carries messages. A
  // launch that loses the lock retries for a moment, because the winner
  // binds its socket just after taking the lock, and because the owner may
  // be on its way out (then this launch gets the lock on a later round).
  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  while (true) {
    if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      lock_fd_ = lock_fd;
      on_message_ = std::move(on_message);
      Listen();
      return InstanceClaim::kFirst;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const int errnum = errno;
      close(lock_fd);
      return Fail(
          Error::FromErrno(fmt::format("cannot lock {}", lock_path), errnum));
    }
    if (const int fd = Connect(*address); fd >= 0) {
      close(lock_fd);
      peer_fd_ = fd;
      return InstanceClaim::kRunningCopyFound;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      close(lock_fd);
      return InstanceClaim::kUnreachable;
    }
    std::this_thread::sleep_for(kConnectRetry);
  }
}

void GtkInstanceChannel::Listen() {
  // Holding the lock, any socket file left here belongs to a copy that is
  // gone: replace it.
  unlink(socket_path_.c_str());
  auto address = SocketAddress(socket_path_);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (!address || fd < 0) {
    if (fd >= 0) close(fd);
    return;
  }
  // The folder is private already; the socket is made private as well.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) !=
          0 ||
      chmod(socket_path_.c_str(), 0600) != 0 || listen(fd, SOMAXCONN) != 0) {
    // This copy stays the first one; later launches cannot reach it and
    // run on their own.
    close(fd);
    unlink(socket_path_.c_str());
    return;
  }
  listen_fd_ = fd;
  listen_source_ = g_unix_fd_add(
      fd, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&OnListen), this);
}

int GtkInstanceChannel::OnListen(int fd, unsigned /*condition*/, void* self) {
  auto* channel = static_cast<GtkInstanceChannel*>(self);
  while (true) {
    const int client =
        accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // EAGAIN: all taken; anything else: try again next time
    }
    // Only this user's own launches may hand over a command line.
    if (!PeerIsThisUser(client)) {
      close(client);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->owner = channel;
    connection->fd = client;
    connection->source = g_unix_fd_add(
        client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        reinterpret_cast<GUnixFDSourceFunc>(&OnReadable), connection.get());
    channel->connections_.push_back(std::move(connection));
  }
  return G_SOURCE_CONTINUE;
}

int GtkInstanceChannel::OnReadable(int fd, unsigned /*condition*/, void* data) {
  auto* connection = static_cast<Connection*>(data);
  GtkInstanceChannel* channel = connection->owner;
  std::array<char, 16384> chunk;
  bool closed = false;
  while (true) {
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n > 0) {
      connection->buffer.append(chunk.data(), static_cast<std::size_t>(n));
      if (connection->buffer.size() > 8 + std::size_t{kMaxMessageBytes}) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  const std::string& buffer = connection->buffer;
  if (buffer.size() >= 8) {
    const std::uint32_t marker = GetU32(buffer.data());
    const std::uint32_t length = GetU32(buffer.data() + 4);
    if (length > kMaxMessageBytes) {
      connection->source = 0;
      channel->Drop(connection);
      return G_SOURCE_REMOVE;
    }
    if (buffer.size() >= 8 + std::size_t{length}) {
      // Forget the connection before the handler runs: it may show a
      // window, and nothing it does should find this record half-used.
      auto owned = std::find_if(
          channel->connections_.begin(), channel->connections_.end(),
          [&](const auto& c) { return c.get() == connection; });
      std::unique_ptr<Connection> keep = std::move(*owned);
      channel->connections_.erase(owned);
      if (channel->on_message_) {
        channel->on_message_(marker,
                             std::string_view(buffer).substr(8, length));
      }
      // The sender waits for this byte; if it has gone, there is no one to
      // tell.
      (void)send(fd, &kAck, 1, MSG_NOSIGNAL);
      close(fd);
      return G_SOURCE_REMOVE;
    }
  }
  if (closed) {
    connection->source = 0;
    channel->Drop(connection);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void GtkInstanceChannel::Drop(Connection* connection) {
  if (connection->source != 0) g_source_remove(connection->source);
  close(connection->fd);
  std::erase_if(connections_,
                [&](const auto& c) { return c.get() == connection; });
}

Result<void> GtkInstanceChannel::Send(std::uint32_t marker,
                                      std::string_view bytes) {
  if (peer_fd_ < 0) return Fail("no running copy to send to");
  if (bytes.size() > kMaxMessageBytes)
    return Fail("the hand-off message is too long");
  std::string message;
  PutU32(message, marker);
  PutU32(message, static_cast<std::uint32_t>(bytes.size()));
  message.append(bytes);
  std::size_t sent = 0;
  while (sent < message.size()) {
    const ssize_t n = send(peer_fd_, message.data() + sent,
                           message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return Fail(Error::FromErrno("cannot send the hand-off", errno));
    sent += static_cast<std::size_t>(n);
  }
  // No time limit: the running copy answers once its main thread has
  // handled the message.
  std::uint8_t ack = 0;
  while (true) {
    const ssize_t n = read(peer_fd_, &ack, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n == 1) break;
    if (n == 0) return Fail("the running copy closed the connection");
    return Fail(Error::FromErrno("cannot read the hand-off answer", errno));
  }
  close(peer_fd_);
  peer_fd_ = -1;
  return {};
}

void GtkInstanceChannel::Release() {
  while (!connections_.empty()) Drop(connections_.back().get());
  if (listen_source_ != 0) g_source_remove(listen_source_);
  listen_source_ = 0;
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
  if (lock_fd_ >= 0) {
    // The socket goes first, while the lock still says it is ours.
    unlink(socket_path_.c_str());
    close(lock_fd_);
    lock_fd_ = -1;
  }
  on_message_ = nullptr;
}

}  // namespace halvora::shell::gtk
