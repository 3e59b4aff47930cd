// A layout pass over a window whose content is a row of labels chained by constraints, the
// shape of a menu-item view or a title bar, at a few sizes.

#include <benchmark/benchmark.h>

#include "appkit/LayoutConstraint.h"
#include "appkit/TextField.h"
#include "appkit/Window.h"

namespace {

void BM_LayoutChainOfLabels(benchmark::State& state) {
  using appkit::LayoutAttribute;
  using appkit::LayoutConstraint;
  using appkit::LayoutRelation;
  auto window = appkit::Window::create<appkit::Window>(appkit::Rect(0, 0, 2000, 100), appkit::kWindowStyleMaskTitled);
  auto content = window->contentView();
  std::shared_ptr<appkit::View> previous = content;
  for (int64_t i = 0; i < state.range(0); ++i) {
    auto label = appkit::TextField::labelWithString("Label " + std::to_string(i));
    content->addSubview(label);
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    const auto attribute = previous == content ? LayoutAttribute::Left : LayoutAttribute::Right;
    LayoutConstraint::constraintWithItem(label, LayoutAttribute::Left, LayoutRelation::Equal, previous, attribute, 1, 4)
        ->setActive(true);
    LayoutConstraint::constraintWithItem(label, LayoutAttribute::CenterY, LayoutRelation::Equal, content,
                                         LayoutAttribute::CenterY, 1, 0)
        ->setActive(true);
    previous = label;
  }
  for (auto _ : state) {
    window->layoutIfNeeded();
    benchmark::DoNotOptimize(previous->frame());
  }
  window->close();
}
BENCHMARK(BM_LayoutChainOfLabels)->Arg(5)->Arg(20)->Arg(80);

}  // namespace
