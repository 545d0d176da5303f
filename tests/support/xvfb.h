#pragma once
// A virtual X display of the test's own, and a client that looks at and drives a window on it
// as a user would: screenshots, key presses through XTest, and the close request a window
// manager sends. No X types leak out of here.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/run_program.h"  // find_on_path

namespace testing_support {

// Xvfb on a display number it picks itself (so tests may run side by side).
class Xvfb {
 public:
  // True when the Xvfb program can be found on PATH.
  static bool installed();

  Xvfb(int width = 1366, int height = 768);  // throws std::runtime_error if it will not start
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }  // ":N"

  // Stops the server (SIGSTOP), as a server that no longer answers: every client's next round
  // trip waits for good. It goes on when resumed, and before it is ended.
  void pause();
  void resume();

 private:
  pid_t pid_ = -1;
  bool paused_ = false;
  std::string display_;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row after row
};

struct WindowSize {
  int width = 0;
  int height = 0;
};

class XClient {
 public:
  explicit XClient(const std::string& display);  // throws std::runtime_error
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // A mapped top-level window with this title.
  std::optional<unsigned long> find_window(const std::string& title);

  WindowSize size(unsigned long window);
  // Whether the window is mapped and shown (a window is made hidden and shown when ready).
  bool viewable(unsigned long window);
  // The window's contents as the X server holds them; empty if it cannot be read.
  Image screenshot(unsigned long window);
  void resize(unsigned long window, int width, int height);

  // Gives the window the keyboard focus, presses the keys (X keysym names such as
  // "Control_L", "c", "F11") in order, then releases them in reverse.
  void press(unsigned long window, const std::vector<std::string>& keys);
  // Presses the keys as press() does, into whatever has the keyboard focus now: until a
  // client changes the X focus, the window under the pointer.
  void press_keys(const std::vector<std::string>& keys);
  // Takes the keyboard focus from every window, then gives it to this one: a client that
  // missed the last change of focus sees a whole new one.
  void refocus(unsigned long window);
  // Presses and releases the first pointer button at a point of the window, then puts the
  // pointer back where it was.
  void click(unsigned long window, int x, int y);

  // Moves the pointer to the screen's bottom-right corner, out of the way of screenshots.
  void park_pointer();
  // Moves it into a window's bottom-right corner: a compositor in that window draws a pointer
  // of its own where the pointer last was in it, in the middle of its screen at first.
  void park_pointer(unsigned long window);

  // From now on notes every top-level window mapped (as a window manager would), for
  // next_mapped().
  void watch_maps();
  // The next top-level window mapped since watch_maps() or the last call, as soon as it is
  // mapped; none within `timeout`.
  std::optional<unsigned long> next_mapped(std::chrono::milliseconds timeout);

  // From now on takes the top-level windows' requests to be mapped, as a window manager does:
  // a window asked to be mapped stays unmapped until this client maps it. Also notes every
  // top-level window made, for next_created(), and asked to be mapped, for next_map_request().
  void manage_maps();
  // A top-level window as it was made.
  struct Created {
    unsigned long window = 0;
    int width = 0;
    int height = 0;
  };
  // The next top-level window made since manage_maps() or the last call, as soon as it is made;
  // none within `timeout`. Other events are passed over.
  std::optional<Created> next_created(std::chrono::milliseconds timeout);
  // The next top-level window asked to be mapped since manage_maps() or the last call; none
  // within `timeout`. Other events are passed over.
  std::optional<unsigned long> next_map_request(std::chrono::milliseconds timeout);
  // Maps a window, as a window manager does once it has taken the window's request.
  void map(unsigned long window);

  // Asks the window to close, as a window manager does for its close button.
  void request_close(unsigned long window);
  // Unmaps the window, as a window manager withdraws one: it is no longer shown.
  void unmap(unsigned long window);
  // Destroys the window, as another program may (xdotool windowclose): no request, the window
  // is simply gone.
  void destroy(unsigned long window);

 private:
  // Waits for the next event of this X type about a top-level window and stores it in `event`
  // (an XEvent); false if none came within `timeout`. Other events are passed over.
  bool next_top_level_event(int type, std::chrono::milliseconds timeout, void* event);

  void* display_ = nullptr;  // Display*
};

// A program started with its own environment, standard input /dev/null and standard error
// kept, in a process group of its own; the group is killed when the object goes.
class Child {
 public:
  // `environment` changes: a name with a value sets it, with std::nullopt removes it.
  Child(const std::vector<std::string>& argv,
        const std::map<std::string, std::optional<std::string>>& environment);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status (128 + signal if a signal ended it), once it has ended within `timeout`.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  bool running();
  std::string error_output() const;
  void signal(int signal_number) const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string error_path_;
};

}  // namespace testing_support
