#pragma once
// The id of a process that has ended (forked, exited and waited for), for staging names of a
// process that is gone.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrix::test {

inline pid_t gone_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

}  // namespace kestrix::test
