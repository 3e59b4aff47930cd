// Reports what the main bundle is for wherever this executable was copied: writes the bundle's
// path, its identifier (or "-") and the localized text of "Pause", one per line, to the file
// named by QUELLORA_PROBE_OUTPUT.

#include <cstdlib>
#include <fstream>

#include "foundation/Bundle.h"

int main() {
  const char* output = std::getenv("QUELLORA_PROBE_OUTPUT");
  if (!output) return 2;
  foundation::Bundle& bundle = foundation::Bundle::main();
  std::ofstream(output) << bundle.bundlePath() << '\n'
                        << bundle.bundleIdentifier().value_or("-") << '\n'
                        << bundle.localizedString("Pause") << '\n';
  return 0;
}
