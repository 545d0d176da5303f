#pragma once
// Whether the Wayland display named by WAYLAND_DISPLAY takes a client, asked without
// libwayland: its socket is where libwayland would look for it (an absolute WAYLAND_DISPLAY,
// else that name in XDG_RUNTIME_DIR), and a compositor accepts connections on it.

#include <optional>
#include <string>

namespace console::window {

// Why the Wayland display cannot be reached ("XDG_RUNTIME_DIR is unset", "'/run/user/1000/
// wayland-0': No such file or directory"), or none when it can, or when WAYLAND_SOCKET hands
// the program a connection already made.
std::optional<std::string> wayland_unreachable();

}  // namespace console::window
