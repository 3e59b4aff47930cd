#pragma once
// Orders version texts the way people read them: runs of digits compare as numbers, other runs
// as text, and "1.2" comes before "1.2.1"; "1.10" is after "1.9".

#include <string_view>

namespace updates {

class VersionComparator {
 public:
  // Negative, zero or positive as `a` is older than, the same as or newer than `b`.
  static int compare(std::string_view a, std::string_view b);
};

}  // namespace updates
