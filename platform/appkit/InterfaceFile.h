#pragma once
// Interface files: our declarative format for windows, views, menus and the objects they
// connect, as JSON resources of the bundle (Resources/<name>.json). See
// docs in InterfaceFile.cpp for the keys. Instantiating makes the objects, sets their
// properties, connects outlets and actions by name, hands the top-level objects to the owner
// and calls awakeFromNib. Anything that cannot be connected (an unknown class, object, outlet,
// property, or an action its target lacks) fails the whole load with the file and the name.

#include <memory>
#include <string>
#include <vector>

#include "foundation/Object.h"
#include "foundation/Value.h"

namespace foundation {
class Bundle;
}

namespace appkit {

class InterfaceFile {
 public:
  // Resources/<name>.json of the bundle (the main bundle by default); null with the reason.
  static std::shared_ptr<InterfaceFile> named(const std::string& name, std::string* error = nullptr);
  static std::shared_ptr<InterfaceFile> named(const std::string& name, const foundation::Bundle& bundle,
                                              std::string* error = nullptr);
  static std::shared_ptr<InterfaceFile> fromFile(const std::string& path, std::string* error = nullptr);
  // `fileName` names the file in messages.
  static std::shared_ptr<InterfaceFile> fromJson(std::string_view text, const std::string& fileName,
                                                 std::string* error = nullptr);

  const std::string& fileName() const { return _fileName; }
  // Whether the format itself makes objects of `className` ("NSView", "NSMenu"...).
  static bool isStandardClass(std::string_view className);

  // False with "<file>: <what>" in `error` when the file cannot be made and connected; no
  // object is handed over then. The top-level objects go to `topLevelObjects` when it is given,
  // else to the owner (see NibConnectable).
  bool instantiateWithOwner(const std::shared_ptr<foundation::Object>& owner, std::string* error = nullptr,
                            std::vector<std::shared_ptr<foundation::Object>>* topLevelObjects = nullptr) const;

 private:
  InterfaceFile(std::string fileName, foundation::Value document)
      : _fileName(std::move(fileName)), _document(std::move(document)) {}

  std::string _fileName;
  foundation::Value _document;
};

}  // namespace appkit
