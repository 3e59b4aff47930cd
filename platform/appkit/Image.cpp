/*
 * Makes images from encoded bytes, files, URLs and names. Files and downloads both end in
 * imageWithData, which gives null for bytes that cannot be decoded. A name is looked up in the
 * main bundle's resources, then in the registered folders, and last among two icons drawn in code.
 * The folder list is shared by the whole process and guarded by a mutex.
 */
#include "Image.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "GraphicsContext.h"
#include "foundation/Bundle.h"
#include "foundation/UrlConnection.h"

namespace appkit {

namespace {

struct ImageSources {
  std::mutex lock;
  std::vector<std::string> folders;
};

ImageSources& sources() {
  // Built on first use, so folders can be registered even while other static objects are being set
  // up.
  static ImageSources instance;
  return instance;
}

bool readFile(const std::string& path, foundation::Data& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

Image::Image(Bitmap bitmap) : Image(std::move(bitmap), Size{}) {
  // Set after the delegated constructor, since `bitmap` has been moved from by then. One pixel
  // counts as one point here.
  _size = Size{static_cast<double>(_bitmap->width()), static_cast<double>(_bitmap->height())};
}

Image::Image(Bitmap bitmap, Size size) : _bitmap(std::make_shared<const Bitmap>(std::move(bitmap))), _size(size) {}

std::shared_ptr<Image> Image::imageWithData(const foundation::Data& bytes) {
  auto bitmap = Bitmap::decode(bytes);
  if (!bitmap) return nullptr;
  return std::make_shared<Image>(std::move(*bitmap));
}

std::shared_ptr<Image> Image::imageWithContentsOfFile(const std::string& path) {
  foundation::Data bytes;
  if (!readFile(path, bytes)) return nullptr;
  return imageWithData(bytes);
}

void Image::loadImageWithContentsOfURL(const std::string& url, std::chrono::milliseconds timeout,
                                       foundation::DispatchQueue& queue, LoadCompletion completion) {
  auto parsed = foundation::Url::fromString(url);
  if (!parsed) {
    // A malformed URL is reported through the queue as well, so the caller handles it like a
    // failed download.
    queue.async([completion = std::move(completion)] { completion(nullptr); });
    return;
  }
  foundation::UrlRequest request(*parsed);
  request.timeoutInterval = timeout;
  request.maximumBodyLength = kMaximumURLDataLength;
  // Decoded on a global queue, so that neither the transfer thread nor `queue` decodes.
  foundation::UrlConnection::sendAsynchronousRequest(
      std::move(request), foundation::DispatchQueue::global(),
      [&queue, completion = std::move(completion)](std::optional<foundation::UrlResponse> response,
                                                   std::optional<foundation::Error>) mutable {
        std::shared_ptr<Image> image;
        // Status 0 passes along with 200 to 299; a 404 leaves the image null even if its body
        // holds a picture.
        if (response && (response->statusCode == 0 || (response->statusCode >= 200 && response->statusCode < 300))) {
          image = imageWithData(response->body);
        }
        // The completion is moved out, so this handler can serve just one call. `queue` is held by
        // reference and has to outlive the request.
        queue.async([completion = std::move(completion), image = std::move(image)] { completion(image); });
      });
}

void Image::addNamedImageFolder(const std::string& folder) {
  std::lock_guard guard(sources().lock);
  sources().folders.push_back(folder);
}

void Image::removeAllNamedImageFolders() {
  std::lock_guard guard(sources().lock);
  sources().folders.clear();
}

std::shared_ptr<Image> Image::imageNamed(const std::string& name) {
  // A slash would turn the name into a path leading away from the folder being searched.
  if (name.empty() || name.find('/') != std::string::npos) return nullptr;
  std::vector<std::string> folders{foundation::Bundle::main().resourcePath()};
  {
    // The list is copied under the lock, so no file is read while other threads wait for it.
    std::lock_guard guard(sources().lock);
    folders.insert(folders.end(), sources().folders.begin(), sources().folders.end());
  }
  static const char* const kExtensions[] = {"", ".png", ".icns", ".tiff", ".jpg", ".jpeg", ".gif", ".ico"};
  // Folders come before extensions: a "logo.gif" in the first folder wins over a "logo.png" in the
  // second. The empty extension lets a full file name match as it stands.
  for (const std::string& folder : folders) {
    for (const char* extension : kExtensions) {
      const std::filesystem::path candidate = std::filesystem::path(folder) / (name + extension);
      std::error_code ignored;
      if (!std::filesystem::is_regular_file(candidate, ignored)) continue;
      // A file that does not decode is passed over and the search goes on.
      if (auto image = imageWithContentsOfFile(candidate.string())) {
        image->_name = name;
        return image;
      }
    }
  }
  return systemImageNamed(name);
}

std::shared_ptr<Image> Image::systemImageNamed(const std::string& name) {
  constexpr double kSide = 32;
  // Two pixels per point give a 64-pixel bitmap, which the explicit size below keeps at 32 points.
  GraphicsContext context(Size{kSide, kSide}, 2);
  if (name == kImageNamePreferencesGeneral) {
    // A cog: eight teeth around a ring.
    context.setColor(Color{0.45, 0.45, 0.48, 1});
    for (int tooth = 0; tooth < 8; ++tooth) {
      // Teeth sit 45 degrees apart, 11 points from the centre (16, 16): tooth 0 at (27, 16), tooth
      // 2 at (16, 27).
      const double angle = tooth * M_PI / 4;
      const double cx = 16 + std::cos(angle) * 11;
      const double cy = 16 + std::sin(angle) * 11;
      context.fillRoundedRect(Rect(cx - 3.5, cy - 3.5, 7, 7), 1.5, 1.5);
    }
    context.fillRoundedRect(Rect(5, 5, 22, 22), 11, 11);
    context.setColor(Color::white());
    context.fillRoundedRect(Rect(11, 11, 10, 10), 5, 5);
  } else if (name == kImageNameApplicationIcon) {
    context.setColor(Color{0.2, 0.45, 0.9, 1});
    context.fillRoundedRect(Rect(2, 2, 28, 28), 6, 6);
    context.setColor(Color::white());
    context.fillRoundedRect(Rect(10, 8, 5, 5), 2.5, 2.5);
    context.fillRect(Rect(14, 10, 2, 14));
    context.fillRect(Rect(14, 22, 8, 2));
  } else {
    return nullptr;
  }
  auto image = std::make_shared<Image>(context.bitmap(), Size{kSide, kSide});
  image->_name = name;
  return image;
}

foundation::Data Image::TIFFRepresentation() const {
  auto data = _bitmap->encode(Bitmap::FileType::Tiff);
  // A failed encode comes back as empty data.
  return data ? *data : foundation::Data{};
}

}  // namespace appkit
