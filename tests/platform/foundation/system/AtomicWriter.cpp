// Rewrites the file given as argv[1] with FileManager::writeAtomically for ever, alternating
// between argv[2] bytes of 'A' and of 'B', until killed. Tests kill it at random moments.

#include <cstdlib>

#include "foundation/FileManager.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::size_t size = std::strtoull(argv[2], nullptr, 10);
  const foundation::Data first(size, 'A');
  const foundation::Data second(size, 'B');
  for (bool useFirst = true;; useFirst = !useFirst) {
    if (!foundation::FileManager::writeAtomically(argv[1], useFirst ? first : second)) return 1;
  }
}
