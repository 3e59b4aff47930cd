#pragma once
// The cell of a pop-up button: a button cell that shows the selected item of its menu, with the
// menu-item cell's metrics (title and image widths).

#include <memory>

#include "Button.h"

namespace appkit {

class Menu;

class PopUpButtonCell : public ButtonCell {
 public:
  std::shared_ptr<Menu> menu() const { return _menu; }
  void setMenu(std::shared_ptr<Menu> menu) { _menu = std::move(menu); }

  // The width the title takes in the cell's font, and the image's width (0 without one).
  double titleWidth() const;
  double imageWidth() const;

  void drawImageWithFrame(Rect frame, View& controlView) override;

 private:
  std::shared_ptr<Menu> _menu;
};

}  // namespace appkit
