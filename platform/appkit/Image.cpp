#include "Image.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace appkit {

namespace {

struct ImageSources {
  std::mutex lock;
  std::vector<std::string> folders;
  Image::URLLoader loader;
};

ImageSources& sources() {
  static ImageSources instance;
  return instance;
}

bool readFile(const std::string& path, foundation::Data& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// file:///a%20b/c.png -> /a b/c.png
std::string pathFromFileURL(const std::string& url) {
  std::string rest = url.substr(std::string("file://").size());
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      path += static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  if (path.rfind("localhost/", 0) == 0) path.erase(0, std::string("localhost").size());
  return path;
}

}  // namespace

Image::Image(Bitmap bitmap) : Image(std::move(bitmap), Size{}) {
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

void Image::setURLLoader(URLLoader loader) {
  std::lock_guard guard(sources().lock);
  sources().loader = std::move(loader);
}

std::shared_ptr<Image> Image::imageWithContentsOfURL(const std::string& url) {
  if (url.rfind("file://", 0) == 0) return imageWithContentsOfFile(pathFromFileURL(url));
  if (url.find("://") == std::string::npos) return imageWithContentsOfFile(url);
  URLLoader loader;
  {
    std::lock_guard guard(sources().lock);
    loader = sources().loader;
  }
  foundation::Data body;
  if (!loader || !loader(url, body)) return nullptr;
  return imageWithData(body);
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
  if (name.empty() || name.find('/') != std::string::npos) return nullptr;
  std::vector<std::string> folders;
  {
    std::lock_guard guard(sources().lock);
    folders = sources().folders;
  }
  static const char* const kExtensions[] = {"", ".png", ".icns", ".tiff", ".jpg", ".jpeg", ".gif", ".ico"};
  for (const std::string& folder : folders) {
    for (const char* extension : kExtensions) {
      const std::filesystem::path candidate = std::filesystem::path(folder) / (name + extension);
      std::error_code ignored;
      if (!std::filesystem::is_regular_file(candidate, ignored)) continue;
      if (auto image = imageWithContentsOfFile(candidate.string())) {
        image->_name = name;
        return image;
      }
    }
  }
  return nullptr;
}

foundation::Data Image::TIFFRepresentation() const {
  auto data = _bitmap->encode(Bitmap::FileType::Tiff);
  return data ? *data : foundation::Data{};
}

}  // namespace appkit
