// The one-run channel on POSIX: a Unix domain socket in the lock folder, served by a thread.
#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "os/file_locations.h"
#include "os/instance_channel.h"

namespace larkspan {

namespace {

namespace fs = std::filesystem;

// A request's word and line feed must come within this time of the connection; the answer
// within the sender's.
constexpr int REQUEST_WAIT_MS = 1000;
constexpr int ANSWER_WAIT_MS = 2000;
constexpr std::size_t MAX_WORD = 16;
constexpr char ANSWER[] = "ok\n";

#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;  // no SIGPIPE on a write to a closed peer (Linux)
#else
constexpr int SEND_FLAGS = 0;  // macOS: SO_NOSIGPIPE is set on the socket instead
#endif

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

fs::path socket_path(const fs::path& folder, std::string_view key) {
  return folder / ("instance-" + std::string(key) + ".sock");
}

// A descriptor closed at the end of its scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A stream socket that a child process does not inherit and that raises no SIGPIPE.
int new_socket() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return fd;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#if defined(SO_NOSIGPIPE)
  const int no_sigpipe = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &no_sigpipe, sizeof no_sigpipe);
#endif
  return fd;
}

// The socket's address. A path too long for sun_path is reached through a descriptor of its
// folder where the system has /proc/self/fd (Linux), which `folder_fd` then holds; elsewhere
// the address is not made and `why` says so.
bool socket_address(const fs::path& path, sockaddr_un& address, Fd& folder_fd, std::string& why) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) {
#if defined(__linux__)
    folder_fd.reset(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.get() < 0) {
      why = "cannot open " + path_utf8(path.parent_path()) + ": " + errno_text(errno);
      return false;
    }
    text = "/proc/self/fd/" + std::to_string(folder_fd.get()) + "/" + path.filename().string();
#else
    (void)folder_fd;
#endif
    if (text.size() >= sizeof address.sun_path) {
      why = "the path " + path_utf8(path) + " is too long for a socket";
      return false;
    }
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Waits until `fd` is ready for `events` or `timeout_ms` have passed; false then.
bool wait_for(int fd, short events, int timeout_ms) {
  pollfd ready{fd, events, 0};
  int status = 0;
  do {
    status = ::poll(&ready, 1, timeout_ms);
  } while (status < 0 && errno == EINTR);
  return status > 0;
}

// Reads up to a line feed within `timeout_ms`; what came before it, or nullopt.
std::optional<std::string> read_line(int fd, int timeout_ms) {
  std::string line;
  while (line.size() <= MAX_WORD) {
    if (!wait_for(fd, POLLIN, timeout_ms)) return std::nullopt;
    char c = 0;
    const ssize_t got = ::recv(fd, &c, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), SEND_FLAGS);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

struct InstanceChannel::Listener {
  fs::path path;
  sockaddr_un address{};
  Fd folder_fd;  // what a long path is reached through (see socket_address)
  Fd socket;
  // Written to once to end the thread.
  Fd wake_read;
  Fd wake_write;
  Handler handler;
  std::thread thread;

  void serve() {
    for (;;) {
      pollfd ready[2] = {{socket.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (ready[1].revents != 0) return;
      if (ready[0].revents == 0) continue;
      Fd peer(::accept(socket.get(), nullptr, nullptr));
      if (peer.get() < 0) continue;
      ::fcntl(peer.get(), F_SETFD, FD_CLOEXEC);
      const std::optional<std::string> word = read_line(peer.get(), REQUEST_WAIT_MS);
      const std::optional<InstanceRequest> request = word ? parse_instance_request(*word) : std::nullopt;
      if (!request) continue;
      bool taken = false;
      try {
        taken = handler(*request);
      } catch (...) {
      }
      // Not taken: the sender hears no answer.
      if (taken) write_all(peer.get(), ANSWER);
    }
  }
};

InstanceChannel::InstanceChannel() = default;

InstanceChannel::~InstanceChannel() { close(); }

bool InstanceChannel::start_listening(Handler handler, std::string& why) {
  auto listener = std::make_unique<Listener>();
  listener->path = socket_path(folder_, key_);
  listener->handler = std::move(handler);
  if (!socket_address(listener->path, listener->address, listener->folder_fd, why)) return false;
  const char* const file = listener->address.sun_path;
  // The claim is ours: a socket file still there is a crashed run's.
  ::unlink(file);
  listener->socket.reset(new_socket());
  if (listener->socket.get() < 0) {
    why = "cannot make a socket: " + errno_text(errno);
    return false;
  }
  const auto* address = reinterpret_cast<const sockaddr*>(&listener->address);
  if (::bind(listener->socket.get(), address, sizeof listener->address) != 0) {
    why = "cannot make " + path_utf8(listener->path) + ": " + errno_text(errno);
    return false;
  }
  // Only this user may connect; nobody can before listen().
  if (::chmod(file, S_IRUSR | S_IWUSR) != 0 || ::listen(listener->socket.get(), 8) != 0) {
    why = "cannot listen on " + path_utf8(listener->path) + ": " + errno_text(errno);
    ::unlink(file);
    return false;
  }
  int wake[2] = {-1, -1};
  if (::pipe(wake) != 0) {
    why = "cannot make a pipe: " + errno_text(errno);
    ::unlink(file);
    return false;
  }
  listener->wake_read.reset(wake[0]);
  listener->wake_write.reset(wake[1]);
  ::fcntl(wake[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(wake[1], F_SETFD, FD_CLOEXEC);
  listener->thread = std::thread(&Listener::serve, listener.get());
  listener_ = std::move(listener);
  return true;
}

void InstanceChannel::close() {
  if (listener_) {
    const char stop = 1;
    while (::write(listener_->wake_write.get(), &stop, 1) < 0 && errno == EINTR) {
    }
    listener_->thread.join();
    ::unlink(listener_->address.sun_path);
    listener_.reset();
  }
  lock_.release();
}

bool InstanceChannel::send(const fs::path& folder, std::string_view key, InstanceRequest request, std::string& why) {
  sockaddr_un address{};
  Fd folder_fd;
  const fs::path path = socket_path(folder, key);
  if (!socket_address(path, address, folder_fd, why)) return false;
  Fd socket(new_socket());
  if (socket.get() < 0) {
    why = "cannot make a socket: " + errno_text(errno);
    return false;
  }
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    why = "nothing answers at " + path_utf8(path) + ": " + errno_text(errno);
    return false;
  }
  if (!write_all(socket.get(), std::string(instance_request_word(request)) + "\n")) {
    why = "cannot write to " + path_utf8(path) + ": " + errno_text(errno);
    return false;
  }
  if (read_line(socket.get(), ANSWER_WAIT_MS) != "ok") {
    why = "no answer from " + path_utf8(path);
    return false;
  }
  return true;
}

}  // namespace larkspan
#endif
