#include "cef/BrowserProcess.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "cef/ChromiumLaunch.h"
#include "cef/alsa/AlsaLaunchConfiguration.h"
#include "cef/Log.h"
#include "cef/PageScript.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"

namespace cef {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Returns a reference to the one process pointer, so initialize() and shutdown() can assign
// through it. It is null before the first start and again after a failed start or a shutdown.
BrowserProcess*& sharedProcess() {
  static BrowserProcess* process = nullptr;
  return process;
}

constexpr std::chrono::seconds kStartTimeout{30};
constexpr std::chrono::seconds kRenderHostTimeout{10};
// A popup target waits this long for its opener's window-open report before it is decided without.
constexpr std::chrono::milliseconds kWindowOpenWait{1000};
// A page that is still there this long after its close was asked for is asked again, up to
// kCloseAttempts times in all.
constexpr std::chrono::seconds kCloseRetryWait{1};
constexpr int kCloseAttempts = 5;
// A paused page target that nothing claims is let go after this.
constexpr std::chrono::seconds kUnclaimedWait{5};
// The class of Chromium's windows, by which they are told from the application's own.
constexpr const char* kWindowClass = "Quellora";
// A request for an app window is handed to the running Chromium at once; one that has not ended by
// then is not such a request.
constexpr std::chrono::seconds kAppWindowRequestTimeout{10};

const std::string kTemporaryFolderPrefix = "quellora-browser-";
// What Chromium adds to its temporary folder for the socket that keeps it single, which must fit
// in an AF_UNIX address.
const std::string kChromiumSocketInFolder = "/org.chromium.Chromium.XXXXXX/SingletonSocket";

// Where the layer's temporary folder may go, first choice first: the temporary folder, the user's
// runtime folder, /tmp.
std::vector<fs::path> temporaryFolderPlaces() {
  std::vector<fs::path> places;
  const auto add = [&](const fs::path& place) {
    if (!place.empty() && std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
  };
  std::error_code ignored;
  add(fs::temp_directory_path(ignored));
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) add(runtime);
  add("/tmp");
  return places;
}

// The first place where Chromium's socket path fits, or none.
std::optional<fs::path> temporaryFolderPlace(const std::vector<fs::path>& places, const std::string& folderName) {
  for (const fs::path& place : places) {
    const std::size_t socketPath = (place / folderName).string().size() + kChromiumSocketInFolder.size();
    if (socketPath < sizeof(sockaddr_un::sun_path)) return place;
  }
  return std::nullopt;
}

// What Chromium said last before it failed: its fatal lines, else its last few.
std::string lastWords(const std::vector<std::string>& lines) {
  std::vector<std::string> chosen;
  for (const std::string& line : lines) {
    if (line.find(":FATAL:") != std::string::npos) chosen.push_back(line);
  }
  if (chosen.empty()) chosen.assign(lines.end() - static_cast<long>(std::min<std::size_t>(lines.size(), 3)), lines.end());
  std::string text;
  for (const std::string& line : chosen) text += (text.empty() ? "" : " | ") + line;
  return text;
}

// Folders "quellora-browser-<pid>-..." of this user whose process has ended.
void removeFoldersOfEndedProcesses(const fs::path& temporary) {
  // A temporary folder that cannot be opened gives an empty loop rather than an exception.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(temporary, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kTemporaryFolderPrefix, 0) != 0) continue;
    char* end = nullptr;
    // For "quellora-browser-4312-Ab3dEf" this gives 4312 and leaves `end` at the "-"; for
    // "quellora-browser-old" it gives 0, and the entry is skipped below.
    const long pid = std::strtol(name.c_str() + kTemporaryFolderPrefix.size(), &end, 10);
    struct stat status;
    // lstat looks at the entry itself, so a symbolic link fails the folder test and its target is
    // left alone. Folders of other users are passed over too.
    if (pid <= 0 || !end || *end != '-' || ::lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid()) {
      continue;
    }
    // Signal 0 delivers nothing and just asks whether the process exists. ESRCH alone means that
    // it has ended; EPERM, for one, means a live process of another user, whose folder must stay.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

// Gives two lowercase digits for each byte, so 16 bytes make 32 characters.
std::string randomHex(size_t bytes) {
  std::random_device device;
  static const char* const kDigits = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < bytes; ++i) {
    // The high half goes first: 0xA7 becomes "a7".
    unsigned value = device() & 0xFF;
    text.push_back(kDigits[value >> 4]);
    text.push_back(kDigits[value & 0xF]);
  }
  return text;
}

// Chromium's audio goes to our ALSA plugin, which plays it through the Core Audio stand-in, where
// the capture follows it. Without the configuration the page plays to Chromium's own output.
std::optional<AlsaLaunchConfiguration> audioRouting(const fs::path& folder) {
  std::string error;
  auto configuration = AlsaLaunchConfiguration::write(folder.string(), AlsaLaunchConfiguration::builtPluginPath(), error);
  if (!configuration) logLine("page audio is not captured: " + error);
  // Empty when the configuration could not be written; start() then adds neither the audio
  // switches nor the audio environment and goes on.
  return configuration;
}

// Chromium keeps only the last of a repeated feature switch, so lists are merged into one.
void addSwitch(std::vector<std::string>& switches, const std::string& added) {
  // With "--disable-features=A" in the list, adding "--disable-features=B" leaves the single entry
  // "--disable-features=A,B". A list switch with no earlier entry, and every other switch, is
  // appended as it is.
  for (const char* listSwitch : {"--disable-features=", "--enable-features="}) {
    const std::string prefix = listSwitch;
    if (added.rfind(prefix, 0) != 0) continue;
    for (std::string& existing : switches) {
      if (existing.rfind(prefix, 0) == 0) {
        existing += "," + added.substr(prefix.size());
        return;
      }
    }
  }
  switches.push_back(added);
}

// Gives an empty string when the key is absent or its value is not a string, so callers test for
// emptiness and malformed messages raise no exception here.
std::string text(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Null unless a process is starting, running or stopping, so callers have to check it.
BrowserProcess* BrowserProcess::shared() { return sharedProcess(); }

// Runs `task` on the main loop after the delay. The handler holds the timer, which would otherwise
// be destroyed on return and cancel the wait. Tasks may capture `this`, because a task whose
// `_alive` token has expired by then is dropped.
void BrowserProcess::after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(foundation::RunLoop::main().context(), delay);
  timer->async_wait([timer, alive = std::weak_ptr<bool>(_alive), task = std::move(task)](std::error_code error) {
    if (!error && !alive.expired()) task();
  });
}

bool BrowserProcess::initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application) {
  if (sharedProcess()) {
    logLine("the browser layer is already initialised");
    return false;
  }
  auto* process = new BrowserProcess();
  // Published before start(), which runs the main loop while it waits, so code called from there
  // already finds the process. A failed start takes it back after stop() has cleaned up whatever
  // was set up so far.
  sharedProcess() = process;
  if (!process->start(args, settings, std::move(application))) {
    process->stop();
    sharedProcess() = nullptr;
    delete process;
    return false;
  }
  return true;
}

