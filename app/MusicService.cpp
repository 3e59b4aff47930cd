/*
 * Works out the name shown for a web music service and sorts the commands its page declares by
 * tag. Two titles are kept apart: one given by the adapter, which wins as soon as it is set, and
 * one derived from the address and then refined from the page's HTML title. The address must be in
 * place before the HTML title arrives, because its host label picks the right piece of that title.
 */
#include "app/MusicService.h"

#include "app/Logging.h"
#include "foundation/StringReading.h"

namespace quellora {
namespace {

// The text's length as the platform counts it: in UTF-16 units.
std::size_t textLength(std::string_view utf8) {
  // A four-byte character counts 2: its lead byte passes both tests and its three following bytes
  // pass neither.
  std::size_t units = 0;
  for (const unsigned char byte : utf8) {
    if ((byte & 0xC0) != 0x80) ++units;  // each character's lead byte
    if (byte >= 0xF0) ++units;           // beyond the basic plane: a surrogate pair
  }
  return units;
}

// "%@" of an address that may be missing: its text, or "(null)".
foundation::FormatArgument describe(const std::optional<foundation::Url>& url) {
  return url ? foundation::FormatArgument(*url) : foundation::FormatArgument(nullptr);
}

}  // namespace

// The body reads _URL because the parameter has already been moved from.
MusicService::MusicService(std::optional<foundation::Url> url) : _URL(std::move(url)) { setTitleFromURL(_URL); }

void MusicService::addCapability(const std::shared_ptr<Command>& command) {
  if (!command) return;
  // A command with any other tag stays in this general list only, and adding one twice lists it
  // twice.
  _capabilities.push_back(command);
  if (command->tag() == Command::kPlaybackTag) {
    _playbackCapabilities.push_back(command);
  } else if (command->tag() == Command::kRatingTag) {
    _ratingCapabilities.push_back(command);
  }
}

void MusicService::setTitle(const std::optional<std::string>& title) {
  if (!title) {
    LogMessage(5, "Warning: received nil adapter title from %@; ignoring", describe(_URL));
    return;
  }
  _adapterTitle = title;
}

std::string MusicService::title() const { return _adapterTitle.value_or(_contentTitle); }

std::optional<std::string> MusicService::_hostFromURL(const std::optional<foundation::Url>& url) {
  if (!url || url->host().empty()) return std::nullopt;
  const std::string& host = url->host();
  std::vector<std::string> labels;
  std::string::size_type start = 0;
  for (;;) {
    const auto dot = host.find('.', start);
    // At the last label dot is npos, and substr cuts the oversized count at the end of the host.
    // "music.example.com" gives three labels and "example" is returned; "localhost" gives one,
    // which is returned itself.
    labels.push_back(host.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  const std::string& label = labels.size() >= 2 ? labels[labels.size() - 2] : labels.front();
  return foundation::lowercaseString(label);
}

void MusicService::setTitleFromURL(const std::optional<foundation::Url>& url) {
  const auto label = _hostFromURL(url);
  if (!label) {
    LogMessage(5, "Warning: received nil URL title from %@", describe(url));
    _contentTitle.clear();
    return;
  }
  _contentTitle = *label;
}

void MusicService::setTitleFromHTML(const std::optional<std::string>& pageTitle) {
  if (!pageTitle || pageTitle->empty()) return;
  _contentTitle = *pageTitle;

  std::vector<std::string> parts;
  std::string part;
  for (const char c : *pageTitle) {
    if (c == '-' || c == '/' || c == '|') {
      parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(std::move(part));
  if (parts.size() < 2) return;

  const auto label = _hostFromURL(_URL);
  for (const std::string& rawPart : parts) {
    const std::string candidate = foundation::trimWhitespace(rawPart);
    if (candidate.empty()) continue;
    // For the label "example", "Song - Example Music" yields "Example Music", in the page's own
    // capitals.
    if (label && foundation::hasPrefix(foundation::lowercaseString(candidate), *label)) {
      _contentTitle = candidate;
      return;
    }
    // Without a match the shortest piece wins, the earlier one on a tie. The whole title is the
    // starting value, so it stays when every piece is blank.
    if (textLength(candidate) < textLength(_contentTitle)) _contentTitle = candidate;
  }
}

}  // namespace quellora
