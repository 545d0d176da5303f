/*
 * Starts a private X server, connects an Xlib client to it and runs the programs whose windows
 * that client inspects and drives. The server reports its display number through a pipe, and that
 * name is what the client and the programs need to connect. Requests that change something are
 * followed by a sync, so the server has handled them when the call returns, though the window's
 * own program may not have reacted yet. Window events must be selected before the program that
 * causes them starts, and are then taken from one shared queue. Server and programs are ended and
 * reaped by their destructors.
 */
#include "support/xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/run_program.h"

extern char** environ;

namespace testing_support {

namespace {

Display* as_display(void* display) {
  return static_cast<Display*>(display);
}

// A BadMatch from a screenshot of a window that is being resized must not end the test.
int note_x_error(Display*, XErrorEvent*) {
  return 0;
}

// A normal exit keeps its code; death by signal 9 becomes 137, as a shell reports it.
int wait_status_to_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

bool Xvfb::installed() {
  return find_on_path("Xvfb").has_value();
}

Xvfb::Xvfb(int width, int height) {
  const auto program = find_on_path("Xvfb");
  if (!program) throw std::runtime_error("Xvfb is not installed");
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");

  // Xvfb writes the display number it chose to descriptor 3 once it accepts clients.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy to descriptor 3 comes first, so it is made even if the pipe's write end has a number
  // that the next three actions reopen.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args = {*program, "-displayfd", "3",   "-screen", "0",
                                   screen,   "-nolisten",  "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start Xvfb");
  }

