// Stands in for a program that tests start: appends one record to the file named by
// QUELLORA_PROBE_OUTPUT (its arguments after argv[0], each followed by '\x1f', then the numbers of
// the descriptors it inherited past standard error, then '\x1e'), and exits with the status in
// QUELLORA_PROBE_STATUS (0 when unset).

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  std::string record;
  for (int i = 1; i < argc; ++i) {
    record += argv[i];
    record += '\x1f';
  }
  record += "fds:";
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
      const int fd = std::atoi(entry->d_name);
      if (entry->d_name[0] != '.' && fd > 2 && fd != own) record += std::to_string(fd) + ",";
    }
    ::closedir(folder);
  }
  record += '\x1e';
  const char* output = std::getenv("QUELLORA_PROBE_OUTPUT");
  if (output) {
    const int fd = ::open(output, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, record.data(), record.size());
      ::close(fd);
    }
  }
  const char* status = std::getenv("QUELLORA_PROBE_STATUS");
  return status ? std::atoi(status) : 0;
}
