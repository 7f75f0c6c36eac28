#include "shell/single_instance.h"

#include "common/fatal.h"

namespace nimbra {

namespace {

// The session-bus object path GApplication uses for an application identifier.
std::string dbus_object_path(const std::string& app_id) {
  std::string path = "/";
  for (char c : app_id) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

// True when a connection other than this process's own owns `name` on the session bus. False
// when that cannot be found out.
bool bus_name_has_other_owner(const std::string& name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr);
  bool other = false;
  if (reply != nullptr) {
    const char* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    const char* self = g_dbus_connection_get_unique_name(bus);
    other = self == nullptr || g_strcmp0(owner, self) != 0;
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return other;
}

}  // namespace

InstanceRole claim_single_instance(GApplication* app, const std::string& app_id) {
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    std::string reason = error->message;
    g_clear_error(&error);
    // Another process holds the name but did not take the registration's calls (it hangs, or is
    // stopped): this is a second start that cannot hand over, not a missing bus.
    if (bus_name_has_other_owner(app_id)) {
      fatal_stop("running the application failed: the running launcher did not answer: " + reason);
    }
    // A bus that refuses the name would make g_application_run end at once with status 1 and no
    // window; the launcher rather runs without the single-instance guarantee.
    g_printerr("single instance unavailable, running without it: %s\n", reason.c_str());
    g_application_set_flags(app, G_APPLICATION_NON_UNIQUE);
    if (!g_application_register(app, nullptr, &error))
      fatal_stop(std::string("running the application failed: ") + error->message);
  }
  return g_application_get_is_remote(app) ? InstanceRole::Second : InstanceRole::First;
}

void hand_over_to_first_instance(GApplication* app, const std::string& app_id) {
  // Activate on the first instance's application object, waiting for its reply so that a failed
  // hand-over is seen: the first instance then shows and raises its window.
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  GError* error = nullptr;
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
  GVariant* answer = g_dbus_connection_call_sync(
      bus, app_id.c_str(), dbus_object_path(app_id).c_str(), "org.freedesktop.Application",
      "Activate", g_variant_new("(a{sv})", &platform_data), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr, &error);
  if (answer == nullptr) {
    fatal_stop(std::string("running the application failed: the running launcher did not "
                           "answer: ") +
               error->message);
  }
  g_variant_unref(answer);
}

}  // namespace nimbra