void BrowserProcess::shutdown() {
  BrowserProcess* process = sharedProcess();
  if (!process) return;
  // The shared pointer stays set during stop(), which still runs the main loop and tells browsers
  // that they are closed.
  process->stop();
  sharedProcess() = nullptr;
  delete process;
}

bool BrowserProcess::start(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application) {
  // A write to a pipe whose reader has died must fail, not end the program.
  ::signal(SIGPIPE, SIG_IGN);

  std::string error;
  std::optional<std::string> chromium = locateChromium(error);
  if (!chromium) {
    logLine(error);
    return false;
  }

  // Chromium leaves its singleton socket and cookie in the temporary folder when it is killed, so
  // it gets one of the layer's own, named after this process, where the socket's path fits; one
  // left by a process that was killed itself goes now.
  std::error_code fsError;
  const std::vector<fs::path> places = temporaryFolderPlaces();
  for (const fs::path& place : places) removeFoldersOfEndedProcesses(place);
  const std::string folderName = kTemporaryFolderPrefix + std::to_string(::getpid()) + "-XXXXXX";
  const std::optional<fs::path> temporary = temporaryFolderPlace(places, folderName);
  if (!temporary) {
    logLine("no temporary folder for the browser: Chromium's socket path would be too long in " +
            places.front().string());
    return false;
  }
  std::string pattern = (*temporary / folderName).string();
  if (!::mkdtemp(pattern.data())) {
    logLine("no temporary folder for the browser in " + temporary->string());
    return false;
  }
  _temporaryFolder = pattern;
  fs::path profile(settings.cache_path.ToString());
  if (profile.empty()) {
    profile = _temporaryFolder / "profile";
    fs::create_directories(profile, fsError);
  } else if (!fs::create_directories(profile, fsError) && fsError) {
    logLine("cannot create the browser's cache folder " + profile.string() + ": " + fsError.message());
    return false;
  }
  fs::path staging = profile / "Downloads in progress";
  fs::create_directories(staging, fsError);
  _downloads = std::make_unique<DownloadManager>(staging);

  std::string renderHost = settings.browser_subprocess_path.empty() ? bundledRenderHostPath()
                                                                    : settings.browser_subprocess_path.ToString();
  if (renderHost.empty() || ::access(renderHost.c_str(), X_OK) != 0) {
    logLine("no render host at " + renderHost + ": pages run without the registered extensions");
  } else if (!_renderHost.start(renderHost, [this](const json& message) { renderHostMessage(message); },
                                kRenderHostTimeout, error)) {
    logLine(error + ": pages run without the registered extensions");
  }
  _bindingName = "__quellora_binding_" + randomHex(16);
  _pageScripts = pageScripts(_bindingName, _renderHost.extensions());

  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::Create();
  if (!settings.command_line_args_disabled) {
    for (int i = 1; i < args.argc && args.argv; ++i) commandLine->AppendArgument(args.argv[i] ? args.argv[i] : "");
  }
  if (application) application->OnBeforeCommandLineProcessing("", commandLine);

  ChromiumLaunchOptions options;
  options.executable = *chromium;
  options.userDataDir = profile.string();
  options.userAgent = !settings.user_agent.empty()        ? settings.user_agent.ToString()
                      : !settings.product_version.empty() ? userAgentForProduct(settings.product_version)
                                                          : std::string();
  const char* display = std::getenv("DISPLAY");
  // The same setting that keeps the interface headless keeps the browser's windows away.
  const char* forcedHeadless = std::getenv("QUELLORA_HEADLESS");
  options.headless = !(display && *display) || (forcedHeadless && std::string(forcedHeadless) == "1");
  options.noSandbox = ::geteuid() == 0 || settings.no_sandbox;
  if (!options.headless) options.windowClass = kWindowClass;
  options.extraSwitches = commandLine->GetArgv();
  const auto audio = audioRouting(profile / "QuelloraAudio");
  if (audio) {
    for (const std::string& audioSwitch : audio->switches) addSwitch(options.extraSwitches, audioSwitch);
  }

  int toChromium[2], fromChromium[2];
  if (::pipe2(toChromium, O_CLOEXEC) != 0) return false;
  if (::pipe2(fromChromium, O_CLOEXEC) != 0) {
    ::close(toChromium[0]);
    ::close(toChromium[1]);
    return false;
  }
  // Chromium's own log lines would fill the program's terminal: only the last few are kept, for
  // when it fails to start.
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) {
    for (int descriptor : {toChromium[0], toChromium[1], fromChromium[0], fromChromium[1]}) ::close(descriptor);
    return false;
  }
  std::vector<std::pair<std::string, std::string>> environment = {{"TMPDIR", _temporaryFolder.string()}};
  if (audio) environment.insert(environment.end(), audio->environment.begin(), audio->environment.end());
  bool spawned = _chromium.spawn(chromiumArguments(options),
                                 {{2, output[1]}, {3, toChromium[0]}, {4, fromChromium[1]}}, environment, error);
  _launchOptions = options;
  _chromiumEnvironment = environment;
  ::close(output[1]);
  ::close(toChromium[0]);
  ::close(fromChromium[1]);
  asio::io_context& context = foundation::RunLoop::main().context();
  _chromiumOutput = std::make_unique<OutputTail>(context, output[0]);
  if (!spawned) {
    ::close(toChromium[1]);
    ::close(fromChromium[0]);
    logLine("Chromium (" + *chromium + ") did not start: " + error);
    return false;
  }
  _devTools = std::make_unique<DevToolsConnection>(context, FramedChannel::create(context, fromChromium[0], toChromium[1]));
  _devTools->start([this](const std::string& session, const std::string& method,
                          const json& params) { onEvent(session, method, params); },
                   [this] { onChromiumGone(); });

  bool answered = false;
  CommandResult version;
  _devTools->send("Browser.getVersion", json::object(), "", [&](const CommandResult& result) {
    version = result;
    answered = true;
  }, kStartTimeout);
  foundation::RunLoop::main().runUntil([&] { return answered; }, kStartTimeout + std::chrono::seconds(1));
  if (!answered || !version.ok()) {
    // What it wrote before it ended names what failed (a path, a display).
    _chromium.waitFor(std::chrono::seconds(1));
    const std::string said = lastWords(_chromiumOutput->lines());
    logLine("Chromium (" + *chromium + ") started but did not answer on its pipe" +
            (options.headless ? std::string() : "; is $DISPLAY a running X server?") +
            (said.empty() ? std::string() : "; it said: " + said));
    return false;
  }
  _devTools->send("Target.setDiscoverTargets", {{"discover", true}});
  _devTools->send("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
  _devTools->send("Browser.setDownloadBehavior",
                  {{"behavior", "allowAndName"}, {"downloadPath", staging.string()}, {"eventsEnabled", true}});

  _started = true;
  if (application) {
    if (CefRefPtr<CefBrowserProcessHandler> handler = application->GetBrowserProcessHandler()) {
      asio::post(context, [handler] { handler->OnContextInitialized(); });
    }
  }
  return true;
}

