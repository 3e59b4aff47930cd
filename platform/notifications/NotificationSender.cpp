#include "NotificationSender.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "appkit/Bitmap.h"
#include "foundation/SystemLog.h"
#include "foundation/Thread.h"

namespace notifications {

namespace {

constexpr char kServerName[] = "org.freedesktop.Notifications";
constexpr char kServerPath[] = "/org/freedesktop/Notifications";
constexpr char kServerInterface[] = "org.freedesktop.Notifications";
// Servers show icons far smaller; a big artwork would only swell the message.
constexpr int kLargestIconSide = 256;

// Servers that read markup in the body take markup characters literally only when escaped.
std::string escapeMarkup(const std::string& text) {
  // Turns "a < b" into "a &lt; b". The returned buffer belongs to the caller, so it is copied and
  // freed.
  gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string result(escaped);
  g_free(escaped);
  return result;
}

// The hint under which the server expects raw pixels, by the version of the protocol it speaks.
std::string imageHintForVersion(const char* version) {
  int major = 0;
  int minor = 0;
  // Version "1.2" gives image-data, "1.1" gives image_data, and "1.0" or "0.9" gives icon_data. A
  // lone "1" parses with minor 0 and so gives icon_data too; text without a leading number is
  // treated like a current server.
  if (std::sscanf(version, "%d.%d", &major, &minor) < 1) return "image-data";
  if (major > 1 || (major == 1 && minor >= 2)) return "image-data";
  if (major == 1 && minor == 1) return "image_data";
  return "icon_data";
}

// (width, height, row stride, has alpha, bits per sample, channels, RGBA bytes); null for
// bytes that are no picture.
GVariant* newImageVariant(const foundation::Data& bytes) {
  if (bytes.empty()) return nullptr;
  auto decoded = appkit::Bitmap::decode(bytes);
  if (!decoded || decoded->isEmpty()) return nullptr;
  appkit::Bitmap picture = std::move(*decoded);
  const int side = std::max(picture.width(), picture.height());
  // Scales the longer side to 256 and keeps the proportions: 1024 x 512 becomes 256 x 128. The
  // floor of 1 is for thin pictures: with 2000 x 3 the height would come out as 3 * 256 / 2000 =
  // 0.
  if (side > kLargestIconSide) {
    picture = picture.scaled(std::max(1, picture.width() * kLargestIconSide / side),
                             std::max(1, picture.height() * kLargestIconSide / side));
  }
  // The array copies the pixels, so it does not depend on the local picture. Its floating
  // reference is taken over by the tuple, whose own is taken over by the hints.
  GVariant* pixels =
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, picture.pixels().data(), picture.pixels().size(), 1);
  return g_variant_new("(iiibii@ay)", picture.width(), picture.height(), picture.width() * 4, TRUE, 8, 4, pixels);
}

}  // namespace

// Holds the work of the sender's thread. The asynchronous calls carry a bare pointer to it, so it
// must outlive the call in flight; stop therefore lets that call's callback run before the loop
// ends.
struct NotificationSender::State {
  explicit State(std::chrono::milliseconds exchangeTimeout) : timeout(exchangeTimeout) {}

  void pump();
  void useConnection();
  // Over `via`: the connection the last answer came on (the member may have been dropped since).
  void sendCurrent(GDBusConnection* via);
  void fail(const char* what, GError* error);
  void succeed();
  void finish();
  void dropConnection();
  // What was learnt about the server (capabilities, its ids) no longer holds.
  void forgetServer();
  void stop();
  // Always on the sender's thread, later (never inline, even before the loop runs).
  void runOnThread(void (*work)(State&));

  static void connected(GObject*, GAsyncResult* result, gpointer data);
  static void answeredOwner(GObject* source, GAsyncResult* result, gpointer data);
  static void answeredCapabilities(GObject* source, GAsyncResult* result, gpointer data);
  static void answeredServerInformation(GObject* source, GAsyncResult* result, gpointer data);
  static void notified(GObject* source, GAsyncResult* result, gpointer data);
  static void closed(GDBusConnection*, gboolean, GError*, gpointer data);
  static gboolean deadlinePassed(gpointer data);

