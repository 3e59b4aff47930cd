#include "MprisPlayer.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <utility>
#include <vector>

#include <unistd.h>

#include "foundation/DispatchQueue.h"
#include "foundation/FileManager.h"
#include "foundation/SystemLog.h"
#include "foundation/Thread.h"

namespace hotkeys {

namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// The object path that MPRIS reserves for having no track; the track id must be an object path, so
// it cannot simply be left blank.
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// GDBus checks calls against this description before they reach the callbacks: methods and
// properties not listed, and arguments of the wrong type, are refused there. Every property is
// read-only, which is why kVTable has no setter.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition"><arg direction="in" name="TrackId" type="o"/><arg direction="in" name="Position" type="x"/></method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

const char* statusText(MprisPlayer::PlaybackStatus status) {
  switch (status) {
    case MprisPlayer::PlaybackStatus::Playing:
      return "Playing";
    case MprisPlayer::PlaybackStatus::Paused:
      return "Paused";
    case MprisPlayer::PlaybackStatus::Stopped:
      break;
  }
  return "Stopped";
}

// The explicit address wins; otherwise the usual socket in the runtime directory is tried, so
// /run/user/1000 gives unix:path=/run/user/1000/bus. The socket must exist, so that a machine
// without a bus ends in none rather than in a failed connection.
std::optional<std::string> sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return std::string(address);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined counts as no
    // socket.
    if (std::filesystem::is_socket(socket, error)) return "unix:path=" + socket;
  }
  return std::nullopt;
}

}  // namespace

struct MprisPlayer::State {
  std::string name;
  std::string identity;
  Handler handler;

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint rootRegistration = 0;
  guint playerRegistration = 0;
  guint nameOwner = 0;  // serving thread only

  std::mutex lock;  // what is shown
  PlaybackStatus status = PlaybackStatus::Stopped;
  EnabledCommands enabled;
  std::optional<Metadata> metadata;
  unsigned trackNumber = 0;
  std::optional<std::string> artworkPath;

  // Under `lock`. A new name for every picture, so that the desktop does not show an old copy.
  void replaceArtworkFile() {
    // The old file goes first and its path is cleared, so each early return below leaves the
    // player without a picture rather than with a stale one.
    if (artworkPath) std::filesystem::remove(*artworkPath, ignoredError);
    artworkPath.reset();
    // Clearing the metadata and calling this is also how the destructor deletes the last file.
    if (!metadata || !metadata->artwork || metadata->artwork->empty()) return;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return;
    // The process id keeps two running copies apart, and the track number changes with each
    // setMetadata(): process 4711 at track 3 gives a name ending in 4711-3.png.
    const std::string path = std::string(runtime) + "/quellora-artwork-" + std::to_string(::getpid()) + "-" +
                             std::to_string(trackNumber) + ".png";
    // If the file cannot be written the track is still shown, only without artwork.
    if (!foundation::FileManager::writeAtomically(path, *metadata->artwork)) return;
    artworkPath = path;
  }
  // Passing it to remove() selects the overload that does not throw; a file that is already gone
  // is no problem.
  std::error_code ignoredError;

