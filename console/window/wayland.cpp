/*
 * Makes a trial connection to the compositor's socket, closes it at once and turns a failure into
 * one line.
 */
#include "console/window/wayland.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "capture/quoted.h"

namespace console::window {

namespace {

bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

std::optional<std::string> wayland_unreachable() {
  if (is_set("WAYLAND_SOCKET")) return std::nullopt;
  const char* name = std::getenv("WAYLAND_DISPLAY");
  // Unset and empty both fall back to wayland-0, so display.front() below has a character to read.
  const std::string display = name != nullptr && *name != '\0' ? name : "wayland-0";
  std::string path = display;
  if (display.front() != '/') {
    if (!is_set("XDG_RUNTIME_DIR")) return "XDG_RUNTIME_DIR is unset";
    path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + display;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The >= leaves room for the terminating NUL: a 108-byte sun_path takes at most 107 characters.
  if (path.size() >= sizeof address.sun_path) {
    return capture::quoted(path) + ": the name is too long for a socket";
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Failing to make a socket tells nothing about the display, so no reason is returned.
  if (socket < 0) return std::nullopt;
  const bool connected =
      ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(socket);
  if (connected) return std::nullopt;
  return capture::quoted(path) + ": " + std::strerror(error);
}

}  // namespace console::window
