/*
 * Reduces a menu item's custom view to a check item, a volume item or a line of text, and carries
 * a choice back to the view's own control. Building an item and computing its signature both start
 * from the same reduction, so they agree on what is shown. A choice travels through the main queue
 * to the control, either as a click or by opening the volume window. That window is one shared
 * instance, pointed at whichever slider was chosen last; its moves go to that slider, and sync()
 * brings the slider's own changes back.
 */
#include "PlainMenuItems.h"

#include <gtk/gtk.h>

#include "../Button.h"
#include "../MenuItem.h"
#include "../Slider.h"
#include "../TextField.h"
#include "../View.h"
#include "../Window.h"
#include "foundation/DispatchQueue.h"

namespace appkit::gtk {

namespace {

// The texts a custom view shows, joined with an em dash.
std::string viewTexts(const View& view) {
  std::string joined;
  // A hidden view drops its whole subtree, and empty texts add no dash: "Title", a hidden field
  // and "Artist" give "Title — Artist".
  if (view.isHidden()) return joined;
  if (auto* field = dynamic_cast<const TextField*>(&view)) joined = field->stringValue();
  for (const auto& subview : view.subviews()) {
    const std::string inner = viewTexts(*subview);
    if (inner.empty()) continue;
    joined += (joined.empty() ? "" : " \xE2\x80\x94 ") + inner;
  }
  return joined;
}

// Gathers visible controls depth first. Buttons of other types than Switch are passed over, so
// they do not affect which form is chosen.
void collect(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<Button>>& checkBoxes,
             std::vector<std::shared_ptr<Slider>>& sliders) {
  if (view->isHidden()) return;
  if (auto button = std::dynamic_pointer_cast<Button>(view); button && button->buttonType() == ButtonType::Switch) {
    checkBoxes.push_back(button);
  }
  if (auto slider = std::dynamic_pointer_cast<Slider>(view)) sliders.push_back(slider);
  for (const auto& subview : view->subviews()) collect(subview, checkBoxes, sliders);
}

// checkBox is set for Check alone and slider for Volume alone; signature() tells the forms apart
// by these pointers.
struct PlainForm {
  enum class Kind { None, Text, Check, Volume } kind = Kind::None;
  std::string title;
  std::shared_ptr<Button> checkBox;
  std::shared_ptr<Slider> slider;
};

PlainForm plainForm(const MenuItem& item) {
  PlainForm form;
  auto view = item.view();
  if (!view) return form;
  std::vector<std::shared_ptr<Button>> checkBoxes;
  std::vector<std::shared_ptr<Slider>> sliders;
  collect(view, checkBoxes, sliders);
  // A single check box decides the form whatever sliders stand beside it. Two check boxes, or two
  // sliders without a check box, fit neither control form and fall through to text.
  if (checkBoxes.size() == 1) {
    form.kind = PlainForm::Kind::Check;
    form.checkBox = checkBoxes.front();
    form.title = !form.checkBox->title().empty() ? form.checkBox->title() : viewTexts(*view);
  } else if (checkBoxes.empty() && sliders.size() == 1) {
    form.kind = PlainForm::Kind::Volume;
    form.slider = sliders.front();
    form.title = PlainMenuItems::kVolumeItemTitle;
  } else {
    form.title = item.title().empty() ? viewTexts(*view) : item.title();
    if (!form.title.empty()) form.kind = PlainForm::Kind::Text;
  }
  return form;
}

// Forwards the volume window's slider to the slider it stands for, as if a person moved that one.
class VolumeForwarder : public Responder {
 public:
  // Weak, so that an open volume window does not keep alive a slider whose menu is gone; moves
  // then do nothing.
  std::weak_ptr<Slider> original;
  std::shared_ptr<Window> window;
  std::shared_ptr<Slider> slider;

