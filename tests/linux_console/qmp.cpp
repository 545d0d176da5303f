/*
 * Talks to QEMU's monitor over a Unix socket, one JSON message a line. Connecting retries until
 * the socket answers, then takes the greeting and sends the capabilities command, which QMP
 * requires before any other. Each command is written whole and then blocks until its reply is
 * read. Bytes read past one message stay in the buffer for the next read, so one connection serves
 * one caller at a time.
 */
#include "linux_console/qmp.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace linux_console {

namespace {

// A reply to any command here comes in well under a second; this allows for a loaded machine.
constexpr int reply_patience_ms = 60'000;

}  // namespace

Qmp::~Qmp() {
  if (fd_ >= 0) ::close(fd_);
}

bool Qmp::connect(const std::string& socket_path, std::chrono::seconds timeout,
                  std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as the array is refused too, as the terminating null must fit.
  if (socket_path.size() >= sizeof address.sun_path) {
    error = "the socket's path is too long: " + socket_path;
    return false;
  }
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Each try takes a fresh socket, since POSIX leaves a socket's state unspecified after a
    // failed connect.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      error = std::string("socket: ") + std::strerror(errno);
      return false;
    }
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    // Kept before close, which may change errno.
    const int cause = errno;
    ::close(fd_);
    fd_ = -1;
    // Checked after a try, so even a zero timeout makes one attempt.
    if (std::chrono::steady_clock::now() > deadline) {
      error = "cannot connect to QEMU's monitor at " + socket_path + ": " + std::strerror(cause);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Reading and executing throw; here that becomes false with a reason. The descriptor stays open
  // for the destructor to close.
  try {
    if (!read_message().contains("QMP")) {
      error = "QEMU's monitor did not greet";
      return false;
    }
    execute("qmp_capabilities");
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

nlohmann::json Qmp::execute(const std::string& command, const nlohmann::json& arguments) {
  nlohmann::json request = {{"execute", command}};
  if (!arguments.empty()) request["arguments"] = arguments;
  const std::string line = request.dump() + "\n";
  // A write may take only part of the line, so the rest is sent from where it stopped.
  for (std::size_t sent = 0; sent < line.size();) {
    const ssize_t n = ::write(fd_, line.data() + sent, line.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("QMP: cannot send " + command);
    sent += static_cast<std::size_t>(n);
  }
  for (;;) {
    const nlohmann::json reply = read_message();
    if (reply.contains("event")) continue;
    if (reply.contains("error")) {
      throw std::runtime_error("QMP " + command + ": " + reply["error"].value("desc", "error"));
    }
    if (reply.contains("return")) return reply["return"];
  }
}

std::string Qmp::human(const std::string& command_line) {
  return execute("human-monitor-command", {{"command-line", command_line}}).get<std::string>();
}

nlohmann::json Qmp::read_message() {
  for (;;) {
    // Looked at before polling: one read can bring several messages, and waiting for new bytes
    // while a whole line is buffered could time out.
    if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
      const std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return nlohmann::json::parse(line);
    }
    pollfd readable{fd_, POLLIN, 0};
    // The patience starts anew with each wait, so it bounds the silence and not the whole message.
    const int ready = ::poll(&readable, 1, reply_patience_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) throw std::runtime_error("QMP: no reply from QEMU");
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("QMP: QEMU closed its monitor");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace linux_console
