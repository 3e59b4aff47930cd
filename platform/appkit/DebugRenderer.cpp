/*
 * Paints a window or a menu into a fresh off-screen GraphicsContext and returns its bitmap. While
 * a picture is drawn, that context is the current one, because views draw into whichever context
 * is current; the one set before is put back at the end. A window is painted back to front:
 * background, title bar plate, view tree, toolbar, title text and close button. A menu is measured
 * row by row, then drawn in the same order. Both share one recursive routine for views.
 */
#include "DebugRenderer.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "Button.h"
#include "Font.h"
#include "GraphicsContext.h"
#include "Menu.h"
#include "Toolbar.h"
#include "View.h"
#include "Window.h"

namespace appkit {

namespace {

// A hidden view returns before its subviews are reached, so its whole branch is left out. The
// state is saved before the shift and the clip and restored after the subviews, which therefore
// draw in this view's coordinates and inside its clip, while its siblings start again from the
// parent's.
void drawTree(GraphicsContext& context, View& view) {
  if (view.isHidden()) return;
  const Rect frame = view.frame();
  context.saveState();
  context.translate(frame.minX(), frame.minY());
  context.clipToRect(Rect(0, 0, frame.width(), frame.height()));
  // Puts the bounds origin on the frame's corner, which is how scrolled content moves: with a
  // frame at y 30 and bounds starting at y 50, content at y 50 lands at 30 in the parent.
  const Rect bounds = view.bounds();
  context.translate(-bounds.minX(), -bounds.minY());
  view.drawRect(bounds);
  view.setNeedsDisplay(false);
  for (const auto& subview : view.subviews()) drawTree(context, *subview);
  context.restoreState();
}

// The toolbar's strip under the title bar: each item's image above its label in its slot, the
// selected item on a darker plate.
void drawToolbar(GraphicsContext& context, const Window& window) {
  const auto toolbar = window.toolbar();
  if (!toolbar || toolbar->items().empty()) return;
  constexpr double kImageSide = 32;
  // Slot 0 exists because an empty toolbar has already returned; its bottom and height serve for
  // the whole strip.
  const Rect first = window.toolbarItemRect(0);
  const Rect strip(0, first.minY(), window.frame().width(), first.height());
  context.setColor(Color{0.87, 0.87, 0.87, 1});
  context.fillRect(strip);
  context.setColor(Color{0.70, 0.70, 0.70, 1});
  context.fillRect(Rect(0, strip.minY(), strip.width(), 1));
  const auto mode = toolbar->displayMode();
  const bool showsImage = mode != ToolbarDisplayMode::LabelOnly;
  const bool showsLabel = mode != ToolbarDisplayMode::IconOnly;
  auto font = Font::systemFontOfSize(Font::kSmallSystemFontSize);
  const auto& items = toolbar->items();
  for (long index = 0; index < static_cast<long>(items.size()); ++index) {
    const ToolbarItem& item = *items[static_cast<size_t>(index)];
    const Rect slot = window.toolbarItemRect(index);
    if (item.itemIdentifier() == toolbar->selectedItemIdentifier()) {
      context.setColor(Color{0.74, 0.74, 0.74, 1});
      context.fillRoundedRect(slot.insetBy(3, 3), 5, 5);
    }
    const auto image = showsImage ? item.image() : nullptr;
    // The size test keeps zero out of the divisions below. The 1.0 in the minimum stops small
    // images from growing: 64 by 32 is halved to 32 by 16, while 16 by 16 keeps its size.
    if (image && image->size().width > 0 && image->size().height > 0) {
      // Fitted into the image box, keeping its proportions.
      const double fit = std::min({1.0, kImageSide / image->size().width, kImageSide / image->size().height});
      const double width = image->size().width * fit, height = image->size().height * fit;
      // With labels shown, the image box starts 18 points up to leave room for the text; without
      // them it is centred in the slot.
      const double boxBottom = showsLabel ? slot.minY() + 18 : slot.midY() - kImageSide / 2;
      context.drawImage(*image, Rect(slot.midX() - width / 2, boxBottom + (kImageSide - height) / 2, width, height));
    }
    if (showsLabel && !item.label().empty()) {
      // The descender is negative, so half the sum is the height of the text's middle above its
      // baseline: with 10 and -2 that is 4, and the baseline goes 4 below the slot's middle.
      const double baseline = showsImage ? slot.minY() + 5 : slot.midY() - (font->ascender() + font->descender()) / 2;
      context.setColor(Color::controlTextColor());
      context.drawText(item.label(), Point{slot.midX() - font->widthOfString(item.label()) / 2, baseline}, *font);
    }
  }
}

}  // namespace

std::string DebugRenderer::keyEquivalentText(const std::string& key, unsigned long modifierMask) {
  if (key.empty()) return "";
  std::string text;
  bool shift = modifierMask & kEventModifierFlagShift;
  std::string shown = key;
  // An uppercase letter implies Shift even without the flag: "N" with Command gives ⇧⌘N, "n" gives
  // ⌘N. This must be tested before the key is uppercased below, or plain letters would show Shift
  // too.
  if (shown.size() == 1 && std::isupper(static_cast<unsigned char>(shown[0]))) shift = true;
  if (modifierMask & kEventModifierFlagControl) text += "\xE2\x8C\x83";  // ⌃
  if (modifierMask & kEventModifierFlagOption) text += "\xE2\x8C\xA5";   // ⌥
  if (shift) text += "\xE2\x87\xA7";                                      // ⇧
  if (modifierMask & kEventModifierFlagCommand) text += "\xE2\x8C\x98";  // ⌘
  if (shown.size() == 1) shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
  if (shown == "\r") shown = "\xE2\x86\xA9";
  return text + shown;
}

Bitmap DebugRenderer::renderWindow(Window& window, double scale) {
  window.layoutIfNeeded();
  const Rect frame = window.frame();
  GraphicsContext context(frame.size, scale);
  // The new context is a local, so its address must not stay current after the return. Putting
  // back the previous one also lets a picture be made in the middle of other drawing.
  GraphicsContext* previous = GraphicsContext::current();
  GraphicsContext::setCurrent(&context);
  context.setColor(Color::windowBackgroundColor());
  context.fillRect(Rect(0, 0, frame.width(), frame.height()));
  if (auto frameView = window.frameView()) {
    auto titlebar = window.titlebarView();
    if (titlebar && !window.titlebarAppearsTransparent()) {
      context.setColor(Color{0.87, 0.87, 0.87, 1});
      context.fillRect(titlebar->frame());
    }
    drawTree(context, *frameView);
    // Painted after the view tree, so that the strip covers whatever views lie beneath it.
    drawToolbar(context, window);
    if (titlebar && window.titleVisibility() == WindowTitleVisibility::Visible && !window.title().empty() &&
        !Window::desktopDrawsFrames()) {
      auto font = Font::systemFontOfSize(0);
      const Rect bar = titlebar->frame();
      const double width = font->widthOfString(window.title());
      context.setColor(Color::controlTextColor());
      context.drawText(window.title(), Point{bar.midX() - width / 2, bar.midY() - (font->ascender() + font->descender()) / 2},
                       *font);
    }
    if (auto close = window.standardWindowButton(WindowButton::Close); close && !close->isHidden()) {
      const Rect button = close->convertRectToView(close->bounds(), nullptr);
      context.setColor(Color{0.93, 0.33, 0.31, 1});
      // A 12-point square with corner radius 6 comes out as a circle, centred on the button's
      // height and flush with its left edge.
      context.fillRoundedRect(Rect(button.minX(), button.midY() - 6, 12, 12), 6, 6);
    }
  }
  GraphicsContext::setCurrent(previous);
  return context.bitmap();
}

// The canvas needs its size up front, hence a measuring pass and a drawing pass. Both must skip
// the same items and use the same row heights; a height changed in one alone would shift the rows
// against the canvas.
Bitmap DebugRenderer::renderMenu(Menu& menu, double scale) {
  menu.update();
  auto font = Font::menuFontOfSize(0);
  constexpr double kLeftMargin = 22;  // room for the check mark
  constexpr double kImageGap = 4;
  constexpr double kKeyGap = 24;
  constexpr double kRightMargin = 14;
  double width = menu.minimumWidth();
  // Two plain items around a separator come to 8 + 22 + 11 + 22 + 8 = 71 points.
  double height = 8;
  for (const auto& item : menu.items()) {
    if (item->isHidden()) continue;
    if (item->isSeparatorItem()) {
      height += kMenuSeparatorHeight;
      continue;
    }
    if (auto view = item->view()) {
      width = std::max(width, view->frame().width());
      height += view->frame().height();
      continue;
    }
    double itemWidth = kLeftMargin + item->indentationLevel() * 10 + font->widthOfString(item->title()) + kRightMargin;
    if (auto image = item->image()) itemWidth += image->size().width + kImageGap;
    const std::string key = keyEquivalentText(item->keyEquivalent(), item->keyEquivalentModifierMask());
    if (!key.empty()) itemWidth += kKeyGap + font->widthOfString(key);
    if (item->hasSubmenu()) itemWidth += kKeyGap;
    width = std::max(width, itemWidth);
    height += kMenuItemHeight;
  }
  height += 8;
  width = std::max(width, 40.0);

  GraphicsContext context(Size{width, height}, scale);
  GraphicsContext* previous = GraphicsContext::current();
  GraphicsContext::setCurrent(&context);
  context.setColor(Color{0.97, 0.97, 0.97, 1});
  context.fillRoundedRect(Rect(0, 0, width, height), 5, 5);
  // y grows upwards, so `top` starts near the upper edge and drops by a row's height before that
  // row is drawn; from then on it is the row's bottom edge.
  double top = height - 4;
  // With ascender 10 and descender -2 this is (22 - 8) / 2 = 7: the text spans 5 to 17 in its row,
  // with 5 points free on either side.
  const double baselineOffset = (kMenuItemHeight - (font->ascender() + font->descender())) / 2;
  for (const auto& item : menu.items()) {
    if (item->isHidden()) continue;
    if (item->isSeparatorItem()) {
      top -= kMenuSeparatorHeight;
      context.setColor(Color::separatorColor());
      context.fillRect(Rect(0, top + kMenuSeparatorHeight / 2, width, 1));
      continue;
    }
    if (auto view = item->view()) {
      const double rowHeight = view->frame().height();
      top -= rowHeight;
      view->layoutSubtreeIfNeeded();
      context.saveState();
      // Takes the view's own origin away because drawTree adds it again: for a frame at (5, 40)
      // and `top` 100 the shift is (-5, 60), and the view lands at (0, 100).
      context.translate(-view->frame().minX(), top - view->frame().minY());
      drawTree(context, *view);
      context.restoreState();
      continue;
    }
    top -= kMenuItemHeight;
    const Color text = item->isEnabled() ? Color::controlTextColor() : Color::disabledControlTextColor();
    context.setColor(text);
    const double baseline = top + baselineOffset;
    // State 1 puts a check mark in the left margin and -1 a dash; any other state leaves it empty.
    if (item->state() == 1) context.drawText("\xE2\x9C\x93", Point{6, baseline}, *font);
    if (item->state() == -1) context.drawText("-", Point{8, baseline}, *font);
    double x = kLeftMargin + item->indentationLevel() * 10;
    if (auto image = item->image()) {
      const Size size = image->size();
      context.drawImage(*image, Rect(x, top + (kMenuItemHeight - size.height) / 2, size.width, size.height),
                        item->isEnabled() ? 1.0 : 0.5);
      x += size.width + kImageGap;
    }
    context.setColor(text);
    context.drawText(item->title(), Point{x, baseline}, *font);
    const std::string key = keyEquivalentText(item->keyEquivalent(), item->keyEquivalentModifierMask());
    if (!key.empty()) context.drawText(key, Point{width - kRightMargin - font->widthOfString(key), baseline}, *font);
    if (item->hasSubmenu()) context.drawText("\xE2\x96\xB8", Point{width - kRightMargin - 6, baseline}, *font);
  }
  GraphicsContext::setCurrent(previous);
  return context.bitmap();
}

bool DebugRenderer::writePNG(const Bitmap& bitmap, const std::string& path, std::string* error) {
  auto png = bitmap.encode(Bitmap::FileType::Png, 1.0, error);
  if (!png) return false;
  // Opened after encoding has succeeded, so a failed encode leaves an existing file as it was.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  // Also catches a path that could not be opened: the stream is then already in a failed state.
  if (!out) {
    if (error) *error = path + ": cannot be written";
    return false;
  }
  return true;
}

}  // namespace appkit
