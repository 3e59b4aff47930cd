/*
 * Solves linear constraints with a simplex tableau that is brought back to its optimum after each
 * accepted addition. A row writes one basic symbol as a constant plus multiples of non-basic
 * symbols, which stand at zero, so value() just reads a constant. addConstraint() rewrites the new
 * expression in those terms, adds slack, error or dummy symbols, solves for one symbol or falls
 * back on an artificial variable, and then lets optimize() pivot. A basic symbol must not occur in
 * other rows, which is why a new row goes through substitute().
 */
#include "LayoutSolver.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace appkit {

namespace {

constexpr double kEpsilon = 1.0e-8;
// The highest key an objective gets: a wish at 999.5 shares the level of 999, while required
// constraints add no cost at all.
constexpr double kRequiredLevel = 999;

bool nearZero(double value) { return std::fabs(value) < kEpsilon; }

// The objective level of a non-required priority.
double levelFor(double priority) { return std::clamp(priority, 1.0, kRequiredLevel); }

}  // namespace

// Cancelled cells are erased, not kept as zero, because chooseSubject() and the all-dummies test
// take the presence of a cell to mean a real coefficient.
void LayoutSolver::Row::insert(Symbol symbol, double coefficient) {
  double& cell = cells[symbol];
  cell += coefficient;
  if (nearZero(cell)) cells.erase(symbol);
}

void LayoutSolver::Row::insert(const Row& row, double coefficient) {
  constant += row.constant * coefficient;
  for (const auto& [symbol, value] : row.cells) insert(symbol, value * coefficient);
}

void LayoutSolver::Row::reverseSign() {
  constant = -constant;
  for (auto& cell : cells) cell.second = -cell.second;
}

// Reads the row as 0 = constant + cells and isolates the symbol, which must have a cell: 0 = -10 +
// 2x + s becomes x = 5 - 0.5s.
void LayoutSolver::Row::solveFor(Symbol symbol) {
  const double coefficient = -1.0 / cells.at(symbol);
  cells.erase(symbol);
  constant *= coefficient;
  for (auto& cell : cells) cell.second *= coefficient;
}

// Pivots: lhs = row is rewritten as 0 = row - lhs and then solved for rhs.
void LayoutSolver::Row::solveFor(Symbol lhs, Symbol rhs) {
  insert(lhs, -1.0);
  solveFor(rhs);
}

double LayoutSolver::Row::coefficientFor(Symbol symbol) const {
  auto found = cells.find(symbol);
  return found == cells.end() ? 0.0 : found->second;
}

void LayoutSolver::Row::substitute(Symbol symbol, const Row& row) {
  auto found = cells.find(symbol);
  if (found == cells.end()) return;
  const double coefficient = found->second;
  cells.erase(found);
  insert(row, coefficient);
}

LayoutSolver::Symbol LayoutSolver::makeSymbol(SymbolType type) { return Symbol{_nextId++, type}; }

LayoutSolver::Variable LayoutSolver::newVariable() { return makeSymbol(SymbolType::External).id; }

double LayoutSolver::value(Variable variable) const {
  auto found = _state.rows.find(Symbol{variable, SymbolType::External});
  return found == _state.rows.end() ? 0.0 : found->second.constant;
}

bool LayoutSolver::addConstraint(const Expression& expression, Relation relation, double priority, std::string* error) {
  const bool required = priority >= kRequired;

  Row row;
  row.constant = expression.constant;
  for (const Term& term : expression.terms) {
    if (nearZero(term.coefficient)) continue;
    const Symbol symbol{term.variable, SymbolType::External};
    auto basic = _state.rows.find(symbol);
    if (basic != _state.rows.end()) {
      row.insert(basic->second, term.coefficient);
    } else {
      row.insert(symbol, term.coefficient);
    }
  }

  Symbol marker;
  Symbol other;
  if (relation != Relation::Equal) {
    // expression <= 0 becomes expression + slack = 0 with slack >= 0 (and the mirror for >=).
    const double coefficient = relation == Relation::LessThanOrEqual ? 1.0 : -1.0;
    marker = makeSymbol(SymbolType::Slack);
    row.insert(marker, coefficient);
    if (!required) {
      // The error takes up what the wish misses: x <= 100 with x at 130 holds with an error of 30,
      // which the objective counts.
      other = makeSymbol(SymbolType::Error);
      row.insert(other, -coefficient);
      _state.objectives[levelFor(priority)].insert(other, 1.0);
    }
  } else if (required) {
    // optimize() does not let a dummy enter, so it stays at zero and the equality holds exactly.
    marker = makeSymbol(SymbolType::Dummy);
    row.insert(marker, 1.0);
  } else {
    // The two errors measure excess and shortfall: for a wished width of 80, a width of 100 makes
    // marker 20, and one of 70 makes other 10.
    marker = makeSymbol(SymbolType::Error);
    other = makeSymbol(SymbolType::Error);
    row.insert(marker, -1.0);
    row.insert(other, 1.0);
    Row& objective = _state.objectives[levelFor(priority)];
    objective.insert(marker, 1.0);
    objective.insert(other, 1.0);
  }
  // Slack and error symbols may not be negative, so the constant they are solved from must start
  // at zero or more.
  if (row.constant < 0) row.reverseSign();

  bool added = true;
  bool allDummies = true;
  for (const auto& cell : row.cells) allDummies = allDummies && cell.first.type == SymbolType::Dummy;
  // x = 5 followed by x = 8 leaves 3 plus dummies: nothing can absorb the 3, so the two
  // contradict.
  if (allDummies && !nearZero(row.constant)) {
    added = false;
  } else {
    const Symbol subject = chooseSubject(row, marker, other);
    if (!subject.valid()) {
      added = addWithArtificialVariable(row);
    } else {
      row.solveFor(subject);
      substitute(subject, row);
      _state.rows[subject] = row;
    }
  }
  // A refused constraint leaves the tableau equivalent to what it was: only required ones can
  // fail, they add nothing to the objective, and an artificial row that cannot reach zero is
  // still basic when it is dropped, so the pivots made on the way only rewrote the other rows.
  if (!added) {
    if (error) *error = "a required constraint conflicts with the constraints already in place";
    return false;
  }
  return optimize(objectives());
}

