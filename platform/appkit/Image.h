#pragma once
// A picture with a size in points (which may differ from its pixels; drawing scales) and a
// template flag. Copies share the decoded pixels and own their size and flag.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Geometry.h"
#include "foundation/DispatchQueue.h"

namespace appkit {

// System image names.
inline const std::string kImageNamePreferencesGeneral = "NSPreferencesGeneral";
inline const std::string kImageNameApplicationIcon = "NSApplicationIcon";

class Image {
 public:
  // The picture's point size starts as its pixel size.
  explicit Image(Bitmap bitmap);
  Image(Bitmap bitmap, Size size);

  // Nullptr when the bytes, file or URL hold no readable picture.
  static std::shared_ptr<Image> imageWithData(const foundation::Data& bytes);
  static std::shared_ptr<Image> imageWithContentsOfFile(const std::string& path);
  // Loads a file, http or https URL beside the calling thread (nothing waits for the network)
  // and hands the picture to `completion` on `queue`: nullptr when the URL does not parse, the
  // load fails, answers an HTTP error status, takes longer than `timeout` or sends more than
  // kMaximumURLDataLength bytes. `queue` must live as long as the process (main, global).
  static constexpr std::size_t kMaximumURLDataLength = 32 * 1024 * 1024;
  using LoadCompletion = std::function<void(std::shared_ptr<Image> image)>;
  static void loadImageWithContentsOfURL(const std::string& url, std::chrono::milliseconds timeout,
                                         foundation::DispatchQueue& queue, LoadCompletion completion);

  // Looked up by name (without or with extension) in the main bundle's resources, then in the
  // folders added here, then among the system's named images; nullptr when none holds it.
  static std::shared_ptr<Image> imageNamed(const std::string& name);
  static void addNamedImageFolder(const std::string& folder);
  static void removeAllNamedImageFolders();

  std::shared_ptr<Image> copy() const { return std::make_shared<Image>(*this); }

  Size size() const { return _size; }
  void setSize(Size size) { _size = size; }
  bool isTemplate() const { return _template; }
  void setTemplate(bool isTemplate) { _template = isTemplate; }
  const std::string& name() const { return _name; }
  const Bitmap& bitmap() const { return *_bitmap; }

  // The picture as TIFF data; empty when it cannot be encoded.
  foundation::Data TIFFRepresentation() const;

  // The system's own pictures (drawn, 32 by 32 points), or nullptr for an unknown name.
  static std::shared_ptr<Image> systemImageNamed(const std::string& name);

 private:
  std::shared_ptr<const Bitmap> _bitmap;
  Size _size;
  bool _template = false;
  std::string _name;
};

}  // namespace appkit
