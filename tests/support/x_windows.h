// Finding a program's top-level window over X by a name it shows: its EWMH title
// (_NET_WM_NAME, UTF-8), its ICCCM title (WM_NAME, in whatever encoding the program chose) or the
// instance or class of its WM_CLASS. XFetchName alone reads WM_NAME only when it is a Latin-1
// STRING, which Chromium's windows never are; the three together find every contender of
// bench/page_window.sh. Header-only: the benchmark's two small probes and the window tests' frame
// recorder (tests/helpers/first_frames.cpp) share it.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <string>

namespace x_windows {

// The property's bytes as text, "" when it is missing or not 8-bit.
inline std::string text_property(Display* d, Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 4096, False, AnyPropertyType, &type, &format, &count,
                         &left, &data) != Success)
    return {};
  std::string text;
  if (data && format == 8) text.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return text;
}

// True when one of the window's names is `name`. WM_CLASS holds two NUL-ended texts.
inline bool window_has_name(Display* d, Window w, const std::string& name) {
  static Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  if (text_property(d, w, net_wm_name) == name) return true;
  if (text_property(d, w, XA_WM_NAME) == name) return true;
  std::string classes = text_property(d, w, XA_WM_CLASS);
  for (size_t start = 0; start < classes.size();) {
    size_t end = classes.find('\0', start);
    if (end == std::string::npos) end = classes.size();
    if (classes.compare(start, end - start, name) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The first viewable window at or under `w` (depth first) with the name, 0 when none. Unmapped
// windows (Chromium's client leader carries its class too) are passed over.
inline Window find_window(Display* d, Window w, const std::string& name) {
  XWindowAttributes attributes;
  if (window_has_name(d, w, name) && XGetWindowAttributes(d, w, &attributes) &&
      attributes.map_state == IsViewable)
    return w;
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; i++) found = find_window(d, kids[i], name);
  if (kids) XFree(kids);
  return found;
}

}  // namespace x_windows