  GVariant* metadataVariant() {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // Taken here, so callers must not hold the lock already; setMetadata() releases it before it
    // calls this.
    std::lock_guard guard(lock);
    if (metadata) {
      // The number makes a new id for each setMetadata(), so clients can tell tracks apart even
      // when the titles are equal. It is raised before use, so the first track is 1.
      const std::string track = "/org/quellora/track/" + std::to_string(trackNumber);
      g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(track.c_str()));
      // GVariant strings must be valid UTF-8, so title, artist and album have to arrive that way.
      if (metadata->title) g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(metadata->title->c_str()));
      if (metadata->artist) {
        // MPRIS defines the artist as a list of strings, so the single name is wrapped in a list
        // of one.
        const gchar* artists[] = {metadata->artist->c_str(), nullptr};
        g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
      }
      if (metadata->album) g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(metadata->album->c_str()));
      if (artworkPath) {
        // Turns the path into a file URI with special characters escaped. It gives null on
        // failure, in which case the entry is left out.
        gchar* url = g_filename_to_uri(artworkPath->c_str(), nullptr, nullptr);
        if (url) g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(url));
        g_free(url);
      }
    } else {
      g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(kNoTrack));
    }
    return g_variant_builder_end(&builder);
  }

  GVariant* property(const std::string& interface, const std::string& property) {
    if (interface == kRootInterface) {
      if (property == "Identity") return g_variant_new_string(identity.c_str());
      if (property == "SupportedUriSchemes" || property == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
      if (property == "CanRaise") return g_variant_new_boolean(TRUE);
      if (property == "CanQuit" || property == "HasTrackList") return g_variant_new_boolean(FALSE);
      return nullptr;
    }
    if (property == "PlaybackStatus") {
      std::lock_guard guard(lock);
      return g_variant_new_string(statusText(status));
    }
    if (property == "Metadata") return metadataVariant();
    if (property == "Rate" || property == "MinimumRate" || property == "MaximumRate" || property == "Volume") {
      return g_variant_new_double(1.0);
    }
    if (property == "Position") return g_variant_new_int64(0);
    if (property == "CanSeek") return g_variant_new_boolean(FALSE);
    if (property == "CanControl") return g_variant_new_boolean(TRUE);
    EnabledCommands now;
    {
      std::lock_guard guard(lock);
      now = enabled;
    }
    for (const auto& [name, on] : enabledProperties(now)) {
      if (property == name) return g_variant_new_boolean(on);
    }
    return nullptr;
  }

  static std::vector<std::pair<const char*, bool>> enabledProperties(const EnabledCommands& commands) {
    return {{"CanPlay", commands.playPause},
            {"CanPause", commands.playPause},
            {"CanGoNext", commands.next},
            {"CanGoPrevious", commands.previous}};
  }

  void emitPlayerChange(const char* property, GVariant* value) { emitPlayerChanges({{property, value}}); }

  void emitPlayerChanges(const std::vector<std::pair<const char*, GVariant*>>& values) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [property, value] : values) g_variant_builder_add(&changed, "{sv}", property, value);
    g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr), nullptr);
  }
};

namespace {

using State = MprisPlayer::State;

void methodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<State*>(data);
  static const std::pair<const char*, MprisPlayer::Request> requests[] = {
      {"PlayPause", MprisPlayer::Request::PlayPause}, {"Play", MprisPlayer::Request::Play},
      {"Pause", MprisPlayer::Request::Pause},         {"Stop", MprisPlayer::Request::Stop},
      {"Next", MprisPlayer::Request::Next},           {"Previous", MprisPlayer::Request::Previous},
      {"Raise", MprisPlayer::Request::Raise},
  };
  for (const auto& [name, request] : requests) {
    if (g_strcmp0(method, name) == 0) {
      foundation::DispatchQueue::main().async([handler = state->handler, request = request] { handler(request); });
      break;
    }
  }
  // Quit, Seek, SetPosition and OpenUri do nothing here, as the properties announce.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* property,
                      GError** error, gpointer data) {
  GVariant* value = static_cast<State*>(data)->property(interface, property);
  // GDBus expects an error to be set whenever a getter returns null.
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
  return value;
}

const GDBusInterfaceVTable kVTable = {methodCall, getProperty, nullptr, {nullptr}};

}  // namespace

std::unique_ptr<MprisPlayer> MprisPlayer::create(std::string name, std::string identity, Handler handler) {
  const std::optional<std::string> address = sessionBusAddress();
  if (!address) return nullptr;
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) {
    foundation::noticeLogText(std::string("Media player: no session bus: ") +
                              (error ? error->message : "unknown error"));
    g_clear_error(&error);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(connection, FALSE);

  auto state = std::make_shared<State>();
  state->name = "org.mpris.MediaPlayer2." + name;
  state->identity = std::move(identity);
  state->handler = std::move(handler);
  state->connection = connection;
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  state->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);

  // Registered with the player's own context as the thread's default, so the bus calls come to
  // the serving thread.
  g_main_context_push_thread_default(state->context);
  state->rootRegistration = g_dbus_connection_register_object(
      connection, kObjectPath, g_dbus_node_info_lookup_interface(state->node, kRootInterface), &kVTable, state.get(),
      nullptr, nullptr);
  state->playerRegistration = g_dbus_connection_register_object(
      connection, kObjectPath, g_dbus_node_info_lookup_interface(state->node, kPlayerInterface), &kVTable,
      state.get(), nullptr, nullptr);
  g_main_context_pop_thread_default(state->context);

  std::unique_ptr<MprisPlayer> player(new MprisPlayer(state));
  player->_thread = foundation::Thread::start([state] {
    g_main_context_push_thread_default(state->context);
    g_main_loop_run(state->loop);
    g_main_context_pop_thread_default(state->context);
  });
  return player;
}