  const std::chrono::milliseconds timeout;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  std::mutex mutex;  // guards `queue`
  std::deque<Message> queue;

  // Everything below belongs to the sender's thread.
  bool busy = false;
  // Once set, pump takes no more messages, and what is still queued is not sent.
  bool stopping = false;
  // Tells a cancellation by the deadline from other errors, for the wording of the log line.
  bool timedOut = false;
  // Set by a failure and cleared by the next success, so a run of failures is logged once.
  bool failing = false;
  Message current;
  GCancellable* cancellable = nullptr;  // of the message in flight
  GSource* deadline = nullptr;
  GDBusConnection* connection = nullptr;
  std::string connectionAddress;
  gulong closedHandler = 0;
  std::string serverOwner;  // the unique name of the server that was asked
  // True once both the capabilities and the version have been answered; until then a message has
  // to ask for them.
  bool serverKnown = false;
  bool bodyMarkup = false;
  std::string imageHint = "image-data";
  std::map<std::string, guint32> serverIds;  // by identifier, on the current connection
};

// Starts the next queued message unless one is in flight. It is called after each post and again
// from finish, so a post that finds the thread busy is picked up later.
void NotificationSender::State::pump() {
  if (busy || stopping) return;
  {
    // The lock covers just the queue, so send never waits for D-Bus work.
    std::lock_guard lock(mutex);
    if (queue.empty()) return;
    current = std::move(queue.front());
    queue.pop_front();
  }
  busy = true;
  timedOut = false;
  // Shared by the calls made for this message, so that cancelling it ends whichever one is
  // pending.
  cancellable = g_cancellable_new();
  deadline = g_timeout_source_new(static_cast<guint>(timeout.count()));
  g_source_set_callback(deadline, &State::deadlinePassed, this, nullptr);
  // Attached to the sender's own context, so the deadline fires on the same thread as the
  // callbacks and needs no lock.
  g_source_attach(deadline, context);
  if (connection && connectionAddress == current.busAddress) {
    useConnection();
    return;
  }
  // The address has changed or there is no connection; what was learnt over an old one is dropped
  // with it.
  dropConnection();
  g_dbus_connection_new_for_address(
      current.busAddress.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, &State::connected, this);
}

void NotificationSender::State::connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<State*>(data);
  GError* error = nullptr;
  GDBusConnection* made = g_dbus_connection_new_for_address_finish(result, &error);
  if (!made) {
    self->fail("cannot reach the session bus", error);
    return;
  }
  self->connection = made;
  self->connectionAddress = self->current.busAddress;
  // Losing the bus must not end the process; the handler connected below drops the connection
  // instead.
  g_dbus_connection_set_exit_on_close(made, FALSE);
  self->closedHandler = g_signal_connect(made, "closed", G_CALLBACK(&State::closed), self);
  self->useConnection();
}

void NotificationSender::State::useConnection() {
  // Who serves the name now: a server that changed (or was restarted) is asked afresh.
  g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetNameOwner", g_variant_new("(s)", kServerName), G_VARIANT_TYPE("(s)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &State::answeredOwner, this);
}

// Only a cancellation ends the message here. Another error, such as a name without an owner,
// leaves the owner empty and goes on to GetCapabilities, since that call can make the bus start a
// server.
void NotificationSender::State::answeredOwner(GObject* source, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<State*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  std::string owner;  // none yet: the bus may start a server on the next call
  if (reply) {
    const gchar* name = nullptr;
    g_variant_get(reply, "(&s)", &name);
    owner = name;
    g_variant_unref(reply);
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    self->fail("the session bus does not answer", error);
    return;
  } else {
    g_clear_error(&error);
  }
  // If the server restarts and its unique name goes from ":1.40" to ":1.52", the old notification
  // ids mean nothing to the new one, so they are forgotten along with its capabilities.
  if (owner.empty() || owner != self->serverOwner) self->forgetServer();
  if (self->serverKnown) {
    self->sendCurrent(G_DBUS_CONNECTION(source));
    return;
  }
  // Sent as a message, so that the reply names the server that answered (perhaps one just started).
  GDBusMessage* message = g_dbus_message_new_method_call(kServerName, kServerPath, kServerInterface, "GetCapabilities");
  g_dbus_connection_send_message_with_reply(G_DBUS_CONNECTION(source), message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1,
                                            nullptr, self->cancellable, &State::answeredCapabilities, self);
  g_object_unref(message);
}

