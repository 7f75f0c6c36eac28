// Starts a program and reports, on standard output, the milliseconds from just before its exec
// to the moment its window named NAME (its title or its WM_CLASS, tests/support/x_windows.h) exists
// ("window-ms") and to the moment it shows the colour R G B (each channel within 24) at the
// window's pixel X Y; then leaves the program running and ends.
// Used by bench/page_window.sh.
//   first-paint-probe NAME X Y R G B -- PROGRAM [ARGS...]
// The window is looked up and its pixel read over the X connection every millisecond, so the
// figure is what a player sees, for any program, without its help.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "support/x_windows.h"

namespace {

int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}  // the window may go while we look

bool near(unsigned long value, int want) {
  return std::abs(static_cast<int>(value) - want) <= 24;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 9 || std::strcmp(argv[7], "--") != 0) {
    std::fprintf(stderr, "usage: first-paint-probe NAME X Y R G B -- PROGRAM [ARGS...]\n");
    return 2;
  }
  const char* name = argv[1];
  int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  int want[3] = {std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6])};
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "first-paint-probe: no X display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);

  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    // The program's output goes to our standard error, so that a caller reading our standard
    // output until it closes is not held up by the program that keeps running.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execvp(argv[8], argv + 8);
    _exit(127);
  }
  std::printf("pid %d\n", static_cast<int>(child));
  std::fflush(stdout);
  Window w = 0;
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now - start > std::chrono::seconds(60)) {
      std::fprintf(stderr, "first-paint-probe: no paint within 60 s\n");
      return 1;
    }
    if (!w) {
      w = x_windows::find_window(d, DefaultRootWindow(d), name);
      if (w) {
        auto ms = std::chrono::duration<double, std::milli>(now - start).count();
        std::printf("window-ms %.1f\n", ms);
        std::fflush(stdout);
      }
    }
    if (w) {
      XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
      if (image) {
        unsigned long p = XGetPixel(image, 0, 0);
        bool painted = near((p & image->red_mask) >> 16, want[0]) &&
                       near((p & image->green_mask) >> 8, want[1]) &&
                       near(p & image->blue_mask, want[2]);
        XDestroyImage(image);
        if (painted) {
          auto ms = std::chrono::duration<double, std::milli>(now - start).count();
          std::printf("first-paint-ms %.1f\n", ms);
          return 0;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
