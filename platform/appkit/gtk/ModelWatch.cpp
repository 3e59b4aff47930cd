/*
 * Collapses bursts of requests into spaced-out passes and hashes what a window shows. A request
 * arms one GLib source; when it fires, it frees the slot, stamps the time and runs the stored
 * callback. These steps share one Watch without a lock, so they belong on the main thread. The
 * digest keeps no state: it folds a window and its view tree into one number, for comparing with
 * an earlier one.
 */
#include "ModelWatch.h"

#include <glib.h>

#include <functional>
#include <string>

#include "../Button.h"
#include "../ImageView.h"
#include "../ProgressIndicator.h"
#include "../TableView.h"
#include "../TextField.h"
#include "../TextView.h"
#include "../Toolbar.h"
#include "../View.h"
#include "../Window.h"
#include "GlibLoop.h"

namespace appkit::gtk {

namespace {

struct Watch {
  std::function<void()> pass;
  guint source = 0;
  std::chrono::steady_clock::time_point lastPass;
};

Watch& watch() {
  static Watch* instance = new Watch;  // served by GLib until the process ends
  return *instance;
}

gboolean runPass(gpointer) {
  Watch& w = watch();
  // Cleared before the pass runs, so that a request made during the pass can arm the next one.
  w.source = 0;
  w.lastPass = std::chrono::steady_clock::now();
  if (w.pass) w.pass();
  return G_SOURCE_REMOVE;
}

void mix(std::size_t& digest, std::size_t value) { digest ^= value + 0x9e3779b97f4a7c15ull + (digest << 6) + (digest >> 2); }
void mix(std::size_t& digest, double value) { mix(digest, std::hash<double>{}(value)); }
void mix(std::size_t& digest, const std::string& value) { mix(digest, std::hash<std::string>{}(value)); }
void mix(std::size_t& digest, const Rect& rect) {
  mix(digest, rect.minX());
  mix(digest, rect.minY());
  mix(digest, rect.width());
  mix(digest, rect.height());
}

// A view goes in before its subviews, and hidden views are walked too. The flag is raised here but
// not lowered, so the caller clears it before the walk.
void digestTree(const View& view, std::size_t& digest, bool* needsDisplay) {
  mix(digest, reinterpret_cast<std::size_t>(&view));
  mix(digest, view.frame());
  mix(digest, static_cast<std::size_t>(view.isHidden()));
  if (view.needsDisplay()) *needsDisplay = true;
  if (auto* control = dynamic_cast<const Control*>(&view)) {
    mix(digest, control->stringValue());
    mix(digest, control->doubleValue());
    mix(digest, static_cast<std::size_t>(control->isEnabled()));
    // Images count by address: another image object changes the digest, drawing into the same one
    // does not.
    mix(digest, reinterpret_cast<std::size_t>(control->cell()->image().get()));
  }
  if (auto* field = dynamic_cast<const TextField*>(&view); field && field->currentEditor()) {
    mix(digest, field->currentEditor()->string());
    mix(digest, field->currentEditor()->selectedRange().location);
    mix(digest, field->currentEditor()->selectedRange().length);
  }
  if (auto* image = dynamic_cast<const ImageView*>(&view)) mix(digest, reinterpret_cast<std::size_t>(image->image().get()));
  if (auto* progress = dynamic_cast<const ProgressIndicator*>(&view)) {
    mix(digest, progress->doubleValue());
    mix(digest, static_cast<std::size_t>(progress->isAnimating()));
  }
  if (auto* table = dynamic_cast<const TableView*>(&view)) {
    mix(digest, static_cast<std::size_t>(table->numberOfRows()));
    mix(digest, static_cast<std::size_t>(table->selectedRow()));
  }
  for (const auto& subview : view.subviews()) digestTree(*subview, digest, needsDisplay);
}

}  // namespace

void ModelWatch::start(std::function<void()> pass) {
  watch().pass = std::move(pass);
  GlibLoop::setOutsideWorkObserver(schedule);
}

void ModelWatch::schedule() {
  Watch& w = watch();
  // A pass already waiting reads the model when it runs, so it covers this request too.
  if (w.source) return;
  const auto since = std::chrono::steady_clock::now() - w.lastPass;
  if (since >= kMinimumSpacing) {
    w.source = g_idle_add_full(G_PRIORITY_DEFAULT, runPass, nullptr, nullptr);
  } else {
    // The cast drops fractions, so one millisecond is added to keep the spacing: 12.4 ms after the
    // last pass 17.6 remain, cut to 17, and the timeout is 18.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kMinimumSpacing - since);
    w.source = g_timeout_add(static_cast<guint>(wait.count()) + 1, runPass, nullptr);
  }
}

std::size_t ModelWatch::appearanceDigest(const Window& window, bool* needsDisplay) {
  std::size_t digest = 0;
  *needsDisplay = false;
  mix(digest, window.title());
  mix(digest, window.frame());
  mix(digest, static_cast<std::size_t>(window.isKeyWindow()));
  mix(digest, reinterpret_cast<std::size_t>(window.firstResponder().get()));
  if (auto toolbar = window.toolbar()) mix(digest, toolbar->selectedItemIdentifier());
  if (auto frameView = window.frameView()) digestTree(*frameView, digest, needsDisplay);
  return digest;
}

}  // namespace appkit::gtk