  void volumeDidMove(foundation::Object*) {
    auto target = original.lock();
    if (!target || !target->isEnabled()) return;
    // The value goes in before the action is sent, so that the action's receiver reads the new
    // position.
    target->setDoubleValue(slider->doubleValue());
    target->userDidChangeValue();
    target->sendAction(target->action(), target->target());
  }
  const foundation::ActionTable& actionTable() const override {
    static const foundation::ActionTable table(Responder::actionTable(),
                                               {{"volumeDidMove:", &VolumeForwarder::volumeDidMove}});
    return table;
  }
};

std::shared_ptr<VolumeForwarder>& volume() {
  static auto* instance = new std::shared_ptr<VolumeForwarder>;
  return *instance;
}

void showVolumeWindow(const std::shared_ptr<Slider>& original) {
  auto& forwarder = volume();
  // An open window is reused and pointed at the new slider; after it was closed, forwarder, window
  // and slider are made afresh.
  if (!forwarder || forwarder->window->isClosed()) {
    forwarder = std::make_shared<VolumeForwarder>();
    forwarder->window = Window::create(Rect(0, 0, 260, 50), kWindowStyleMaskTitled | kWindowStyleMaskClosable);
    forwarder->window->setTitle(PlainMenuItems::kVolumeWindowTitle);
    forwarder->window->setExcludedFromWindowsMenu(true);
    forwarder->slider = std::make_shared<Slider>(Rect(20, 14, 220, 21));
    forwarder->slider->setTarget(forwarder);
    forwarder->slider->setAction("volumeDidMove:");
    forwarder->window->contentView()->addSubview(forwarder->slider);
    forwarder->window->center();
  }
  forwarder->original = original;
  // The range is copied before the value, so that the value meets its own limits and not those of
  // the slider shown before.
  forwarder->slider->setMinValue(original->minValue());
  forwarder->slider->setMaxValue(original->maxValue());
  forwarder->slider->setDoubleValue(original->doubleValue());
  forwarder->slider->setAccessibilityDescription(original->accessibilityDescription().empty()
                                                     ? original->cell()->accessibilityDescription()
                                                     : original->accessibilityDescription());
  forwarder->window->makeKeyAndOrderFront(nullptr);
}

struct ControlLink {
  std::weak_ptr<Control> control;
};

void onChosen(GtkMenuItem*, gpointer data) {
  // Run once the menu has closed, as the platform's menus run their actions.
  foundation::DispatchQueue::main().async([weak = static_cast<ControlLink*>(data)->control] {
    auto control = weak.lock();
    if (!control) return;
    if (auto slider = std::dynamic_pointer_cast<Slider>(control)) {
      showVolumeWindow(slider);
    } else {
      control->performClick(nullptr);
    }
  });
}

// The signal connection owns the link: GLib calls the deleter when the handler goes away, at the
// latest with the widget.
GtkWidget* linked(GtkWidget* widget, const std::shared_ptr<Control>& control) {
  g_signal_connect_data(widget, "activate", G_CALLBACK(onChosen), new ControlLink{control},
                        [](gpointer data, GClosure*) { delete static_cast<ControlLink*>(data); }, GConnectFlags(0));
  return widget;
}

}  // namespace

GtkWidget* PlainMenuItems::makeItem(const std::shared_ptr<MenuItem>& item) {
  const PlainForm form = plainForm(*item);
  switch (form.kind) {
    case PlainForm::Kind::None: return nullptr;
    case PlainForm::Kind::Text: {
      GtkWidget* widget = gtk_menu_item_new_with_label(form.title.c_str());
      gtk_widget_set_sensitive(widget, FALSE);
      return widget;
    }
    case PlainForm::Kind::Check: {
      GtkWidget* widget = gtk_check_menu_item_new_with_label(form.title.c_str());
      // Set before the handler is connected: GTK emits "activate" when the state changes, which
      // would otherwise click the check box while the menu is being filled.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), form.checkBox->state() == kControlStateValueOn);
      gtk_widget_set_sensitive(widget, form.checkBox->isEnabled());
      return linked(widget, form.checkBox);
    }
    case PlainForm::Kind::Volume: {
      GtkWidget* widget = gtk_menu_item_new_with_label(form.title.c_str());
      gtk_widget_set_sensitive(widget, form.slider->isEnabled());
      return linked(widget, form.slider);
    }
  }
  return nullptr;
}

// Joins form, title and state: an enabled volume item gives "3Volume…e". The slider's value is
// left out, so moving the volume does not ask for the menu to be filled again.
std::string PlainMenuItems::signature(const MenuItem& item) {
  const PlainForm form = plainForm(item);
  std::string signature = std::to_string(static_cast<int>(form.kind)) + form.title;
  if (form.checkBox) signature += std::to_string(form.checkBox->state()) + (form.checkBox->isEnabled() ? "e" : "d");
  if (form.slider) signature += form.slider->isEnabled() ? "e" : "d";
  return signature;
}

void PlainMenuItems::sync() {
  auto& forwarder = volume();
  if (!forwarder || !forwarder->window->isVisible()) return;
  auto original = forwarder->original.lock();
  // Writes to the window's slider alone, and just when the two differ.
  if (original && original->doubleValue() != forwarder->slider->doubleValue()) {
    forwarder->slider->setDoubleValue(original->doubleValue());
  }
}

}  // namespace appkit::gtk
