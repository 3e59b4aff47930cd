/*
 * Measures and draws text through one process-wide Pango engine, created on first use. Each
 * operation takes the engine's lock, builds a short-lived layout or description from the font,
 * reads or paints it, and releases it. Measuring shares one context, while drawing makes its own,
 * with the same resolution and font options. Pango's integer units are divided by PANGO_SCALE to
 * give points.
 */
#include "TextLayout.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <mutex>
#include <string>

#include "Font.h"
#include "foundation/StringReading.h"

namespace appkit {

namespace {

constexpr const char* kFallbackFamily = "sans-serif";

// Pango's font map is not thread-safe: every use holds the lock.
struct TextEngine {
  std::mutex lock;
  PangoFontMap* fontMap = pango_cairo_font_map_new();
  cairo_font_options_t* options = cairo_font_options_create();
  PangoContext* measuring = nullptr;

  // The font map and options are member initializers, so they exist before makeContext uses them
  // here.
  TextEngine() {
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    measuring = makeContext();
  }
  PangoContext* makeContext() const {
    PangoContext* context = pango_font_map_create_context(fontMap);
    pango_cairo_context_set_resolution(context, 72);
    pango_cairo_context_set_font_options(context, options);
    // Rounded glyph positions would make the width of a text depend on the scale it is drawn at.
    pango_context_set_round_glyph_positions(context, FALSE);
    return context;
  }
};

// Never torn down: Pango matches fonts on threads of its own, which may still run while the
// process exits, so fontconfig cannot be finished safely.
TextEngine& engine() {
  static TextEngine* const made = new TextEngine;
  return *made;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps what it loaded in blocks it reaches through offsets, which the leak checker
// cannot follow; it lives until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace {

PangoFontDescription* descriptionOf(const Font& font) {
  PangoFontDescription* description = pango_font_description_new();
  const std::string& family = font.familyName();
  pango_font_description_set_family(description, family.empty() ? kFallbackFamily : family.c_str());
  // The font's weight is on fontconfig's scale and Pango expects OpenType's: fontconfig's regular
  // 80 becomes 400 and bold 200 becomes 700.
  pango_font_description_set_weight(description, static_cast<PangoWeight>(FcWeightToOpenType(font.weight())));
  // Absolute sizes are in device units and ignore the resolution. With PANGO_SCALE at 1024, 12
  // points become 12288.
  pango_font_description_set_absolute_size(description, font.pointSize() * PANGO_SCALE);
  return description;
}

// The caller must hold the engine's lock and unref the returned layout. The layout copies both the
// description and the text, so the temporaries here may go.
PangoLayout* layoutOf(PangoContext* context, const Font& font, std::string_view utf8) {
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* description = descriptionOf(font);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  // Pango takes only valid UTF-8.
  const std::string text = foundation::validUtf8(utf8);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  return layout;
}

}  // namespace

double TextLayout::width(const Font& font, std::string_view utf8) {
  if (utf8.empty()) return 0;
  TextEngine& text = engine();
  std::lock_guard guard(text.lock);
  PangoLayout* layout = layoutOf(text.measuring, font, utf8);
  PangoRectangle logical{};
  // The logical rectangle is used rather than the ink one, so spaces and side bearings count
  // towards the advance.
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return static_cast<double>(logical.width) / PANGO_SCALE;
}

bool TextLayout::metrics(const Font& font, Metrics& metrics) {
  TextEngine& text = engine();
  std::lock_guard guard(text.lock);
  PangoFontDescription* description = descriptionOf(font);
  PangoFontMetrics* found = pango_context_get_metrics(text.measuring, description, nullptr);
  pango_font_description_free(description);
  if (!found) return false;
  metrics.ascender = static_cast<double>(pango_font_metrics_get_ascent(found)) / PANGO_SCALE;
  // Pango reports the descent as a positive distance; Metrics wants it negative.
  metrics.descender = -static_cast<double>(pango_font_metrics_get_descent(found)) / PANGO_SCALE;
  pango_font_metrics_unref(found);
  // An ascent of zero or less counts as failure, although the fields have been written by then.
  return metrics.ascender > 0;
}

void TextLayout::draw(cairo_t* cairo, const Font& font, std::string_view utf8) {
  if (utf8.empty()) return;
  TextEngine& text = engine();
  std::lock_guard guard(text.lock);
  PangoContext* context = text.makeContext();
  // This adapts the context to the transform and surface of this cairo, which is why the shared
  // measuring context is not used.
  pango_cairo_update_context(cairo, context);
  PangoLayout* layout = layoutOf(context, font, utf8);
  const double baseline = static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
  // Pango puts the layout's top left corner at the current point, so the point moves up by the
  // baseline first: with a baseline 12 below the top, by 12. The caller must have set a current
  // point, as a relative move without one puts cairo into an error state.
  cairo_rel_move_to(cairo, 0, -baseline);
  pango_cairo_show_layout(cairo, layout);
  g_object_unref(layout);
  g_object_unref(context);
}

}  // namespace appkit