MprisPlayer::MprisPlayer(std::shared_ptr<State> state) : _state(std::move(state)) {}

namespace {

// Runs `work` on the serving thread and waits for it.
template <class Work>
void onServingThread(State& state, Work work) {
  // The promise and the task live on this stack frame and are passed by address; waiting below
  // keeps them alive until the work is done. The serving loop must be running, or the wait does
  // not end.
  std::promise<void> done;
  auto task = [&] {
    work();
    done.set_value();
  };
  using Task = decltype(task);
  // From the serving thread itself the task runs at once inside this call, so the wait below finds
  // it already done.
  g_main_context_invoke(
      state.context,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        // Runs the task once; a second run would use a stack frame that is gone.
        return G_SOURCE_REMOVE;
      },
      &task);
  done.get_future().wait();
}

}  // namespace

MprisPlayer::~MprisPlayer() {
  // Besides giving up the name, this waits for a task on the loop and so proves that the loop is
  // running. A quit sent before it had started would be lost, and join() would hang.
  setPublished(false);
  g_dbus_connection_unregister_object(_state->connection, _state->rootRegistration);
  g_dbus_connection_unregister_object(_state->connection, _state->playerRegistration);
  g_main_loop_quit(_state->loop);
  // After this no callback can run, so connection, description, loop and context can be released.
  _thread.join();
  g_dbus_connection_close_sync(_state->connection, nullptr, nullptr);
  g_object_unref(_state->connection);
  g_dbus_node_info_unref(_state->node);
  g_main_loop_unref(_state->loop);
  g_main_context_unref(_state->context);
  std::lock_guard guard(_state->lock);
  // With no metadata left, replaceArtworkFile() only deletes the last picture.
  _state->metadata.reset();
  _state->replaceArtworkFile();
}

void MprisPlayer::setPublished(bool published) {
  State& state = *_state;
  onServingThread(state, [&] {
    if (published == (state.nameOwner != 0)) return;
    if (published) {
      state.nameOwner = g_bus_own_name_on_connection(state.connection, state.name.c_str(),
                                                     G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
                                                     [](GDBusConnection* connection, const gchar* name, gpointer) {
                                                       if (!connection) return;  // the bus went away
                                                       foundation::noticeLogText(std::string("Media player: the name ") +
                                                                                 name + " is taken by another program");
                                                     },
                                                     nullptr, nullptr);
    } else {
      g_bus_unown_name(state.nameOwner);
      state.nameOwner = 0;
    }
  });
  // The request is on its way; a round trip makes sure the bus has handled it.
  g_dbus_connection_call_sync(state.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                              nullptr);
}

void MprisPlayer::setPlaybackStatus(PlaybackStatus status) {
  {
    std::lock_guard guard(_state->lock);
    // An unchanged status sends no signal, so callers may report it as often as they like.
    if (_state->status == status) return;
    _state->status = status;
  }
  _state->emitPlayerChange("PlaybackStatus", g_variant_new_string(statusText(status)));
}

void MprisPlayer::setMetadata(std::optional<Metadata> metadata) {
  {
    std::lock_guard guard(_state->lock);
    _state->metadata = std::move(metadata);
    // Raised before the picture is written, so file name and track id carry the same new number.
    // There is no comparison as for the status: setting equal metadata again counts as a new
    // track, and clearing it raises the number too.
    ++_state->trackNumber;
    _state->replaceArtworkFile();
  }
  // Sent for cleared metadata as well; the map then holds just the no-track id.
  _state->emitPlayerChange("Metadata", _state->metadataVariant());
}

void MprisPlayer::setEnabledCommands(EnabledCommands commands) {
  EnabledCommands previous;
  {
    std::lock_guard guard(_state->lock);
    if (_state->enabled == commands) return;
    previous = std::exchange(_state->enabled, commands);
  }
  const auto before = State::enabledProperties(previous);
  const auto after = State::enabledProperties(commands);
  std::vector<std::pair<const char*, GVariant*>> changes;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i].second != before[i].second) changes.emplace_back(after[i].first, g_variant_new_boolean(after[i].second));
  }
  _state->emitPlayerChanges(changes);
}

}  // namespace hotkeys
