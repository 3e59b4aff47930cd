#include "Keychain.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/DispatchQueue.h"
#include "foundation/SessionBus.h"
#include "foundation/SystemLog.h"
#include "foundation/Thread.h"

namespace keychain {

namespace {

// A keyring answers in milliseconds; one being started by the bus takes a second or so.
constexpr std::chrono::seconds kCallTimeout{5};

const SecretSchema& passwordSchema() {
  // Items are matched by their two attributes alone, whoever stored them.
  static const SecretSchema schema = {"com.orvexa.Quellora.GenericPassword",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return schema;
}

// Cancels what uses its cancellable once the time is up.
class CallDeadline {
 public:
  CallDeadline() : _cancellable(g_cancellable_new()) {
    _watch = foundation::Thread::start([this] {
      std::unique_lock lock(_mutex);
      if (!_done.wait_for(lock, kCallTimeout, [this] { return _finished; })) g_cancellable_cancel(_cancellable);
    });
  }
  ~CallDeadline() {
    {
      std::lock_guard lock(_mutex);
      _finished = true;
    }
    _done.notify_all();
    _watch.join();
    g_object_unref(_cancellable);
  }
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  GCancellable* cancellable() const { return _cancellable; }
  bool passed() const { return g_cancellable_is_cancelled(_cancellable); }

 private:
  GCancellable* _cancellable;
  std::mutex _mutex;
  std::condition_variable _done;
  bool _finished = false;
  std::thread _watch;
};


// The desktop's secret service, through libsecret's shared instance on the process's session bus
// connection. That connection must not end the process when the bus goes away (its default for
// a shared bus connection). libsecret's objects deliver their signals and their clean-up to the
// main context current when they were made: a context of the keychain's own, run after every
// call, so that a service left behind (a bus that changed or went away) really lets its
// connection go and the next call connects afresh.
class ServiceConnection {
 public:
  ServiceConnection() : _context(g_main_context_new()) {}

  SecretService* service(const std::string& address, GCancellable* cancellable, GError** error) {
    if (address != _address) {
      forget();
      _address = address;
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, error);
    if (bus && g_dbus_connection_is_closed(bus)) {
      g_object_unref(bus);
      forget();
      bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, error);
    }
    if (!bus) return nullptr;
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, error);
    g_object_unref(bus);
    return service;
  }

  // Makes this thread's libsecret work run on the keychain's context while it lives.
  class Scope {
   public:
    explicit Scope(ServiceConnection& connection) : _connection(connection) {
      g_main_context_push_thread_default(_connection._context);
    }
    ~Scope() {
      _connection.runPending();
      g_main_context_pop_thread_default(_connection._context);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ServiceConnection& _connection;
  };

  // Drops libsecret's service (and with it the bus connection it holds).
  void forget() {
    secret_service_disconnect();
    runPending();
    _address.clear();
  }

 private:
  void runPending() {
    while (g_main_context_iteration(_context, FALSE)) {
    }
  }

  GMainContext* _context;
  std::string _address;
};

std::mutex& keychainMutex() {
  static std::mutex mutex;
  return mutex;
}

ServiceConnection& sharedConnection() {
  static ServiceConnection* connection = new ServiceConnection();  // for the process's life
  return *connection;
}

GHashTable* newAttributes(const std::string& service, const std::string& account) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return attributes;
}

// Runs `call` on the secret service; false (logged) when the service cannot be reached or the
// call fails. A failed call leaves the connection to be made afresh next time.
template <class Call>
bool withService(const char* what, Call&& call) {
  std::lock_guard lock(keychainMutex());
  const std::string address = foundation::SessionBus::address();
  if (address.empty()) {
    foundation::SystemLog::log(5, std::string("[Keychain] Cannot ") + what + ": there is no session bus");
    return false;
  }
  ServiceConnection::Scope scope(sharedConnection());
  CallDeadline deadline;
  GError* error = nullptr;
  SecretService* service = sharedConnection().service(address, deadline.cancellable(), &error);
  const bool done = service && call(service, deadline.cancellable(), &error);
  if (service) g_object_unref(service);
  if (!done && error) {
    foundation::SystemLog::log(5, std::string("[Keychain] Cannot ") + what + ": " +
                                      (deadline.passed() ? "no answer in time" : error->message));
    sharedConnection().forget();
  }
  g_clear_error(&error);
  return done;
}

// Runs `call` on the keychain's queue and hands its result to `done` on the main queue.
template <class Result>
void besideTheMainThread(std::function<Result()> call, std::function<void(Result)> done) {
  // Kept for the process's life: a quit never waits for a call under way.
  static const auto* queue = new std::shared_ptr<foundation::DispatchQueue>(
      foundation::DispatchQueue::serial("com.orvexa.keychain"));
  (*queue)->async([call = std::move(call), done = std::move(done)]() mutable {
    foundation::DispatchQueue::main().async(
        [result = call(), done = std::move(done)]() mutable { done(std::move(result)); });
  });
}

}  // namespace

void Keychain::passwordForService(const std::string& service, const std::string& account,
                                  std::function<void(std::optional<std::string>)> done) {
  besideTheMainThread<std::optional<std::string>>([service, account] { return passwordForService(service, account); },
                                                  std::move(done));
}

void Keychain::setPassword(const std::string& password, const std::string& service, const std::string& account,
                           std::function<void(bool)> done) {
  besideTheMainThread<bool>([password, service, account] { return setPassword(password, service, account); },
                            std::move(done));
}

void Keychain::deletePasswordForService(const std::string& service, const std::string& account,
                                        std::function<void(bool)> done) {
  besideTheMainThread<bool>([service, account] { return deletePasswordForService(service, account); },
                            std::move(done));
}

std::optional<std::string> Keychain::passwordForService(const std::string& service, const std::string& account) {
  std::optional<std::string> password;
  withService("read a password", [&](SecretService* secrets, GCancellable* cancellable, GError** error) {
    GHashTable* attributes = newAttributes(service, account);
    SecretValue* value = secret_service_lookup_sync(secrets, &passwordSchema(), attributes, cancellable, error);
    g_hash_table_unref(attributes);
    if (!value) return false;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    password = std::string(bytes, length);
    secret_value_unref(value);
    return true;
  });
  return password;
}

bool Keychain::setPassword(const std::string& password, const std::string& service, const std::string& account) {
  return withService("store a password", [&](SecretService* secrets, GCancellable* cancellable, GError** error) {
    GHashTable* attributes = newAttributes(service, account);
    // The service replaces only an item with exactly these attributes; one stored by another tool
    // (with more attributes) would stay beside the new one.
    if (!secret_service_clear_sync(secrets, &passwordSchema(), attributes, cancellable, error) && *error) {
      g_hash_table_unref(attributes);
      return false;
    }
    SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
    const gboolean stored = secret_service_store_sync(secrets, &passwordSchema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                      service.c_str(), value, cancellable, error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    return stored == TRUE;
  });
}

bool Keychain::deletePasswordForService(const std::string& service, const std::string& account) {
  return withService("delete a password", [&](SecretService* secrets, GCancellable* cancellable, GError** error) {
    GHashTable* attributes = newAttributes(service, account);
    const gboolean deleted = secret_service_clear_sync(secrets, &passwordSchema(), attributes, cancellable, error);
    g_hash_table_unref(attributes);
    return deleted == TRUE;
  });
}

}  // namespace keychain
