#pragma once
// What the bookmark chooser tells its owner.

#include "foundation/Url.h"

namespace quellora {

class BookmarkDelegate {
 public:
  // The user confirmed an address: open it.
  virtual void bookmarkDidSelectURL(const foundation::Url& url) = 0;
  // The user asked to cancel; true lets the chooser go away.
  virtual bool bookmarkShouldCancelSelection() = 0;
  // The chooser has been removed.
  virtual void bookmarkDidDismiss() = 0;

 protected:
  ~BookmarkDelegate() = default;
};

}  // namespace quellora