void NotificationSender::State::answeredCapabilities(GObject* source, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<State*>(data);
  GError* error = nullptr;
  GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
  // An error reply still arrives as a message. It is turned into a GError and released, so that it
  // takes the same path as no reply.
  if (reply && g_dbus_message_to_gerror(reply, &error)) g_clear_object(&reply);
  GVariant* body = reply ? g_dbus_message_get_body(reply) : nullptr;
  if (!reply || !body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(as)"))) {
    if (reply) g_object_unref(reply);
    self->fail("no notification server answers", error);
    return;
  }
  self->serverOwner = g_dbus_message_get_sender(reply) ? g_dbus_message_get_sender(reply) : "";
  self->bodyMarkup = false;
  GVariantIter* capabilities = nullptr;
  g_variant_get(body, "(as)", &capabilities);
  const gchar* capability = nullptr;
  // The strings are borrowed from the reply's body, so the reply is released only after the loop.
  while (g_variant_iter_next(capabilities, "&s", &capability)) {
    if (g_strcmp0(capability, "body-markup") == 0) self->bodyMarkup = true;
  }
  g_variant_iter_free(capabilities);
  g_object_unref(reply);
  // Using the unique name makes sure that the version comes from the same server as the
  // capabilities, even if the well-known name changes hands in between.
  const char* destination = self->serverOwner.empty() ? kServerName : self->serverOwner.c_str();
  g_dbus_connection_call(G_DBUS_CONNECTION(source), destination, kServerPath, kServerInterface,
                         "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, -1,
                         self->cancellable, &State::answeredServerInformation, self);
}

void NotificationSender::State::answeredServerInformation(GObject* source, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<State*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    self->fail("the notification server gives no information", error);
    return;
  }
  const gchar* version = nullptr;
  g_variant_get(reply, "(&s&s&s&s)", nullptr, nullptr, nullptr, &version);
  // The version text points into the reply, so the hint is worked out before the reply is
  // released.
  self->imageHint = imageHintForVersion(version);
  g_variant_unref(reply);
  self->serverKnown = true;
  self->sendCurrent(G_DBUS_CONNECTION(source));
}

void NotificationSender::State::sendCurrent(GDBusConnection* via) {
  // Zero asks for a new notification; the id of an earlier one with the same identifier makes the
  // server replace it.
  guint32 replaces = 0;
  if (!current.identifier.empty()) {
    if (auto found = serverIds.find(current.identifier); found != serverIds.end()) replaces = found->second;
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(current.urgency));
  if (GVariant* image = newImageVariant(current.iconData)) g_variant_builder_add(&hints, "{sv}", imageHint.c_str(), image);
  const std::string body = bodyMarkup ? escapeMarkup(current.body) : current.body;
  // The null stands for an empty list of actions. Building the tuple consumes the hints builder,
  // and the call below takes over the tuple's floating reference, so neither is released here.
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", current.applicationName.c_str(), replaces, "",
                                       current.summary.c_str(), body.c_str(), nullptr, &hints, current.expireTimeout);
  // To the server that was asked, so that its capabilities and ids are the ones that apply.
  const char* destination = serverOwner.empty() ? kServerName : serverOwner.c_str();
  g_dbus_connection_call(via, destination, kServerPath, kServerInterface, "Notify", parameters,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &State::notified, this);
}

void NotificationSender::State::notified(GObject* source, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<State*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    self->fail("the notification server refused a notification", error);
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  // Remembered so that a later message with this identifier can replace the notification. Messages
  // without an identifier stay independent of each other.
  if (!self->current.identifier.empty()) self->serverIds[self->current.identifier] = id;
  self->succeed();
}