void BrowserProcess::stop() {
  _stopping = true;
  auto browsers = _browsers;
  for (auto& [id, browser] : browsers) browserClosed(*browser);
  if (_devTools && _devTools->isOpen()) {
    _devTools->send("Browser.close");
    foundation::RunLoop::main().runUntil([this] { return !_devTools->isOpen(); }, std::chrono::seconds(5));
  }
  _chromium.waitFor(std::chrono::seconds(5));
  _chromium.terminate();
  if (_devTools) _devTools->close();
  _renderHost.stop();
  _chromiumOutput.reset();
  _downloads.reset();
  if (!_temporaryFolder.empty()) {
    std::error_code ignored;
    fs::remove_all(_temporaryFolder, ignored);
  }
}

void BrowserProcess::onChromiumGone() {
  if (_stopping || !_started) return;  // during start-up, start() reports it
  logLine("Chromium has ended unexpectedly; its browsers are closed");
  // Copied for the same reason as in stop(): each pass removes a browser from the map.
  auto browsers = _browsers;
  for (auto& [id, browser] : browsers) {
    // The crash is passed on first, while the browser is still open and registered.
    browser->handleCrash("crashed");
    browserClosed(*browser);
  }
}

// True means that the request is under way, not that a browser exists: the browser appears later,
// and a failure reported by then is just logged. A parent view is used only when Chromium has
// windows; headless, the page is made without it.
bool BrowserProcess::createBrowser(CefRefPtr<CefClient> client, const std::string& url, void* parentView) {
  if (!isRunning()) return false;
  if (parentView && !_launchOptions.windowClass.empty()) return openAppWindow(std::move(client), url, parentView);
  // The first document of a target made with its URL is there before the target pauses, so the
  // page is loaded only once the session is prepared.
  _devTools->send("Target.createTarget", {{"url", "about:blank"}},
                  "", [this, client, url](const CommandResult& result) {
                    std::string targetId = result.ok() ? text(result.result, "targetId") : "";
                    if (targetId.empty()) {
                      logLine("Chromium made no page for a new browser: " + result.errorMessage);
                      return;
                    }
                    // Records what the new page is for. The attach event may have come before this
                    // answer or may still be on its way, so adoption is tried here and again in
                    // targetAttached().
                    _awaitedTargets[targetId] = {client, url.empty() ? "about:blank" : url, nullptr, ""};
                    adoptCreatedTarget(targetId);
                  });
  return true;
}

