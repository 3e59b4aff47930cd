#pragma once
// Manages a view: made in code or loaded from an interface file on the first `view` request
// (the file connects the owner's "view" outlet); it comes after its view in the responder chain.

#include <memory>
#include <string>

#include "NibConnectable.h"
#include "Responder.h"

namespace appkit {

class View;

class ViewController : public Responder, public NibConnectable, public NibAwaking {
 public:
  ViewController() = default;
  explicit ViewController(std::string nibName) : _nibName(std::move(nibName)) {}

  const std::string& nibName() const { return _nibName; }
  // Loads the interface file when needed; null when it cannot be loaded (see loadError()).
  std::shared_ptr<View> view();
  bool isViewLoaded() const { return _view != nullptr; }
  void setView(const std::shared_ptr<View>& view);
  const std::string& loadError() const { return _loadError; }

  std::shared_ptr<foundation::Object> representedObject() const { return _representedObject; }
  void setRepresentedObject(std::shared_ptr<foundation::Object> object) { _representedObject = std::move(object); }

  void awakeFromNib() override {}
  virtual void viewDidLoad() {}
  virtual void viewWillAppear() {}
  virtual void viewDidAppear() {}

  std::shared_ptr<Responder> nextResponder() const override;
  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override;

 private:
  std::string _nibName;
  std::shared_ptr<View> _view;
  std::shared_ptr<foundation::Object> _representedObject;
  bool _loading = false;
  std::string _loadError;
};

}  // namespace appkit
