#pragma once
// One layout pass over a view tree (see View.h): gathers the tree's items and constraints,
// solves them together, and sets the frames.

#include <map>
#include <memory>
#include <vector>

#include "LayoutSolver.h"
#include "View.h"

namespace appkit {

class LayoutEngine {
 public:
  explicit LayoutEngine(View& root) : _root(root) {}
  void layout();

 private:
  // An item's rectangle in the root's coordinates.
  struct Box {
    LayoutSolver::Variable x, y, width, height;
  };
  using Expression = LayoutSolver::Expression;

  void gather(View& view);
  Box& boxFor(const foundation::Object* item);
  std::optional<Expression> attributeExpression(const std::shared_ptr<foundation::Object>& item,
                                                LayoutAttribute attribute);
  void require(Expression expression, LayoutSolver::Relation relation = LayoutSolver::Relation::Equal);
  void prefer(Expression expression, LayoutSolver::Relation relation, double priority);
  void addFrameConstraints();
  void addIntrinsicSizeConstraints();
  void addUserConstraints();
  void applyFrames();

  View& _root;
  LayoutSolver _solver;
  std::vector<View*> _views;  // the tree, parents before children
  std::vector<LayoutGuide*> _guides;
  std::map<const foundation::Object*, Box> _boxes;
};

}  // namespace appkit