// Joins the two halves of a created page: the request, with client and URL, and the attached
// session. Whichever arrives first finds the other absent and returns; the second call makes the
// browser. Both entries are erased, so a target is adopted once.
void BrowserProcess::adoptCreatedTarget(const std::string& targetId) {
  auto awaited = _awaitedTargets.find(targetId);
  auto attached = _unclaimedTargets.find(targetId);
  if (awaited == _awaitedTargets.end() || attached == _unclaimedTargets.end()) return;
  // Copied out before the erasures below, which invalidate the iterators.
  CefRefPtr<CefClient> client = awaited->second.client;
  std::string url = awaited->second.url;
  std::string sessionId = attached->second;
  _awaitedTargets.erase(awaited);
  _unclaimedTargets.erase(attached);
  CefRefPtr<PageBrowser> browser(new PageBrowser(_nextBrowserIdentifier++, client, false, targetId, sessionId));
  _browsers[browser->GetIdentifier()] = browser;
  addSession(sessionId, browser);
  browser->didCreate();
  // Chromium navigates at once, while the page's domains are still being enabled in the renderer;
  // navigating before they are would lose the first load's events.
  prepareSession(sessionId, browser, [this, sessionId, url] { _devTools->send("Page.navigate", {{"url", url}}, sessionId); });
}

