// Start-up time and idle memory of the program beside a bare WebKitGTK window showing the same
// page. "Shown" is the X11 map state of the window with the given title; each start gets its own
// HOME, XDG folders and session bus. Needs DISPLAY. Runs the two in interleaved pairs (seven
// unless the first argument says otherwise) and prints the medians and the pairs' ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPairs = 7;

// Windows come and go while the tree is walked; a vanished one is simply not the one we want.
int ignore_x_errors(Display*, XErrorEvent*) {
  return 0;
}

std::string window_name(Display* display, Window window) {
  Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    name.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) {
    XFree(data);
  }
  return name;
}

bool viewable_window_titled(Display* display, Window parent, const std::string& title) {
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) {
    return false;
  }
  bool found = false;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
        attributes.map_state == IsViewable && window_name(display, children[i]) == title) {
      found = true;
    } else {
      found = viewable_window_titled(display, children[i], title);
    }
  }
  if (children != nullptr) {
    XFree(children);
  }
  return found;
}

// Resident memory of `pid` and of all its descendants (the web and network processes), in KiB.
std::pair<long, long> rss_kib(pid_t pid) {
  std::map<pid_t, pid_t> parent_of;
  std::map<pid_t, long> rss;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) {
      continue;
    }
    std::ifstream status(entry.path() / "status");
    std::string line;
    pid_t id = std::atoi(name.c_str());
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) == 0) {
        parent_of[id] = std::atoi(line.c_str() + 5);
      } else if (line.rfind("VmRSS:", 0) == 0) {
        rss[id] = std::atol(line.c_str() + 6);
      }
    }
  }
  long total = 0;
  for (const auto& [id, kib] : rss) {
    for (pid_t p = id; p > 1; p = parent_of.count(p) != 0 ? parent_of[p] : 0) {
      if (p == pid) {
        total += kib;
        break;
      }
    }
  }
  return {rss[pid], total};
}

struct Bus {
  std::string address;
  pid_t pid = -1;
};

std::optional<Bus> start_bus() {
  FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
  if (out == nullptr) {
    return std::nullopt;
  }
  Bus bus;
  char line[512];
  if (std::fgets(line, sizeof line, out) != nullptr) {
    bus.address = line;
    bus.address.erase(bus.address.find_last_not_of("\r\n") + 1);
  }
  if (std::fgets(line, sizeof line, out) != nullptr) {
    bus.pid = std::atoi(line);
  }
  ::pclose(out);
  if (bus.address.empty() || bus.pid <= 0) {
    return std::nullopt;
  }
  return bus;
}

struct Sample {
  double shown_ms = 0;
  long rss_main_kib = 0;
  long rss_tree_kib = 0;
};

