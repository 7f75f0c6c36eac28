// Counts the frames a window actually shows: reports, on standard output, how many times per
// second the X server saw the window named NAME (tests/support/x_windows.h) or any window under it
// drawn to, over SECONDS. Used by bench/page_window.sh to tell the compositor's frame rate from the
// page's animation frames, and how many pixels a report's rectangle covers on average (how much
// of the window each frame redraws).
//   frame-counter NAME SECONDS
// Each window gets an XDamage object that reports once when it turns non-empty; the counter
// empties it at once, so every later drawing reports again. A program draws one frame in one or
// a few requests, so reports less than 3 ms after the previous one count as the same frame.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/x_windows.h"

namespace {

int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}  // the window may go while we count

void watch_tree(Display* d, Window w, std::vector<Damage>& damages) {
  damages.push_back(XDamageCreate(d, w, XDamageReportNonEmpty));
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &count)) return;
  for (unsigned int i = 0; i < count; i++) watch_tree(d, kids[i], damages);
  if (kids) XFree(kids);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: frame-counter NAME SECONDS\n");
    return 2;
  }
  double seconds = std::atof(argv[2]);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "frame-counter: no X display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(d, &event_base, &error_base)) {
    std::fprintf(stderr, "frame-counter: the X server has no DAMAGE extension\n");
    return 2;
  }
  Window w = x_windows::find_window(d, DefaultRootWindow(d), argv[1]);
  if (!w) {
    std::fprintf(stderr, "frame-counter: no window named %s\n", argv[1]);
    return 1;
  }
  std::vector<Damage> damages;
  watch_tree(d, w, damages);
  XSync(d, False);

  using clock = std::chrono::steady_clock;
  auto start = clock::now();
  auto end =
      start + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  auto last = start - std::chrono::seconds(1);
  long frames = 0, reports = 0;
  double damaged = 0;  // pixels of the reported rectangles
  pollfd fd{ConnectionNumber(d), POLLIN, 0};
  while (clock::now() < end) {
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != event_base + XDamageNotify) continue;
      auto* notify = reinterpret_cast<XDamageNotifyEvent*>(&event);
      XDamageSubtract(d, notify->damage, None, None);
      auto now = clock::now();
      reports++;
      damaged += double(notify->area.width) * notify->area.height;
      if (now - last >= std::chrono::milliseconds(3)) frames++;
      last = now;
    }
    XFlush(d);
    poll(&fd, 1, 5);
  }
  double span = std::chrono::duration<double>(clock::now() - start).count();
  std::printf("frames %ld\nreports %ld\nfps %.1f\ndamage-px-per-report %.0f\n", frames, reports,
              frames / span, reports ? damaged / reports : 0.0);
  return 0;
}
