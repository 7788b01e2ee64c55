// A chain of N steps run one after another, each handing its value to the next through the
// exchange file. Usage: chain_limit N COMMAND... ("{}" in COMMAND becomes the step's index;
// the exchange path is appended).
#define _GNU_SOURCE
#include <poll.h>

#include "common.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: chain_limit N COMMAND...\n");
    return 2;
  }
  int steps = atoi(argv[1]);
  int log = open("limit.log", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  if (log < 0) die("open log");
  long value = 0;
  for (int i = 0; i < steps; ++i) {
    struct step s;
    startStep(&s, i, value, argv + 2, argc - 2);
    struct pollfd fds[2] = {{s.out, POLLIN, 0}, {s.err, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      if (poll(fds, 2, -1) < 0 && errno != EINTR) die("poll");
      for (int k = 0; k < 2; ++k) {
        if (fds[k].fd < 0 || !fds[k].revents) continue;
        if (!drain(fds[k].fd, k == 0 ? s.outLog : s.errLog)) {
          close(fds[k].fd);
          fds[k].fd = -1;
          --open;
        }
      }
    }
    value = finishStep(&s);
    logLine(log, "Adapter finished", i);
  }
  close(log);
  if (value != steps) {
    fprintf(stderr, "chain_limit: the last value is %ld, not %d\n", value, steps);
    return 1;
  }
  return 0;
}