// Starts the executable a second time with the same profile. That process passes the request to
// the running Chromium and exits, so a prompt exit is the sign of success, and one still running
// at the time limit is ended.
bool BrowserProcess::openAppWindow(CefRefPtr<CefClient> client, const std::string& url, void* parentView) {
  // Its title tells its window from the others; the page is loaded once the window is in place.
  const std::string title = "quellora-page-" + std::to_string(::getpid()) + "-" + std::to_string(_nextAppWindow++);
  // With process 4312 and counter 7 this is "data:text/html,<title>quellora-page-4312-7</title>".
  // The counter keeps two requests of one process apart.
  const std::string placeholder = "data:text/html,<title>" + title + "</title>";
  int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ChildProcess request;
  std::string error;
  const bool spawned =
      request.spawn(appWindowArguments(_launchOptions, placeholder), {{1, quiet}, {2, quiet}}, _chromiumEnvironment, error);
  ::close(quiet);
  if (!spawned) {
    logLine("Chromium opened no window for a new browser: " + error);
    return false;
  }
  if (!request.waitFor(kAppWindowRequestTimeout)) {
    logLine("Chromium did not take the request for a new browser's window");
    request.terminate();
    return false;
  }
  // The key is the placeholder's full URL, by which targetAttached() recognises the window's page
  // when it arrives.
  _awaitedAppWindows[placeholder] = {client, url.empty() ? "about:blank" : url, parentView, title};
  return true;
}

void BrowserProcess::adoptAppWindow(const std::string& targetId, const std::string& sessionId,
                                    const std::string& placeholderUrl, PendingCreation creation) {
  CefRefPtr<PageBrowser> browser(new PageBrowser(_nextBrowserIdentifier++, creation.client, false, targetId, sessionId));
  browser->setPlaceholder(placeholderUrl, creation.placeholderTitle);
  _browsers[browser->GetIdentifier()] = browser;
  addSession(sessionId, browser);
  browser->didCreate();
  // The first load waits for both the session and the window, so that it shows where it belongs.
  auto pending = std::make_shared<int>(2);
  auto navigate = [this, pending, sessionId, url = creation.url, alive = std::weak_ptr<bool>(_alive)] {
    if (--*pending == 0 && !alive.expired() && isRunning()) _devTools->send("Page.navigate", {{"url", url}}, sessionId);
  };
  browser->showInView(creation.parentView, _chromium.pid(), _launchOptions.windowClass, navigate);
  prepareSession(sessionId, browser, navigate);
}

CefRefPtr<PageBrowser> BrowserProcess::browserWithIdentifier(int identifier) {
  auto it = _browsers.find(identifier);
  return it == _browsers.end() ? nullptr : it->second;
}

CefRefPtr<PageBrowser> BrowserProcess::browserWithTarget(const std::string& targetId) const {
  for (const auto& [id, browser] : _browsers) {
    if (browser->targetId() == targetId) return browser;
  }
  return nullptr;
}

// Gives each DevTools frame id a stable number. If "A" is new and gets 5, asking again returns 5
// and "B" then gets 6; emplace leaves an existing entry alone, and the counter moves only on an
// insertion.
int64_t BrowserProcess::frameIdentifier(const std::string& devToolsFrameId) {
  auto [it, added] = _frameIdentifiers.emplace(devToolsFrameId, _nextFrameIdentifier);
  if (added) ++_nextFrameIdentifier;
  return it->second;
}

// Several sessions may lead to one browser: the page's own and those of frames that run in another
// process.
void BrowserProcess::addSession(const std::string& sessionId, CefRefPtr<PageBrowser> browser) {
  _sessions[sessionId] = std::move(browser);
}