// Ends the current message without a retry and takes ownership of the error, which may be null
// when a reply had the wrong type. The connection is kept; only the knowledge about the server
// goes.
void NotificationSender::State::fail(const char* what, GError* error) {
  // The server may have changed or gone: ask again next time.
  forgetServer();
  if (!failing && !stopping) {
    std::string text = std::string("[Notifications] Notification not shown: ") + what + ": ";
    text += timedOut ? "no answer in time" : (error ? error->message : "unknown error");
    foundation::SystemLog::log(5, text);
  }
  failing = true;
  if (error) g_error_free(error);
  finish();
}

void NotificationSender::State::succeed() {
  failing = false;
  finish();
}

// Closes the message in flight. The deadline is destroyed before the cancellable is released,
// because its callback uses it. While stopping, this quits the loop instead of starting another
// message.
void NotificationSender::State::finish() {
  if (deadline) {
    g_source_destroy(deadline);
    g_source_unref(deadline);
    deadline = nullptr;
  }
  g_clear_object(&cancellable);
  busy = false;
  if (stopping) {
    g_main_loop_quit(loop);
    return;
  }
  pump();
}

// Does not finish the message itself: the cancellation makes the pending call complete with an
// error, and that call's callback reaches fail.
gboolean NotificationSender::State::deadlinePassed(gpointer data) {
  auto* self = static_cast<State*>(data);
  self->timedOut = true;
  g_cancellable_cancel(self->cancellable);
  return G_SOURCE_CONTINUE;  // `finish` destroys it
}

void NotificationSender::State::closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  static_cast<State*>(data)->dropConnection();
}

// May be called again once the connection is gone. The handler is disconnected before the
// reference is released, so no later "closed" signal reaches this state. A call in flight keeps
// its own reference, which is why callbacks use their source object and not the member.
void NotificationSender::State::dropConnection() {
  if (!connection) return;
  g_signal_handler_disconnect(connection, closedHandler);
  g_clear_object(&connection);
  connectionAddress.clear();
  forgetServer();
}

void NotificationSender::State::forgetServer() {
  serverOwner.clear();
  serverKnown = false;
  serverIds.clear();
}

void NotificationSender::State::stop() {
  stopping = true;
  // With a call pending, quitting at once would leave its callback undelivered, so the call is
  // cancelled and finish quits the loop.
  if (busy) {
    g_cancellable_cancel(cancellable);  // its callback ends the loop
  } else {
    g_main_loop_quit(loop);
  }
}

void NotificationSender::State::runOnThread(void (*work)(State&)) {
  struct Call {
    State* state;
    void (*work)(State&);
  };
  // An idle source is used because g_main_context_invoke may run the work directly on the calling
  // thread.
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        call->work(*call->state);
        return G_SOURCE_REMOVE;
      },
      new Call{this, work}, [](gpointer data) { delete static_cast<Call*>(data); });
  // The context holds its own reference once the source is attached, so ours can go. The Call is
  // freed by the destroy notification when the source is removed.
  g_source_attach(source, context);
  g_source_unref(source);
}

NotificationSender::NotificationSender(std::chrono::milliseconds timeout) : _state(std::make_unique<State>(timeout)) {
  State* state = _state.get();
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  state->thread = foundation::Thread::start([state] {
    g_main_context_push_thread_default(state->context);
    g_main_loop_run(state->loop);
    state->dropConnection();
    g_main_context_pop_thread_default(state->context);
  });
}

NotificationSender::~NotificationSender() {
  // Stopping goes through the context, so it also works if the thread has not entered its loop
  // yet; a quit before g_main_loop_run would be lost. The join must come before the loop and
  // context are released.
  _state->runOnThread([](State& state) { state.stop(); });
  _state->thread.join();
  g_main_loop_unref(_state->loop);
  g_main_context_unref(_state->context);
}

void NotificationSender::send(Message message) {
  {
    std::lock_guard lock(_state->mutex);
    if (!message.identifier.empty()) {
      // Only the newest waiting message per identifier is kept: with A and B queued, a new A
      // leaves B and then the new A. One already in flight is no longer in the queue and is
      // replaced through its server id.
      std::erase_if(_state->queue, [&](const Message& queued) { return queued.identifier == message.identifier; });
    }
    _state->queue.push_back(std::move(message));
  }
  _state->runOnThread([](State& state) { state.pump(); });
}

}  // namespace notifications
