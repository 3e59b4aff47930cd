#pragma once
// An incremental Cassowary solver for linear equalities and inequalities with priorities.
// Required constraints (priority 1000) must hold; an unsatisfiable one is refused and leaves the
// solver as it was. Lower priorities are strict: the objective is lexicographic, so no number of
// wishes at one priority outweighs a single wish at a higher one.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace appkit {

class LayoutSolver {
 public:
  static constexpr double kRequired = 1000;

  using Variable = std::uint32_t;
  struct Term {
    Variable variable;
    double coefficient;
  };
  // Sum of the terms plus the constant.
  struct Expression {
    std::vector<Term> terms;
    double constant = 0;
  };
  enum class Relation { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };

  Variable newVariable();
  // Adds `expression (relation) 0` at `priority` (1 to 1000). False, with the reason, when a
  // required constraint cannot hold together with those already added.
  bool addConstraint(const Expression& expression, Relation relation, double priority, std::string* error = nullptr);
  double value(Variable variable) const;

 private:
  enum class SymbolType : std::uint8_t { External, Slack, Error, Dummy };
  struct Symbol {
    std::uint32_t id = 0;  // 0: none
    SymbolType type = SymbolType::External;
    bool valid() const { return id != 0; }
    bool operator<(const Symbol& other) const { return id < other.id; }
    bool operator==(const Symbol& other) const { return id == other.id; }
  };
  struct Row {
    std::map<Symbol, double> cells;
    double constant = 0;
    void insert(Symbol symbol, double coefficient);
    void insert(const Row& row, double coefficient);
    void reverseSign();
    void solveFor(Symbol symbol);
    void solveFor(Symbol lhs, Symbol rhs);
    double coefficientFor(Symbol symbol) const;
    void substitute(Symbol symbol, const Row& row);
  };
  struct State {
    std::map<Symbol, Row> rows;  // basic symbol -> its row
    // One objective per priority, the highest first: each is minimised only as far as those
    // before it allow.
    std::map<double, Row, std::greater<>> objectives;
  };

  Symbol makeSymbol(SymbolType type);
  Symbol chooseSubject(const Row& row, Symbol marker, Symbol other) const;
  bool addWithArtificialVariable(const Row& row);
  void substitute(Symbol symbol, const Row& row);
  // Minimises the objectives in order (lexicographically).
  bool optimize(const std::vector<Row*>& objectives);
  std::vector<Row*> objectives();

  std::uint32_t _nextId = 1;
  State _state;
  Row* _artificial = nullptr;  // the objective being minimised while an artificial row is in play
};

}  // namespace appkit
