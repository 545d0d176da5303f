#pragma once
// A client of QEMU's machine protocol (QMP) over a Unix socket: commands as JSON, one reply
// each; events that arrive meanwhile are passed over. Monitor commands that QMP lacks go
// through human-monitor-command.

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace linux_console {

class Qmp {
 public:
  Qmp() = default;
  ~Qmp();
  Qmp(const Qmp&) = delete;
  Qmp& operator=(const Qmp&) = delete;

  // Connects (waiting up to `timeout` for the socket), reads the greeting and leaves the
  // negotiation mode. False with a reason when it cannot.
  bool connect(const std::string& socket_path, std::chrono::seconds timeout, std::string& error);

  // The command's "return"; an "error" reply or a lost connection throws std::runtime_error.
  nlohmann::json execute(const std::string& command,
                         const nlohmann::json& arguments = nlohmann::json::object());

  // A human monitor command's output.
  std::string human(const std::string& command_line);

 private:
  nlohmann::json read_message();

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace linux_console
