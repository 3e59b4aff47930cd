/*
 * Runs a small D-Bus service on a thread of its own, with its own GLib context. The constructor
 * starts the thread, which connects, registers the object, asks for the name and then runs the
 * loop, and waits until the name is taken or refused. Calls arrive on that thread in
 * State::handle, which records and answers them, or just holds them. The tests' thread reads the
 * results under the same mutex and is woken through `changed`. The destructor has the loop quit
 * and joins the thread, which does its own cleaning up.
 */
#include "RecordingNotificationServer.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quellora::testing {

namespace {

// GDBus checks arguments and replies against this text, so the types here and the format strings
// in handle() have to change together.
constexpr char kIntrospection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

// Goes by the value's type and not by the hint's name: whatever key carries such a picture is
// recorded, so a test can see which key the sender chose.
std::optional<RecordingNotificationServer::Image> imageFrom(const char* hint, GVariant* value) {
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE("(iiibiiay)"))) return std::nullopt;
  RecordingNotificationServer::Image image;
  image.hint = hint;
  gboolean alpha = FALSE;
  GVariant* bytes = nullptr;
  // `b` writes a gboolean, which is an int, so it cannot go straight into the bool member. `@ay`
  // hands over a reference of its own, released once the bytes are copied.
  g_variant_get(value, "(iiibii@ay)", &image.width, &image.height, &image.rowStride, &alpha, &image.bitsPerSample,
                &image.channels, &bytes);
  image.hasAlpha = alpha;
  gsize length = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &length, 1));
  image.pixels.assign(data, data + length);
  g_variant_unref(bytes);
  return image;
}

}  // namespace

// options, context and loop are set before the thread starts; connection, registration and
// ownership are used on that thread alone. The mutex guards the fields from `settled` on.
struct RecordingNotificationServer::State {
  Options options;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  GDBusConnection* connection = nullptr;
  guint registration = 0;
  guint ownership = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool settled = false;  // the name was taken or refused
  bool ready = false;
  std::vector<Received> received;
  std::vector<GDBusMethodInvocation*> held;
  std::uint32_t lastId = 0;

  void handle(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    // A hung server holds every method, also the questions about capabilities. Each invocation
    // stays owned here until it is answered, which the thread does when its loop ends.
    if (!options.answers) {
      std::lock_guard lock(mutex);
      held.push_back(invocation);
      changed.notify_all();
      return;
    }
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
      for (const auto& capability : options.capabilities) g_variant_builder_add(&list, "s", capability.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "recorder", "quellora-tests", "1", options.protocolVersion.c_str()));
    } else if (g_strcmp0(method, "Notify") == 0) {
      Received notification;
      const gchar *application = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      GVariantIter* actions = nullptr;
      GVariantIter* hints = nullptr;
      // `&s` lends pointers into `parameters`, so the texts are copied into strings below; the two
      // iterators are allocated and have to be freed.
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &application, &notification.replacesId, &icon, &summary, &body,
                    &actions, &hints, &notification.expireTimeout);
      notification.applicationName = application;
      notification.summary = summary;
      notification.body = body;
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
        if (g_strcmp0(key, "urgency") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE)) {
          notification.urgency = g_variant_get_byte(value);
        } else if (auto image = imageFrom(key, value)) {
          notification.image = std::move(image);
        }
        g_variant_unref(value);
      }
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      std::lock_guard lock(mutex);
      // A replacement keeps its id and leaves lastId alone: a new one gets 1, its replacement 1,
      // the next new one 2. Counting begins at 1 because 0 stands for replacing nothing.
      notification.id = notification.replacesId ? notification.replacesId : ++lastId;
      // Answered before it is recorded, under one lock, so whoever sees the record knows that the
      // reply was already handed to GDBus.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notification.id));
      received.push_back(std::move(notification));
      changed.notify_all();
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void settle(bool owned) {
    std::lock_guard lock(mutex);
    settled = true;
    ready = owned;
    changed.notify_all();
  }
};

RecordingNotificationServer::RecordingNotificationServer(const std::string& busAddress, Options options)
    : _state(std::make_unique<State>()) {
  State* state = _state.get();
  state->options = std::move(options);
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  state->thread = std::thread([state, busAddress] {
    // Callbacks go to the context that is the thread's default when the object and name are set
    // up; without this they would go to the global one and never reach this loop.
    g_main_context_push_thread_default(state->context);
    GError* error = nullptr;
    state->connection = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!state->connection) {
      g_clear_error(&error);
      state->settle(false);
      g_main_context_pop_thread_default(state->context);
      return;
    }
    g_dbus_connection_set_exit_on_close(state->connection, FALSE);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable kVTable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation,
           gpointer data) { static_cast<State*>(data)->handle(method, parameters, invocation); },
        nullptr, nullptr, {}};
    // Registered before the name is asked for, so a call sent as soon as the name has an owner
    // finds the object.
    state->registration = g_dbus_connection_register_object(state->connection, "/org/freedesktop/Notifications",
                                                            node->interfaces[0], &kVTable, state, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    state->ownership = g_bus_own_name_on_connection(
        state->connection, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->settle(true); },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->settle(false); }, state,
        nullptr);
    g_main_loop_run(state->loop);
    {
      std::lock_guard lock(state->mutex);
      for (auto* invocation : state->held) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Stopped", "the server stopped");
      }
      state->held.clear();
    }
    g_bus_unown_name(state->ownership);
    g_dbus_connection_unregister_object(state->connection, state->registration);
    // Sends out the error replies before the connection closes.
    g_dbus_connection_flush_sync(state->connection, nullptr, nullptr);
    g_dbus_connection_close_sync(state->connection, nullptr, nullptr);
    g_clear_object(&state->connection);
    while (g_main_context_iteration(state->context, FALSE)) {
    }
    g_main_context_pop_thread_default(state->context);
  });
  std::unique_lock lock(state->mutex);
  // After 20 s the wait gives up with `ready` still false, so callers have to ask isReady().
  state->changed.wait_for(lock, std::chrono::seconds(20), [state] { return state->settled; });
}

RecordingNotificationServer::~RecordingNotificationServer() {
  // Quits from inside the loop: a direct quit that came before g_main_loop_run() would be lost. If
  // the connection failed, the loop never runs and this source is just freed with the context.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      _state->loop, nullptr);
  g_source_attach(quit, _state->context);
  g_source_unref(quit);
  _state->thread.join();
  g_main_loop_unref(_state->loop);
  g_main_context_unref(_state->context);
}

bool RecordingNotificationServer::isReady() const {
  std::lock_guard lock(_state->mutex);
  return _state->ready;
}

std::vector<RecordingNotificationServer::Received> RecordingNotificationServer::waitFor(
    std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(_state->mutex);
  // Fewer than `count` may come back after a timeout, and more if they have already arrived, so
  // callers check the size.
  _state->changed.wait_for(lock, timeout, [&] { return _state->received.size() >= count; });
  return _state->received;
}

std::size_t RecordingNotificationServer::heldCalls() const {
  std::lock_guard lock(_state->mutex);
  return _state->held.size();
}

}  // namespace quellora::testing
