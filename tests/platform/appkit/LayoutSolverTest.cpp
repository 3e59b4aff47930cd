/*
 * Exercises a constraint solver that assigns values to variables from linear equalities and
 * inequalities, each either required or wished for at a numeric priority. Every test creates a
 * solver, takes variables from it, adds constraints one at a time and reads values back. The
 * solution is kept up to date as constraints arrive, so values can be read between additions. The
 * cases fix three promises: required constraints hold exactly, a higher priority beats any number
 * of lower ones in either order, and a refused constraint leaves the earlier ones untouched.
 */
#include "appkit/LayoutSolver.h"

#include <gtest/gtest.h>

namespace appkit {
namespace {

using Relation = LayoutSolver::Relation;

// variable (relation) constant
LayoutSolver::Expression minus(LayoutSolver::Variable variable, double constant) {
  // A constraint compares a sum of terms plus a constant with zero, hence the changed sign:
  // minus(width, 330) with LessThanOrEqual means width - 330 <= 0.
  return {{{variable, 1.0}}, -constant};
}

TEST(LayoutSolverTest, RequiredEqualitiesPropagate) {
  LayoutSolver solver;
  auto left = solver.newVariable();
  auto width = solver.newVariable();
  auto right = solver.newVariable();
  ASSERT_TRUE(solver.addConstraint(minus(left, 20), Relation::Equal, LayoutSolver::kRequired));
  ASSERT_TRUE(solver.addConstraint(minus(width, 130), Relation::Equal, LayoutSolver::kRequired));
  // right = left + width
  ASSERT_TRUE(solver.addConstraint({{{right, 1}, {left, -1}, {width, -1}}, 0}, Relation::Equal, LayoutSolver::kRequired));
  // Only left and width were given values: 20 + 130 = 150 has to come through the third equation.
  EXPECT_DOUBLE_EQ(solver.value(right), 150);
}

TEST(LayoutSolverTest, RequiredInequalityBeatsAWeakerWish) {
  LayoutSolver solver;
  auto width = solver.newVariable();
  // The wish for 500 goes in first and is met at that point; the required limit then has to pull
  // the width back to 330.
  ASSERT_TRUE(solver.addConstraint(minus(width, 500), Relation::Equal, 250));
  ASSERT_TRUE(solver.addConstraint(minus(width, 330), Relation::LessThanOrEqual, LayoutSolver::kRequired));
  EXPECT_NEAR(solver.value(width), 330, 1e-9);

  // The opposite case: a limit of 330 does not touch a wish for 200, so the wish is met in full.
  LayoutSolver roomy;
  auto free = roomy.newVariable();
  ASSERT_TRUE(roomy.addConstraint(minus(free, 200), Relation::Equal, 250));
  ASSERT_TRUE(roomy.addConstraint(minus(free, 330), Relation::LessThanOrEqual, LayoutSolver::kRequired));
  EXPECT_NEAR(roomy.value(free), 200, 1e-9);
}

TEST(LayoutSolverTest, HigherPriorityWinsWhicheverComesFirst) {
  // Runs both orders, since a solver that updates step by step could otherwise favour whichever
  // wish it saw first.
  for (bool strongFirst : {true, false}) {
    LayoutSolver solver;
    auto x = solver.newVariable();
    if (strongFirst) {
      ASSERT_TRUE(solver.addConstraint(minus(x, 100), Relation::Equal, 250));
    }
    ASSERT_TRUE(solver.addConstraint(minus(x, 40), Relation::Equal, 50));
    if (!strongFirst) {
      ASSERT_TRUE(solver.addConstraint(minus(x, 100), Relation::Equal, 250));
    }
    EXPECT_NEAR(solver.value(x), 100, 1e-9) << "strong first: " << strongFirst;
  }
}

// Many wishes at one priority never outweigh one wish at a higher priority, even next to it.
TEST(LayoutSolverTest, PrioritiesAreStrictWhateverTheNumberOfWeakerWishes) {
  struct Case {
    double weaker;
    double stronger;
    int weakerCount;
  };
  // Covers neighbouring priorities and large counts. Were priorities simply added up as weights,
  // 200 wishes at 250 would total 50000 and swamp the single one at 750.
  for (const Case c : {Case{250, 251, 2}, Case{1, 2, 50}, Case{490, 510, 3}, Case{749, 750, 10}, Case{998, 999, 100},
                       Case{250, 750, 200}}) {
    for (bool strongFirst : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.weakerCount << " at " << c.weaker << " against one at " << c.stronger
                                        << (strongFirst ? ", stronger first" : ", weaker first"));
      LayoutSolver solver;
      const auto x = solver.newVariable();
      // A failed assertion inside the lambda leaves only the lambda, not the test.
      const auto wishStronger = [&] { ASSERT_TRUE(solver.addConstraint(minus(x, 10), Relation::Equal, c.stronger)); };
      if (strongFirst) wishStronger();
      for (int i = 0; i < c.weakerCount; ++i) {
        // Each weaker wish pulls a copy of x to 0.
        const auto copy = solver.newVariable();
        // The required equality ties each copy to x, so the weaker wishes sit on separate
        // variables and still all pull on x.
        ASSERT_TRUE(solver.addConstraint({{{copy, 1}, {x, -1}}, 0}, Relation::Equal, LayoutSolver::kRequired));
        // Alternates equalities with upper limits. With x at 10, both kinds miss their goal by 10.
        ASSERT_TRUE(solver.addConstraint(minus(copy, 0), i % 2 ? Relation::LessThanOrEqual : Relation::Equal, c.weaker));
      }
      if (!strongFirst) wishStronger();
      EXPECT_NEAR(solver.value(x), 10, 1e-9);
    }
  }
}

// Below a stronger wish that leaves room, the weaker ones still get what they can.
TEST(LayoutSolverTest, WeakerWishesAreMetWithinWhatStrongerOnesLeave) {
  LayoutSolver solver;
  const auto width = solver.newVariable();
  ASSERT_TRUE(solver.addConstraint(minus(width, 300), Relation::GreaterThanOrEqual, 750));
  ASSERT_TRUE(solver.addConstraint(minus(width, 200), Relation::Equal, 250));
  ASSERT_TRUE(solver.addConstraint(minus(width, 400), Relation::Equal, 250));
  ASSERT_TRUE(solver.addConstraint(minus(width, 500), Relation::LessThanOrEqual, 250));
  // At 750: width >= 300. At 250: |w - 200| + |w - 400| is least (200) anywhere in [200, 400].
  EXPECT_GE(solver.value(width), 300 - 1e-9);
  // A range is checked because the answer is not unique: widths of 300 and 400 both miss the two
  // equalities by 200 in total.
  EXPECT_LE(solver.value(width), 400 + 1e-9);
}

TEST(LayoutSolverTest, GreaterThanOrEqualHoldsAgainstAWish) {
  LayoutSolver solver;
  auto x = solver.newVariable();
  ASSERT_TRUE(solver.addConstraint(minus(x, 0), Relation::Equal, 500));
  ASSERT_TRUE(solver.addConstraint(minus(x, 16), Relation::GreaterThanOrEqual, LayoutSolver::kRequired));
  // The wish for 0 cannot be met, so x stops at the nearest value allowed, 16.
  EXPECT_NEAR(solver.value(x), 16, 1e-9);
}

TEST(LayoutSolverTest, ConflictingRequiredConstraintIsRefusedAndChangesNothing) {
  LayoutSolver solver;
  auto x = solver.newVariable();
  auto y = solver.newVariable();
  ASSERT_TRUE(solver.addConstraint(minus(x, 10), Relation::Equal, LayoutSolver::kRequired));
  ASSERT_TRUE(solver.addConstraint(minus(y, 3), Relation::Equal, 100));
  std::string error;
  // Contradicts the required x = 10, so it is refused and the reason is written to the string. The
  // next call shows that the error argument may be left out.
  EXPECT_FALSE(solver.addConstraint(minus(x, 20), Relation::Equal, LayoutSolver::kRequired, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(solver.addConstraint(minus(x, 5), Relation::LessThanOrEqual, LayoutSolver::kRequired));
  // Both the required value and the weak wish for y must survive the two refusals.
  EXPECT_DOUBLE_EQ(solver.value(x), 10);
  EXPECT_NEAR(solver.value(y), 3, 1e-9);
  // Still usable afterwards.
  ASSERT_TRUE(solver.addConstraint({{{y, 1}, {x, -1}}, -7}, Relation::Equal, LayoutSolver::kRequired));
  // The new required y = x + 7 gives 17 and overrides the wish for 3 at priority 100.
  EXPECT_NEAR(solver.value(y), 17, 1e-9);
}

TEST(LayoutSolverTest, RefusedInequalityLeavesTheOthersInForce) {
  LayoutSolver solver;
  auto a = solver.newVariable();
  auto b = solver.newVariable();
  ASSERT_TRUE(solver.addConstraint(minus(a, 0), Relation::GreaterThanOrEqual, LayoutSolver::kRequired));
  ASSERT_TRUE(solver.addConstraint({{{b, 1}, {a, -1}}, -10}, Relation::GreaterThanOrEqual, LayoutSolver::kRequired));
  ASSERT_TRUE(solver.addConstraint(minus(b, 50), Relation::LessThanOrEqual, LayoutSolver::kRequired));
  // Impossible together with the others: a >= 45 needs b >= 55, but b may not exceed 50.
  EXPECT_FALSE(solver.addConstraint(minus(a, 45), Relation::GreaterThanOrEqual, LayoutSolver::kRequired));
  // b - a >= 10 and b <= 50 still hold: a wish for a = 48 stops at 40, one for b = 60 at 50.
  ASSERT_TRUE(solver.addConstraint(minus(a, 48), Relation::Equal, 500));
  // Even the weaker wish for b is cut to 50, the same value that a = 40 requires through b >= a +
  // 10.
  ASSERT_TRUE(solver.addConstraint(minus(b, 60), Relation::Equal, 250));
  EXPECT_NEAR(solver.value(a), 40, 1e-9);
  EXPECT_NEAR(solver.value(b), 50, 1e-9);
}

}  // namespace
}  // namespace appkit