std::vector<LayoutSolver::Row*> LayoutSolver::objectives() {
  std::vector<Row*> levels;
  for (auto& entry : _state.objectives) levels.push_back(&entry.second);
  return levels;
}

// A variable may take either sign, so it can be solved for at once. Failing that, this
// constraint's own slack or error will do if its coefficient is negative, as its value then comes
// out non-negative. A row of dummies at zero is redundant and is kept under its marker. An invalid
// result sends the caller to the artificial variable.
LayoutSolver::Symbol LayoutSolver::chooseSubject(const Row& row, Symbol marker, Symbol other) const {
  for (const auto& cell : row.cells) {
    if (cell.first.type == SymbolType::External) return cell.first;
  }
  for (Symbol candidate : {marker, other}) {
    if (candidate.valid() && (candidate.type == SymbolType::Slack || candidate.type == SymbolType::Error) &&
        row.coefficientFor(candidate) < 0) {
      return candidate;
    }
  }
  bool allDummies = true;
  for (const auto& cell : row.cells) allDummies = allDummies && cell.first.type == SymbolType::Dummy;
  if (allDummies && nearZero(row.constant)) return marker;
  return Symbol{};
}

// Tests feasibility by giving the row to a temporary symbol and minimising that towards zero.
// Required x <= 5 followed by x >= 10 gives 5 + s1 + s2, which cannot fall below 5, so the
// constraint is refused.
bool LayoutSolver::addWithArtificialVariable(const Row& row) {
  const Symbol artificialSymbol = makeSymbol(SymbolType::Slack);
  _state.rows[artificialSymbol] = row;
  Row artificial = row;
  // Lets substitute() apply each pivot to this objective too, as it is not part of _state.
  _artificial = &artificial;
  const bool optimized = optimize({&artificial});
  _artificial = nullptr;
  const bool success = optimized && nearZero(artificial.constant);

  auto found = _state.rows.find(artificialSymbol);
  if (found != _state.rows.end()) {
    Row basic = found->second;
    _state.rows.erase(found);
    if (basic.cells.empty()) return success;
    Symbol entering;
    for (const auto& cell : basic.cells) {
      if (cell.first.type == SymbolType::Slack || cell.first.type == SymbolType::Error) {
        entering = cell.first;
        break;
      }
    }
    if (!entering.valid()) return false;
    basic.solveFor(artificialSymbol, entering);
    substitute(entering, basic);
    _state.rows[entering] = basic;
  }
  for (auto& entry : _state.rows) entry.second.cells.erase(artificialSymbol);
  for (auto& entry : _state.objectives) entry.second.cells.erase(artificialSymbol);
  return success;
}

void LayoutSolver::substitute(Symbol symbol, const Row& row) {
  for (auto& entry : _state.rows) entry.second.substitute(symbol, row);
  for (auto& entry : _state.objectives) entry.second.substitute(symbol, row);
  if (_artificial) _artificial->substitute(symbol, row);
}

bool LayoutSolver::optimize(const std::vector<Row*>& objectives) {
  for (;;) {
    // A symbol whose increase lowers the first objective it changes: lower levels are only
    // improved where no higher level gets worse.
    Symbol entering;
    for (std::size_t level = 0; level < objectives.size() && !entering.valid(); ++level) {
      // Cells run in order of id, so the lowest eligible id enters; with ties for leaving also
      // going to the lowest id, this is Bland's rule against cycling.
      for (const auto& [symbol, coefficient] : objectives[level]->cells) {
        if (symbol.type == SymbolType::Dummy || coefficient >= 0) continue;
        bool higherUnchanged = true;
        for (std::size_t above = 0; above < level && higherUnchanged; ++above) {
          higherUnchanged = nearZero(objectives[above]->coefficientFor(symbol));
        }
        if (higherUnchanged) {
          entering = symbol;
          break;
        }
      }
    }
    if (!entering.valid()) return true;

    Symbol leaving;
    double bestRatio = std::numeric_limits<double>::max();
    for (const auto& [symbol, candidate] : _state.rows) {
      // Variables may go negative, so they put no limit on the entering symbol.
      if (symbol.type == SymbolType::External) continue;
      const double coefficient = candidate.coefficientFor(entering);
      if (coefficient < 0) {
        // A row s = 6 - 2e lets e rise to 3 before s turns negative; the smallest such limit
        // decides which symbol leaves.
        const double ratio = -candidate.constant / coefficient;
        if (ratio < bestRatio) {
          bestRatio = ratio;
          leaving = symbol;
        }
      }
    }
    if (!leaving.valid()) return false;  // unbounded: cannot happen with error terms weighted >= 0

    Row row = _state.rows.at(leaving);
    _state.rows.erase(leaving);
    row.solveFor(leaving, entering);
    substitute(entering, row);
    _state.rows[entering] = row;
  }
}

}  // namespace appkit