std::optional<Sample>
run_once(Display* display, const std::vector<std::string>& command, const std::string& title) {
  auto bus = start_bus();
  if (!bus) {
    std::fprintf(stderr, "cannot start dbus-daemon\n");
    return std::nullopt;
  }
  char tmpl[] = "/tmp/velmora-startup-bench-XXXXXX";
  const std::string home = ::mkdtemp(tmpl);
  fs::create_directories(home + "/runtime");
  fs::permissions(home + "/runtime", fs::perms::owner_all);

  std::fflush(stdout);
  auto started = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    // A benchmark that dies must not leave its program running on the display.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    const std::string log = home + "/program.log";
    if (std::freopen(log.c_str(), "w", stdout) == nullptr ||
        std::freopen(log.c_str(), "a", stderr) == nullptr) {
      ::_exit(126);
    }
    std::vector<char*> argv;
    for (const auto& a : command) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  std::optional<Sample> sample;
  while (Clock::now() - started < 60s) {
    if (viewable_window_titled(display, DefaultRootWindow(display), title)) {
      sample = Sample{std::chrono::duration<double, std::milli>(Clock::now() - started).count()};
      break;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::ifstream log(home + "/program.log");
      std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      std::fprintf(stderr, "ended early with status %d:\n%s\n", status, text.c_str());
      pid = -1;
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  if (sample) {
    // Idle: the page has loaded and the start-up tasks have settled.
    std::this_thread::sleep_for(2s);
    std::tie(sample->rss_main_kib, sample->rss_tree_kib) = rss_kib(pid);
  }
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    auto deadline = Clock::now() + 10s;
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ::kill(bus->pid, SIGTERM);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return sample;
}

template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Subject {
  const char* label;
  std::vector<std::string> command;
  std::string title;
};

struct Pair {
  Sample app;
  Sample bare;
};

void print_sample(const char* label, int pair, const Sample& s) {
  std::printf("  pair %2d %-22s shown %7.1f ms, RSS %6ld KiB (with children %7ld KiB)\n", pair,
              label, s.shown_ms, s.rss_main_kib, s.rss_tree_kib);
}

void print_medians(const char* label, const std::vector<Pair>& pairs, Sample Pair::*which) {
  std::vector<double> shown;
  std::vector<long> rss_main;
  std::vector<long> rss_tree;
  for (const auto& p : pairs) {
    shown.push_back((p.*which).shown_ms);
    rss_main.push_back((p.*which).rss_main_kib);
    rss_tree.push_back((p.*which).rss_tree_kib);
  }
  std::printf("%-22s median: shown %7.1f ms, idle RSS %6.1f MiB (with children %6.1f MiB)\n", label,
              median(shown), median(rss_main) / 1024.0, median(rss_tree) / 1024.0);
}

// Each pair runs the program and then the bare window back to back, so drift in the machine's
// load falls on both sides of a ratio alike; the ratios are the medians of the pairs' ratios.
bool measure_pairs(Display* display, const Subject& app, const Subject& bare, int pairs) {
  for (const Subject* s : {&app, &bare}) {
    if (viewable_window_titled(display, DefaultRootWindow(display), s->title)) {
      std::fprintf(stderr, "%s: a window titled \"%s\" is already shown\n", s->label,
                   s->title.c_str());
      return false;
    }
  }
  std::vector<Pair> done;
  for (int i = 1; i <= pairs; ++i) {
    Pair pair;
    for (auto [subject, out] : {std::pair{&app, &pair.app}, std::pair{&bare, &pair.bare}}) {
      auto sample = run_once(display, subject->command, subject->title);
      if (!sample) {
        std::fprintf(stderr, "%s: pair %d never showed a window titled \"%s\"\n", subject->label, i,
                     subject->title.c_str());
        return false;
      }
      *out = *sample;
      print_sample(subject->label, i, *sample);
    }
    done.push_back(pair);
    std::fflush(stdout);
  }
  std::vector<double> shown;
  std::vector<double> rss_main;
  std::vector<double> rss_tree;
  for (const auto& p : done) {
    shown.push_back(p.app.shown_ms / p.bare.shown_ms);
    rss_main.push_back(static_cast<double>(p.app.rss_main_kib) / p.bare.rss_main_kib);
    rss_tree.push_back(static_cast<double>(p.app.rss_tree_kib) / p.bare.rss_tree_kib);
  }
  print_medians(app.label, done, &Pair::app);
  print_medians(bare.label, done, &Pair::bare);
  std::printf("ratio %s / %s, median of %d pairs: start %.2fx, idle RSS %.2fx (with children "
              "%.2fx)\n",
              app.label, bare.label, pairs, median(shown), median(rss_main), median(rss_tree));
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = kPairs;
  if (argc > 1) {
    pairs = std::atoi(argv[1]);
    if (pairs <= 0) {
      std::fprintf(stderr, "usage: %s [pairs]\n", argv[0]);
      return 2;
    }
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "needs DISPLAY (an X server such as Xvfb)\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);
  bool ok = measure_pairs(
      display, {"velmoracast_desktop", {VELMORA_DESKTOP}, "Velmora投屏"},
      {"bare WebKitGTK window", {VELMORA_BARE_WEBVIEW, "bare-webkit"}, "bare-webkit"}, pairs);
  XCloseDisplay(display);
  return ok ? 0 : 1;
}
