#pragma once
// A rectangle that takes part in layout like a view but draws nothing. Its owning view places
// it; a guide with a frame provider (a window's content layout guide) is fixed to that frame,
// in the owning view's coordinates.

#include <functional>
#include <memory>
#include <string>

#include "Geometry.h"
#include "foundation/Object.h"

namespace appkit {

class View;

class LayoutGuide : public foundation::Object {
 public:
  std::shared_ptr<View> owningView() const { return _owningView.lock(); }
  const std::string& identifier() const { return _identifier; }
  void setIdentifier(std::string identifier) { _identifier = std::move(identifier); }

  // The frame as of the last layout pass, in the owning view's coordinates.
  Rect frame() const { return _frame; }

  using FrameProvider = std::function<Rect()>;
  void setFrameProvider(FrameProvider provider) { _frameProvider = std::move(provider); }
  const FrameProvider& frameProvider() const { return _frameProvider; }

 private:
  friend class View;
  friend class LayoutEngine;

  std::weak_ptr<View> _owningView;
  std::string _identifier;
  Rect _frame;
  FrameProvider _frameProvider;
};

}  // namespace appkit