// Sends a paused target all its settings and then lets it run. The resume command must stay last,
// or page code could start before the scripts are in. `onReady` may be empty, and it is called
// whatever the resume command's result.
void BrowserProcess::prepareSession(const std::string& sessionId, CefRefPtr<PageBrowser> browser,
                                    std::function<void()> onReady) {
  // Runtime first: only then does the binding reach a context that is already there (a popup's
  // first document).
  _devTools->send("Runtime.enable", json::object(), sessionId);
  _devTools->send("Runtime.addBinding", {{"name", _bindingName}}, sessionId);
  _devTools->send("Page.enable", json::object(), sessionId);
  for (const auto& script : _pageScripts) {
    // Also at once: a popup's first document is there before its target is attached.
    _devTools->send("Page.addScriptToEvaluateOnNewDocument", {{"source", script}, {"runImmediately", true}}, sessionId);
  }
  browser->addDocumentScripts(sessionId);
  _devTools->send("Page.setLifecycleEventsEnabled", {{"enabled", true}}, sessionId);
  // Sessions of child frames skip this too, since their id differs from the page's.
  if (browser->pageSessionId() == sessionId && !browser->IsPopup()) {
    // The main frame's documents wait at their response until the client has prepared for them.
    // (A popup's first request is under way before it can be held.)
    _devTools->send("Fetch.enable",
                    {{"patterns", json::array({{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Response"}}})}},
                    sessionId);
  }
  _devTools->send("Network.enable", json::object(), sessionId);
  // Auto-attach covers one level, so each session asks for its own children; their events reach
  // targetAttached() with this session as parent.
  _devTools->send("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
                  sessionId);
  _devTools->send("Runtime.runIfWaitingForDebugger", json::object(), sessionId, [onReady](const CommandResult&) {
    if (onReady) onReady();
  });
}

void BrowserProcess::closeTarget(const std::string& targetId) { closeTarget(targetId, kCloseAttempts); }

void BrowserProcess::closeTarget(const std::string& targetId, int attemptsLeft) {
  if (!isRunning()) return;
  _devTools->send("Target.closeTarget", {{"targetId", targetId}});
  // Chromium answers yes and yet keeps a page whose close met its first navigation into another
  // process: a browser's page is asked again while it stays, and at last let go of here.
  after(kCloseRetryWait, [this, targetId, attemptsLeft] {
    CefRefPtr<PageBrowser> open = browserWithTarget(targetId);
    if (!open || !isRunning()) return;
    if (attemptsLeft > 1) return closeTarget(targetId, attemptsLeft - 1);
    logLine("Chromium kept a closed page open: " + targetId);
    browserClosed(*open);
  });
}

void BrowserProcess::onEvent(const std::string& sessionId, const std::string& method, const json& params) {
  if (!sessionId.empty()) {
    if (auto refused = _refusedPopupSessions.find(sessionId); refused != _refusedPopupSessions.end()) {
      if (method == "Fetch.requestPaused") {
        _devTools->send("Fetch.failRequest", {{"requestId", text(params, "requestId")}, {"errorReason", "BlockedByClient"}},
                        sessionId);
        closeTarget(refused->second);
      }
      return;
    }
    if (method == "Target.attachedToTarget") return targetAttached(sessionId, params);
    if (method == "Target.detachedFromTarget") {
      _sessions.erase(text(params, "sessionId"));
      return;
    }
    auto browser = _sessions.find(sessionId);
    if (browser == _sessions.end()) return;
    CefRefPtr<PageBrowser> target = browser->second;
    target->handleEvent(sessionId, method, params);
    if (method == "Page.windowOpen") pairPopups(target);
    return;
  }
  if (method == "Target.attachedToTarget") {
    targetAttached("", params);
  } else if (method == "Target.detachedFromTarget") {
    targetDetached(text(params, "sessionId"));
  } else if (method == "Target.targetDestroyed") {
    if (CefRefPtr<PageBrowser> browser = browserWithTarget(text(params, "targetId"))) browserClosed(*browser);
  } else if (method == "Target.targetCrashed") {
    std::string targetId = text(params, "targetId");
    for (auto& [id, browser] : _browsers) {
      if (browser->targetId() == targetId) return browser->handleCrash(text(params, "status"));
      // A child frame's own process: the page lives on without that frame's document.
      if (auto frame = browser->frameWithDevToolsId(targetId)) return frame->clearContext();
    }
  } else if (method == "Browser.downloadWillBegin") {
    std::string frameId = text(params, "frameId");
    CefRefPtr<PageBrowser> owner;
    for (auto& [id, browser] : _browsers) {
      if (browser->frameWithDevToolsId(frameId)) owner = browser;
    }
    if (!owner && !_browsers.empty()) owner = _browsers.begin()->second;
    _downloads->willBegin(owner, params);
  } else if (method == "Browser.downloadProgress") {
    _downloads->progress(params);
  }
}

// Sorts each new target: frames join their parent's browser, app windows and popups take their own
// routes, other paused pages wait to be claimed, and the rest are released. Each route has to
// resume or close a paused target, or it would hang.
void BrowserProcess::targetAttached(const std::string& parentSessionId, const json& params) {
  std::string sessionId = text(params, "sessionId");
  const json& info = params.value("targetInfo", json::object());
  std::string type = text(info, "type");
  std::string targetId = text(info, "targetId");
  bool waiting = params.value("waitingForDebugger", false);
  if (sessionId.empty()) return;

  if (!parentSessionId.empty()) {
    auto parent = _sessions.find(parentSessionId);
    if (parent != _sessions.end() && type == "iframe") {
      CefRefPtr<PageBrowser> browser = parent->second;
      browser->addChildSession(sessionId);
      addSession(sessionId, browser);
      prepareSession(sessionId, browser);
      return;
    }
    // Workers and the like: nothing of the layer's runs there.
    if (waiting) _devTools->send("Runtime.runIfWaitingForDebugger", json::object(), sessionId);
    _devTools->send("Target.detachFromTarget", {{"sessionId", sessionId}}, parentSessionId);
    return;
  }
  if (type == "page" && waiting) {
    if (auto app = _awaitedAppWindows.find(text(info, "url")); app != _awaitedAppWindows.end()) {
      PendingCreation creation = std::move(app->second);
      const std::string placeholder = app->first;
      _awaitedAppWindows.erase(app);
      return adoptAppWindow(targetId, sessionId, placeholder, std::move(creation));
    }
    // The second condition keeps a page that createBrowser() asked for from being treated as a
    // popup.
    if (!text(info, "openerId").empty() && _awaitedTargets.count(targetId) == 0) {
      return popupAttached(sessionId, info);
    }
    // Stored before the adoption is tried, because adoptCreatedTarget() looks for it there. If the
    // answer to createTarget is still to come, the entry waits for it.
    _unclaimedTargets[targetId] = sessionId;
    adoptCreatedTarget(targetId);
    after(kUnclaimedWait, [this, targetId, sessionId] {
      auto unclaimed = _unclaimedTargets.find(targetId);
      // An adopted target is no longer in the map. The session is compared too, so that this timer
      // leaves alone a later attachment of the same target.
      if (unclaimed == _unclaimedTargets.end() || unclaimed->second != sessionId) return;
      _unclaimedTargets.erase(unclaimed);
      _devTools->send("Runtime.runIfWaitingForDebugger", json::object(), sessionId);
      _devTools->send("Target.detachFromTarget", {{"sessionId", sessionId}});
    });
    return;
  }
  // Chromium's own pages and those that were there before the layer attached.
  if (waiting) _devTools->send("Runtime.runIfWaitingForDebugger", json::object(), sessionId);
  _devTools->send("Target.detachFromTarget", {{"sessionId", sessionId}});
}

void BrowserProcess::popupAttached(const std::string& sessionId, const json& info) {
  std::string openerId = text(info, "openerId");
  CefRefPtr<PageBrowser> opener = browserWithTarget(openerId);
  std::string targetId = text(info, "targetId");
  if (!opener) {
    refusePopup(sessionId, targetId);
    return;
  }
  _waitingPopups[openerId].push_back({sessionId, targetId, text(info, "url")});
  pairPopups(opener);
  after(kWindowOpenWait, [this, opener, sessionId] {
    auto& waiting = _waitingPopups[opener->targetId()];
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (it->sessionId != sessionId) continue;
      WaitingPopup popup = *it;
      waiting.erase(it);
      decidePopup(opener, popup.sessionId, popup.targetId, {popup.url, "", CefPopupFeatures()});
      return;
    }
  });
}

// Matches popups to window-open reports first to first, and is called when either one arrives.
// With two popups and one report, the first popup is decided and the second waits for its own
// report or the time limit.
void BrowserProcess::pairPopups(CefRefPtr<PageBrowser> opener) {
  auto& waiting = _waitingPopups[opener->targetId()];
  auto& opens = opener->windowOpens();
  while (!waiting.empty() && !opens.empty()) {
    WaitingPopup popup = waiting.front();
    waiting.pop_front();
    PageBrowser::WindowOpen open = opens.front();
    opens.pop_front();
    decidePopup(opener, popup.sessionId, popup.targetId, open);
  }
}

// Asks the client whether a popup may open, then adopts or refuses it. Without a life span handler
// it is allowed at once and shares the opener's client.
void BrowserProcess::decidePopup(CefRefPtr<PageBrowser> opener, const std::string& sessionId,
                                 const std::string& targetId, PageBrowser::WindowOpen open) {
  CefRefPtr<CefClient> client = opener->GetClient();
  CefRefPtr<CefLifeSpanHandler> handler = client ? client->GetLifeSpanHandler() : nullptr;
  CefRefPtr<CefFrame> frame = opener->GetMainFrame();
  auto finish = [sessionId, targetId, alive = std::weak_ptr<bool>(_alive)](bool cancelled,
                                                                          CefRefPtr<CefClient> popupClient) {
    // The answer can come after a shutdown, so the process is looked up afresh and its token
    // checked before any map is touched.
    BrowserProcess* process = BrowserProcess::shared();
    if (!process || alive.expired()) return;
    if (cancelled) return process->refusePopup(sessionId, targetId);
    CefRefPtr<PageBrowser> popup(
        new PageBrowser(process->_nextBrowserIdentifier++, popupClient, true, targetId, sessionId));
    process->_browsers[popup->GetIdentifier()] = popup;
    process->addSession(sessionId, popup);
    // No navigation follows, unlike for a created page: the popup loads its own URL once resumed.
    process->prepareSession(sessionId, popup);
    popup->didCreate();
  };
  if (!handler) return finish(false, client);
  // The decision is the client's, on a thread other than the UI thread; the popup stays paused
  // meanwhile.
  foundation::DispatchQueue::global().async([opener, frame, handler, client, open, finish] {
    CefWindowInfo windowInfo;
    CefBrowserSettings settings;
    CefRefPtr<CefClient> popupClient = client;
    bool noJavascriptAccess = false;
    // A width or a height in the window's features asks for a separate popup window; with neither
    // it counts as a new foreground tab.
    cef_window_open_disposition_t disposition =
        open.features.widthSet || open.features.heightSet ? WOD_NEW_POPUP : WOD_NEW_FOREGROUND_TAB;
    // `popupClient` starts as the opener's client, and the handler may replace it; the popup gets
    // whatever is there afterwards.
    bool cancelled = handler->OnBeforePopup(opener.get(), frame, open.url, open.name, disposition, true, open.features,
                                            windowInfo, popupClient, settings, &noJavascriptAccess);
    // Back to the main queue, because `finish` changes the maps of browsers and sessions.
    foundation::DispatchQueue::main().async([finish, cancelled, popupClient] { finish(cancelled, popupClient); });
  });
}

void BrowserProcess::refusePopup(const std::string& sessionId, const std::string& targetId) {
  // Closing a paused popup would freeze its opener inside window.open, so resume it with every
  // request failed, then close it.
  _refusedPopupSessions[sessionId] = targetId;
  _devTools->send("Fetch.enable", {{"patterns", json::array({{{"urlPattern", "*"}}})}}, sessionId);
  _devTools->send("Runtime.runIfWaitingForDebugger", json::object(), sessionId);
  // Covers a popup that makes no request and so never reaches the closing step in onEvent(). The
  // entry is gone if its session has been detached in the meantime.
  after(std::chrono::seconds(2), [this, sessionId, targetId] {
    if (_refusedPopupSessions.count(sessionId)) closeTarget(targetId);
  });
}

// Clears a refused popup's entry, then closes the browser if this was the page's own session; any
// other session leaves it open.
void BrowserProcess::targetDetached(const std::string& sessionId) {
  _refusedPopupSessions.erase(sessionId);
  auto it = _sessions.find(sessionId);
  if (it == _sessions.end()) return;
  CefRefPtr<PageBrowser> browser = it->second;
  if (browser->pageSessionId() == sessionId) browserClosed(*browser);
}

// One closing page can lead here more than once, by its detached and destroyed events or by
// stop(), and the first check makes the later calls do nothing.
void BrowserProcess::browserClosed(PageBrowser& browser) {
  if (browser.isClosed()) return;
  // The erasures below may drop the last other references, and didClose() still needs the object.
  CefRefPtr<PageBrowser> keep(&browser);
  for (const auto& sessionId : browser.sessions()) _sessions.erase(sessionId);
  _browsers.erase(browser.GetIdentifier());
  browser.didClose();
}

// Carries messages from the render host to the browser they name. An absent number is read as 0,
// and a message whose browser is not found, perhaps because it has closed, is dropped.
void BrowserProcess::renderHostMessage(const json& message) {
  std::string kind = text(message, "t");
  CefRefPtr<PageBrowser> browser = browserWithIdentifier(message.value("browser", 0));
  if (!browser) return;
  if (kind == "message") {
    CefRefPtr<CefProcessMessage> processMessage = CefProcessMessage::Create(text(message, "name"));
    CefRefPtr<CefListValue> list = processMessage->GetArgumentList();
    size_t index = 0;
    for (const auto& argument : message.value("args", json::array())) {
      // An argument that is not a string becomes an empty one, so the others keep their positions:
      // ["a", 5, "b"] arrives as "a", "", "b".
      list->SetString(index++, argument.is_string() ? argument.get<std::string>() : std::string());
    }
    if (CefRefPtr<CefClient> client = browser->GetClient()) {
      client->OnProcessMessageReceived(browser.get(), PID_RENDERER, processMessage);
    }
  } else if (kind == "frame") {
    // The number is the kind handed out by frameIdentifier(), not DevTools' own id; a frame that
    // is no longer found ends the matter.
    CefRefPtr<CefFrame> frame = browser->GetFrame(message.value("frame", int64_t{0}));
    if (!frame) return;
    std::string op = text(message, "op");
    if (op == "execute") frame->ExecuteJavaScript(text(message, "code"), "", 0);
    if (op == "load") frame->LoadURL(text(message, "url"));
    if (op == "loadString") frame->LoadString(text(message, "html"), text(message, "url"));
  }
}

}  // namespace cef
