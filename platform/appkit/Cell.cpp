/*
 * Draws a control's image and title into the current graphics context and shortens titles that are
 * too wide. drawWithFrame hands over to drawInteriorWithFrame, which draws the image, if there is
 * one, and then the title on top of it. drawTitle asks displayedTitle for the text that fits, so
 * both measure with the cell's one font. Without a current context, the image and the title are
 * skipped quietly.
 */
#include "Cell.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <cstdint>
#include <vector>

#include "GraphicsContext.h"
#include "View.h"

namespace appkit {

namespace {

// The text cut into grapheme clusters; text ICU cannot read is cut into its bytes' UTF-8 sequences.
std::vector<std::string> composedCharacters(const std::string& text) {
  std::vector<std::string> out;
  UErrorCode status = U_ZERO_ERROR;
  // ICU calls return at once when status already holds a failure, so both opens can run before the
  // first check. The UText reads the string's bytes in place.
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  if (U_SUCCESS(status)) ubrk_setUText(breaks, utext, &status);
  if (U_SUCCESS(status)) {
    std::int32_t start = ubrk_first(breaks);
    for (std::int32_t end = ubrk_next(breaks); end != UBRK_DONE; start = end, end = ubrk_next(breaks)) {
      // With a UTF-8 UText, break positions are byte offsets, so they can go straight into substr.
      out.push_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    }
  } else {
    for (size_t i = 0; i < text.size();) {
      // Continuation bytes look like 10xxxxxx and stay with the byte before them: C3 A9 gives n =
      // 2. A stray byte still advances by one, so the loop ends.
      size_t n = 1;
      while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
      out.push_back(text.substr(i, n));
      i += n;
    }
  }
  ubrk_close(breaks);
  utext_close(utext);
  return out;
}

}  // namespace

Cell::Cell() : _font(Font::systemFontOfSize(0)) {}

Rect Cell::titleRectForBounds(Rect bounds) const { return bounds.insetBy(2, 0); }

std::string Cell::displayedTitle(const std::string& text, double width) const {
  // An empty title stays empty even for a negative width, rather than turning into an ellipsis.
  if (_font->widthOfString(text) <= width || text.empty()) return text;
  static const std::string kEllipsis = "\xE2\x80\xA6";
  // Drops whole characters as a reader sees them (a letter with its marks, a flag, an emoji with
  // its modifiers) from the end, the start or the middle until the text fits.
  const auto chars = composedCharacters(text);
  // The whole text is known not to fit, so the first try already drops one character. The last
  // try, keep = 0, is the ellipsis alone.
  for (size_t keep = chars.size(); keep-- > 0;) {
    std::string head;
    std::string tail;
    size_t headCount = keep;
    size_t tailCount = 0;
    switch (_lineBreakMode) {
      case LineBreakMode::TruncatingHead:
        headCount = 0;
        tailCount = keep;
        break;
      case LineBreakMode::TruncatingMiddle:
        // An odd character goes to the head: keep = 5 gives 3 at the start and 2 at the end.
        headCount = (keep + 1) / 2;
        tailCount = keep / 2;
        break;
      case LineBreakMode::TruncatingTail:
        break;
      default:
        return text;  // clipped or wrapped, not shortened
    }
    for (size_t i = 0; i < headCount; ++i) head += chars[i];
    for (size_t i = chars.size() - tailCount; i < chars.size(); ++i) tail += chars[i];
    const std::string candidate = head + kEllipsis + tail;
    if (_font->widthOfString(candidate) <= width) return candidate;
  }
  // Even the lone ellipsis was too wide; it is returned anyway and drawTitle's clip cuts it.
  return kEllipsis;
}

void Cell::drawWithFrame(Rect frame, View& controlView) { drawInteriorWithFrame(frame, controlView); }

void Cell::drawInteriorWithFrame(Rect frame, View& controlView) {
  if (_image) drawImageWithFrame(frame, controlView);
  drawTitle(_title, titleRectForBounds(frame),
            _enabled ? Color::controlTextColor() : Color::disabledControlTextColor());
}

void Cell::drawImageWithFrame(Rect frame, View&) {
  auto* context = GraphicsContext::current();
  if (!context || !_image) return;
  const Size size = _image->size();
  // The image keeps its own size, so one larger than the frame sticks out equally on opposite
  // sides.
  const Rect place((frame.width() - size.width) / 2 + frame.minX(), (frame.height() - size.height) / 2 + frame.minY(),
                   size.width, size.height);
  context->drawImage(*_image, place);
}

void Cell::drawTitle(const std::string& text, Rect rect, const Color& color) const {
  auto* context = GraphicsContext::current();
  if (!context || text.empty()) return;
  const std::string shown = displayedTitle(text, rect.width());
  const double width = _font->widthOfString(shown);
  double x = rect.minX();
  // Left, Justified and Natural all keep the left edge as the start.
  if (_alignment == TextAlignment::Center) x = rect.midX() - width / 2;
  if (_alignment == TextAlignment::Right) x = rect.maxX() - width;
  // Centres the span from descender to ascender, with the descender negative: for 12 and -4 around
  // midY 10 the baseline is 6, and the text reaches from 2 to 18.
  const double baseline = rect.midY() - (_font->ascender() + _font->descender()) / 2;
  context->saveState();
  context->clipToRect(rect);
  context->setColor(color);
  context->drawText(shown, Point{x, baseline}, *_font);
  context->restoreState();
}

}  // namespace appkit
