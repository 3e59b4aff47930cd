#pragma once
// A pane of the preferences window: a view controller that shows under a toolbar item.

#include <memory>
#include <string>

#include "appkit/Image.h"
#include "appkit/View.h"

namespace quellora {

class ZVPreferencePane {
 public:
  // Unique among the window's panes; also the pane's toolbar item and the remembered last pane.
  virtual std::string identifier() const = 0;
  // A key of the default string table: the toolbar label and the window title.
  virtual std::string title() const = 0;
  virtual std::shared_ptr<appkit::Image> image() const = 0;
  // The pane's root view; asking for it loads the pane's interface file.
  virtual std::shared_ptr<appkit::View> view() = 0;
  // Panes with edits to finish answer true and commit them in commitEditing.
  virtual bool implementsCommitEditing() const { return false; }
  virtual bool commitEditing() { return true; }

 protected:
  ~ZVPreferencePane() = default;
};

}  // namespace quellora
