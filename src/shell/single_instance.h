// The single-instance facility: the first launcher owns the application identifier's name on the
// session bus; a later start hands over to it (the first shows and raises its window) and ends.
#pragma once

#include <gio/gio.h>

#include <string>

namespace nimbra {

enum class InstanceRole {
  First,   // this process serves: it creates the window
  Second,  // another launcher runs: hand over to it
};

// Registers `app` (created with `app_id`) on the session bus. Without a usable bus, or with a bus
// that refuses the name, the launcher runs alone: the application is made non-unique. A name held
// by a process that does not answer is a fatal stop (running on would put a second launcher
// beside the first).
InstanceRole claim_single_instance(GApplication* app, const std::string& app_id);

// Second instance: activates the first instance's application and waits for its reply; a failed
// hand-over is a fatal stop.
void hand_over_to_first_instance(GApplication* app, const std::string& app_id);

}  // namespace nimbra
