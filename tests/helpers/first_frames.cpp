// Records what a window shows from the moment it maps until a marker pixel says that its page
// has painted, as a player would see it: the window's pixels read over the X connection, as fast
// as the server hands them over.
//
//   first-frames OUT_DIR NAME X Y R G B [-- PROGRAM [ARGS...]]
//
// It listens for the next top-level window titled NAME to map: one that PROGRAM opens (started
// after the listening began, and ended with SIGTERM once the page has painted), or, without
// PROGRAM, one that some other process opens (it writes "watching" first, then waits). From the
// map on it reads the whole window again and again. Each read that differs from the one before
// is a frame: it is written to OUT_DIR/frame-NNN.ppm and described on standard output as
//   frame N MS MEAN MARKED COLOUR
// (N from 0, MS the milliseconds since the map, MEAN the mean brightness of its pixels from 0 to
// 1, MARKED 1 when the window's pixel X Y shows R G B, each channel within 24, COLOUR "#rrggbb"
// when the whole frame is of that one colour, else "mixed"). The first marked
// frame ends the record with status 0; the window's end or 120 s without a marked frame end it
// with status 1.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/x_windows.h"

namespace {

int ignore_errors(Display*, XErrorEvent*) {
  return 0;  // the window may go while we read it
}

bool titled(Display* d, Window w, const std::string& name) {
  static const Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  return x_windows::text_property(d, w, net_wm_name) == name ||
         x_windows::text_property(d, w, XA_WM_NAME) == name;
}

// The window titled `name` at or under `w`: a window manager may have put a frame round it.
Window find_titled(Display* d, Window w, const std::string& name) {
  if (titled(d, w, name)) return w;
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; i++) found = find_titled(d, kids[i], name);
  if (kids != nullptr) XFree(kids);
  return found;
}

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;  // rows from the top

  double mean() const {
    unsigned long long sum = 0;
    for (unsigned char c : rgb) sum += c;
    return rgb.empty() ? 0 : static_cast<double>(sum) / (255.0 * static_cast<double>(rgb.size()));
  }
  // "#rrggbb" when every pixel has that colour, "mixed" otherwise.
  std::string colour() const {
    for (size_t i = 3; i < rgb.size(); i++)
      if (rgb[i] != rgb[i % 3]) return "mixed";
    if (rgb.empty()) return "mixed";
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return text;
  }
  bool shows(int x, int y, const int want[3]) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const unsigned char* p = &rgb[3 * (static_cast<size_t>(y) * width + x)];
    for (int i = 0; i < 3; i++)
      if (std::abs(static_cast<int>(p[i]) - want[i]) > 24) return false;
    return true;
  }
};

unsigned channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = __builtin_ctzl(mask);
  unsigned long value = (pixel & mask) >> shift;
  unsigned long top = mask >> shift;
  return static_cast<unsigned>(value * 255 / top);
}

bool read_window(Display* d, Window w, Frame& frame) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable) return false;
  XImage* image = XGetImage(d, w, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  frame.width = image->width;
  frame.height = image->height;
  frame.rgb.resize(static_cast<size_t>(frame.width) * frame.height * 3);
  unsigned char* out = frame.rgb.data();
  for (int y = 0; y < frame.height; y++) {
    for (int x = 0; x < frame.width; x++) {
      unsigned long p = XGetPixel(image, x, y);
      *out++ = static_cast<unsigned char>(channel(p, image->red_mask));
      *out++ = static_cast<unsigned char>(channel(p, image->green_mask));
      *out++ = static_cast<unsigned char>(channel(p, image->blue_mask));
    }
  }
  XDestroyImage(image);
  return true;
}

bool write_ppm(const std::string& path, const Frame& frame) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", frame.width, frame.height);
  bool ok = std::fwrite(frame.rgb.data(), 1, frame.rgb.size(), f) == frame.rgb.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8 || (argc > 8 && (std::strcmp(argv[8], "--") != 0 || argc < 10))) {
    std::fprintf(stderr, "usage: first-frames OUT_DIR NAME X Y R G B [-- PROGRAM [ARGS...]]\n");
    return 2;
  }
  const std::string out_dir = argv[1];
  const std::string name = argv[2];
  const int mark_x = std::atoi(argv[3]), mark_y = std::atoi(argv[4]);
  const int want[3] = {std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7])};
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "first-frames: no X display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  const Window root = DefaultRootWindow(d);
  // Every top-level window's map is reported from here on, so none can be missed.
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);

  pid_t child = 0;
  if (argc > 8) {
    child = fork();
    if (child == 0) {
      // Our standard output carries the frames only.
      dup2(STDERR_FILENO, STDOUT_FILENO);
      execvp(argv[9], argv + 9);
      _exit(127);
    }
  } else {
    std::printf("watching\n");
    std::fflush(stdout);
  }
  auto end_child = [&](int status) {
    if (child > 0) {
      kill(child, SIGTERM);
      waitpid(child, nullptr, 0);
    }
    return status;
  };

  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  Window w = 0;
  while (w == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      std::fprintf(stderr, "first-frames: no window \"%s\" mapped\n", name.c_str());
      return end_child(1);
    }
    if (XPending(d) == 0) {
      pollfd connection{ConnectionNumber(d), POLLIN, 0};
      poll(&connection, 1, 1000);  // a second at most, so that the time limit holds
      continue;
    }
    while (XPending(d) > 0 && w == 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == MapNotify) w = find_titled(d, event.xmap.window, name);
    }
  }
  const auto mapped = std::chrono::steady_clock::now();

  Frame last, frame;
  int frames = 0;
  while (std::chrono::steady_clock::now() < give_up) {
    if (!read_window(d, w, frame)) {
      std::fprintf(stderr, "first-frames: the window ended before its page painted\n");
      return end_child(1);
    }
    if (frame.width == last.width && frame.height == last.height && frame.rgb == last.rgb) continue;
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - mapped)
                    .count();
    bool marked = frame.shows(mark_x, mark_y, want);
    char file[32];
    std::snprintf(file, sizeof file, "/frame-%03d.ppm", frames);
    if (!write_ppm(out_dir + file, frame)) {
      std::fprintf(stderr, "first-frames: cannot write %s%s\n", out_dir.c_str(), file);
      return end_child(2);
    }
    std::printf("frame %d %.1f %.4f %d %s\n", frames, ms, frame.mean(), marked ? 1 : 0,
                frame.colour().c_str());
    std::fflush(stdout);
    frames++;
    if (marked) return end_child(0);
    std::swap(last, frame);
  }
  std::fprintf(stderr, "first-frames: no marked frame within 120 s\n");
  return end_child(1);
}
