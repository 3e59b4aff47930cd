#pragma once
// The part of a control that holds its text attributes and draws it. Controls keep their font,
// alignment and image in their cell, so a custom cell class changes how a control draws.

#include <memory>
#include <string>

#include "Color.h"
#include "Font.h"
#include "Geometry.h"
#include "Image.h"
#include "foundation/Object.h"

namespace appkit {

class View;

enum class TextAlignment { Left = 0, Right = 1, Center = 2, Justified = 3, Natural = 4 };
enum class LineBreakMode { WordWrapping = 0, CharWrapping = 1, Clipping = 2, TruncatingHead = 3, TruncatingTail = 4, TruncatingMiddle = 5 };
enum class BackgroundStyle { Normal = 0, Emphasized = 1, Raised = 2, Lowered = 3 };

class Cell : public foundation::Object {
 public:
  Cell();

  const std::string& title() const { return _title; }
  void setTitle(std::string title) { _title = std::move(title); }
  std::shared_ptr<Font> font() const { return _font; }
  void setFont(std::shared_ptr<Font> font) { _font = font ? std::move(font) : Font::systemFontOfSize(0); }
  TextAlignment alignment() const { return _alignment; }
  void setAlignment(TextAlignment alignment) { _alignment = alignment; }
  LineBreakMode lineBreakMode() const { return _lineBreakMode; }
  void setLineBreakMode(LineBreakMode mode) { _lineBreakMode = mode; }
  BackgroundStyle backgroundStyle() const { return _backgroundStyle; }
  void setBackgroundStyle(BackgroundStyle style) { _backgroundStyle = style; }
  std::shared_ptr<Image> image() const { return _image; }
  void setImage(std::shared_ptr<Image> image) { _image = std::move(image); }
  const std::string& accessibilityDescription() const { return _accessibilityDescription; }
  void setAccessibilityDescription(std::string text) { _accessibilityDescription = std::move(text); }
  bool isEnabled() const { return _enabled; }
  void setEnabled(bool enabled) { _enabled = enabled; }

  // Where the title goes inside `bounds`.
  virtual Rect titleRectForBounds(Rect bounds) const;
  // The title text as drawn in `width` points: whole, or shortened with "…" per the line-break
  // mode.
  std::string displayedTitle(const std::string& text, double width) const;

  // Draws the whole cell into the current graphics context.
  virtual void drawWithFrame(Rect frame, View& controlView);
  virtual void drawInteriorWithFrame(Rect frame, View& controlView);
  virtual void drawImageWithFrame(Rect frame, View& controlView);
  // Draws `text` in `rect` with the cell's font, alignment and line-break mode.
  void drawTitle(const std::string& text, Rect rect, const Color& color) const;

 private:
  std::string _title;
  std::shared_ptr<Font> _font;
  TextAlignment _alignment = TextAlignment::Natural;
  LineBreakMode _lineBreakMode = LineBreakMode::Clipping;
  BackgroundStyle _backgroundStyle = BackgroundStyle::Normal;
  std::shared_ptr<Image> _image;
  std::string _accessibilityDescription;
  bool _enabled = true;
};

}  // namespace appkit