  std::string number;
  pollfd ready{pipe_fds[0], POLLIN, 0};
  // The number may come in pieces, so reading goes on to the newline. The parent has closed its
  // own write end, so a server that exits early gives end of file here instead of a full wait. The
  // 20 seconds apply to each poll.
  while (number.find('\n') == std::string::npos && ::poll(&ready, 1, 20'000) > 0) {
    char buffer[16];
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  // Digits without a newline may be cut short, so they count as no answer. The server is killed
  // and reaped here because the destructor does not run for an object whose constructor throws.
  if (number.empty() || number.find('\n') == std::string::npos) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not say which display it took");
  }
  display_ = ":" + number.substr(0, number.find('\n'));
}

void Xvfb::pause() {
  ::kill(pid_, SIGSTOP);
  // Remembered for the destructor, which has to wake a stopped server before ending it.
  paused_ = true;
}

void Xvfb::resume() {
  ::kill(pid_, SIGCONT);
  paused_ = false;
}

Xvfb::~Xvfb() {
  // A stopped process does not act on SIGTERM until it is continued, so without this the wait
  // below would never return.
  if (paused_) resume();
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

XClient::XClient(const std::string& display) {
  // The handler holds for the whole process. Xlib's default one prints the error and exits; with
  // this one a failed request shows only in what the call returns, such as a null image or a zero
  // status.
  XSetErrorHandler(note_x_error);
  display_ = XOpenDisplay(display.c_str());
  if (display_ == nullptr) throw std::runtime_error("cannot connect to X display " + display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // press_keys() and click() depend on XTest, so its absence is reported here and not at the first
  // key.
  if (!XTestQueryExtension(as_display(display_), &event_base, &error_base, &major, &minor)) {
    throw std::runtime_error("the X server has no XTest extension");
  }
}

XClient::~XClient() {
  XCloseDisplay(as_display(display_));
}

namespace {

// The window's title: _NET_WM_NAME (UTF-8), which some programs set alone, else WM_NAME.
std::optional<std::string> window_title(Display* display, Window window) {
  std::optional<std::string> title;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  // A missing property also returns Success, but with format 0, so the format is tested too. The
  // length of 1024 counts 32-bit units, which allows titles of up to 4096 bytes.
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024,
                         False, XInternAtom(display, "UTF8_STRING", False), &type, &format, &count,
                         &left, &data) == Success &&
      data != nullptr && format == 8) {
    title = std::string(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  char* name = nullptr;
  if (!title && XFetchName(display, window, &name) != 0 && name != nullptr) title = name;
  if (name != nullptr) XFree(name);
  return title;
}

}  // namespace

// Looks only at direct children of the root window, so a window that a window manager has put
// inside a frame is not found. The X server lists children from the bottom of the stack up, so of
// two windows with the same title the lower one is returned.
std::optional<unsigned long> XClient::find_window(const std::string& title) {
  Display* display = as_display(display_);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::optional<unsigned long> found;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
    return found;
  }
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes{};
    // A window without a title gives an empty optional, which equals no string, not even an empty
    // one. A window that vanishes during the search fails the attribute call and is passed over.
    if (window_title(display, children[i]) == title &&
        XGetWindowAttributes(display, children[i], &attributes) != 0 &&
        attributes.map_state == IsViewable) {
      found = children[i];
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

WindowSize XClient::size(unsigned long window) {
  XWindowAttributes attributes{};
  // A window that cannot be queried reads as 0 by 0.
  if (XGetWindowAttributes(as_display(display_), window, &attributes) == 0) return {};
  return {attributes.width, attributes.height};
}

bool XClient::viewable(unsigned long window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(as_display(display_), window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

Image XClient::screenshot(unsigned long window) {
  Display* display = as_display(display_);
  const WindowSize window_size = size(window);
  Image image;
  // The size was asked for in an earlier round trip. If the window has shrunk since, the server
  // refuses the request, and the caller gets an image of 0 by 0 with no pixels.
  XImage* shot = XGetImage(display, window, 0, 0, static_cast<unsigned>(window_size.width),
                           static_cast<unsigned>(window_size.height), AllPlanes, ZPixmap);
  if (shot == nullptr) return image;
  image.width = shot->width;
  image.height = shot->height;
  image.pixels.reserve(static_cast<std::size_t>(image.width) *
                       static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const unsigned long pixel = XGetPixel(shot, x, y);
      // Shifts mask and value together until the mask's lowest set bit is at bit 0. For pixel
      // 0x12AB34 and red mask 0xFF0000, 0x120000 moves down sixteen places to 0x12. The test for a
      // zero mask keeps the loop from running for ever.
      const auto channel = [pixel](unsigned long mask) {
        unsigned long value = pixel & mask;
        while (mask != 0 && (mask & 1) == 0) {
          mask >>= 1;
          value >>= 1;
        }
        return static_cast<std::uint32_t>(value & 0xFF);
      };
      image.pixels.push_back(channel(shot->red_mask) << 16 | channel(shot->green_mask) << 8 |
                             channel(shot->blue_mask));
    }
  }
  XDestroyImage(shot);
  return image;
}

void XClient::resize(unsigned long window, int width, int height) {
  XResizeWindow(as_display(display_), window, static_cast<unsigned>(width),
                static_cast<unsigned>(height));
  // The server has the new size after this, but the program may still have to redraw; a screenshot
  // taken at once can show old contents.
  XSync(as_display(display_), False);
}

void XClient::press(unsigned long window, const std::vector<std::string>& keys) {
  Display* display = as_display(display_);
  // The window must be viewable, or the server refuses the focus change. The sync puts the new
  // focus in force before the first key.
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  press_keys(keys);
}

void XClient::press_keys(const std::vector<std::string>& keys) {
  Display* display = as_display(display_);
  std::vector<unsigned> codes;
  // All names are resolved before any key goes down, so an unknown one throws without leaving keys
  // pressed. A keysym is reduced to its physical key: on a usual layout "A" and "a" are the same
  // key, and a capital needs "Shift_L" ahead of it.
  for (const auto& key : keys) {
    const KeySym symbol = XStringToKeysym(key.c_str());
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    if (code == 0) throw std::runtime_error("no key for keysym " + key);
    codes.push_back(code);
  }
  for (const unsigned code : codes) {
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Released last to first, so a modifier outlasts the key it modifies: Control_L, c goes down in
  // that order, then c comes up before Control_L.
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
    XTestFakeKeyEvent(display, *code, False, CurrentTime);
    XSync(display, False);
  }
}

void XClient::refocus(unsigned long window) {
  Display* display = as_display(display_);
  // With the focus on None the server discards key events, so no keys should be sent until the
  // second change. The two pauses give clients time to notice the loss and then the gain, and make
  // the call take at least 400 ms.
  XSetInputFocus(display, None, RevertToNone, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

void XClient::click(unsigned long window, int x, int y) {
  Display* display = as_display(display_);
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
  unsigned mask = 0;
  // This is false when the pointer is on another screen; the position is then not restored.
  const bool on_screen = XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x,
                                       &root_y, &window_x, &window_y, &mask) != 0;
  // The coordinates are relative to the window, but the button press goes to whatever is on top at
  // that point, so the window must not be covered there.
  XWarpPointer(display, None, window, 0, 0, 0, 0, x, y);
  XSync(display, False);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  if (on_screen) {
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, root_x, root_y);
    XSync(display, False);
  }
}

void XClient::park_pointer() {
  Display* display = as_display(display_);
  const int screen = DefaultScreen(display);
  // Coordinates start at 0, so on a 1366 by 768 screen the corner is 1365, 767.
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0,
               DisplayWidth(display, screen) - 1, DisplayHeight(display, screen) - 1);
  XSync(display, False);
}

void XClient::park_pointer(unsigned long window) {
  Display* display = as_display(display_);
  const WindowSize window_size = size(window);
  XWarpPointer(display, None, window, 0, 0, 0, 0, window_size.width - 1, window_size.height - 1);
  XSync(display, False);
}

void XClient::watch_maps() {
  Display* display = as_display(display_);
  // XSelectInput replaces this client's whole event mask on the root window, so calling this after
  // manage_maps() gives up the redirection of map requests. The sync makes the selection take
  // effect before the caller starts a program.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
}

// All three public waits share this loop and one queue. Whatever is not wanted is thrown away, so
// waiting for a map also loses any creation queued before it; callers must wait for events in the
// order they happen. `event` must point to an XEvent, and its contents mean something only when
// the result is true.
bool XClient::next_top_level_event(int type, std::chrono::milliseconds timeout, void* event) {
  Display* display = as_display(display_);
  const Window root = DefaultRootWindow(display);
  XEvent& got = *static_cast<XEvent*>(event);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The queue is emptied before any waiting, because Xlib may already have read events off the
    // connection, and poll() would not report those. It also means that a timeout of 0 still finds
    // events that have arrived.
    while (XPending(display) > 0) {
      XNextEvent(display, &got);
      if (got.type != type) continue;
      // The same event types can concern nested windows; only those reported for the root window,
      // or with it as parent, are top-level.
      if ((type == MapNotify && got.xmap.event == root) ||
          (type == CreateNotify && got.xcreatewindow.parent == root) ||
          (type == MapRequest && got.xmaprequest.parent == root)) {
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Each wait is capped at 100 ms, after which the queue is looked at again: with 250 ms left
    // and nothing arriving, the waits are 100, 100 and about 50.
    pollfd readable{ConnectionNumber(display), POLLIN, 0};
    ::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
  }
}

std::optional<unsigned long> XClient::next_mapped(std::chrono::milliseconds timeout) {
  XEvent event;
  if (!next_top_level_event(MapNotify, timeout, &event)) return std::nullopt;
  return event.xmap.window;
}

void XClient::manage_maps() {
  Display* display = as_display(display_);
  // Only one client at a time may redirect the root window's children, so no window manager may be
  // running on this display. Override-redirect windows, such as menus, are still mapped without a
  // request.
  XSelectInput(display, DefaultRootWindow(display),
               SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(display, False);
}

std::optional<XClient::Created> XClient::next_created(std::chrono::milliseconds timeout) {
  XEvent event;
  if (!next_top_level_event(CreateNotify, timeout, &event)) return std::nullopt;
  // The size is the one given at creation; the program may change it before the window is shown.
  return Created{event.xcreatewindow.window, event.xcreatewindow.width, event.xcreatewindow.height};
}

std::optional<unsigned long> XClient::next_map_request(std::chrono::milliseconds timeout) {
  XEvent event;
  if (!next_top_level_event(MapRequest, timeout, &event)) return std::nullopt;
  return event.xmaprequest.window;
}

void XClient::map(unsigned long window) {
  Display* display = as_display(display_);
  // Redirection does not apply to the client that selected it, so this maps the window directly
  // instead of raising another request.
  XMapWindow(display, window);
  XSync(display, False);
}

void XClient::request_close(unsigned long window) {
  Display* display = as_display(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // An empty event mask sends the message to the client that created the window. It is only a
  // request: the window stays until that program acts on it.
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

void XClient::unmap(unsigned long window) {
  Display* display = as_display(display_);
  XUnmapWindow(display, window);
  XSync(display, False);
}

void XClient::destroy(unsigned long window) {
  Display* display = as_display(display_);
  XDestroyWindow(display, window);
  XSync(display, False);
}

Child::Child(const std::vector<std::string>& argv,
             const std::map<std::string, std::optional<std::string>>& environment) {
  // Process id and serial together keep the error files apart, both among children of one test and
  // among tests running side by side.
  static int serial = 0;
  error_path_ = (std::filesystem::temp_directory_path() /
                 ("osmer-child-" + std::to_string(::getpid()) + "-" + std::to_string(++serial)))
                    .string();
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    // Every name listed in `environment` is left out here, and those with a value are added below,
    // so a changed variable does not appear twice.
    if (environment.find(name) == environment.end()) variables.push_back(variable);
  }
  for (const auto& [name, value] : environment) {
    if (value) variables.push_back(name + "=" + *value);
  }
  // The pointers refer to the strings' own storage, so both string lists must be complete before
  // this and live until the spawn.
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> args_p;
  for (auto& arg : args) args_p.push_back(arg.data());
  args_p.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, error_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // A process group of its own, so that whatever it starts (a D-Bus session, a compositor,
  // a terminal's server) ends with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid, which is what lets the destructor
  // reach the whole group through -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  const int spawned =
      ::posix_spawn(&pid_, args_p[0], &actions, &attributes, args_p.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv.front());
}

Child::~Child() {
  // This also reaps a child that has just ended. The group is killed in either case, since members
  // can outlive its leader.
  const bool was_running = running();
  ::kill(-pid_, SIGKILL);  // the group: what it started may outlive it
  if (was_running) wait_for(std::chrono::seconds(5));
  // The overload with an error code does not throw when the file cannot be removed, as a
  // destructor must not.
  std::error_code ignored;
  std::filesystem::remove(error_path_, ignored);
}

std::optional<int> Child::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A child can be reaped only once, so its status is kept and later calls return it at once. The
  // deadline is tested after waitpid(), so a timeout of 0 still checks once, which running()
  // relies on.
  while (!status_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = wait_status_to_code(status);
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return status_;
}

bool Child::running() {
  return !wait_for(std::chrono::milliseconds(0)).has_value();
}

// Reaches the child alone, not the rest of its group as the destructor does.
void Child::signal(int signal_number) const {
  ::kill(pid_, signal_number);
}

std::string Child::error_output() const {
  return read_file(error_path_);
}

}  // namespace testing_support
