#pragma once

namespace quellora {

// Runs this child process of the browser with a HelperApp to its end; the child-process entry's
// exit code.
int RunHelperProcess(int argc, char** argv);

}  // namespace quellora
