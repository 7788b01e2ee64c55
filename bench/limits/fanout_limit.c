// N independent steps started at once by a fixed number of threads, each thread starting its
// share and then serving their pipes until all have ended.
// Usage: fanout_limit N THREADS COMMAND... (the exchange path is appended).
#define _GNU_SOURCE
#include <poll.h>
#include <pthread.h>

#include "common.h"

static int steps, threads, commandArgc, logFd;
static char** command;
static pthread_mutex_t logLock = PTHREAD_MUTEX_INITIALIZER;

static void* run(void* arg) {
  int first = (int)(long)arg;
  int count = 0;
  for (int i = first; i < steps; i += threads) ++count;
  struct step* all = calloc((size_t)count, sizeof *all);
  struct pollfd* fds = calloc((size_t)count * 2, sizeof *fds);
  for (int n = 0, i = first; i < steps; i += threads, ++n) {
    startStep(&all[n], i, 0, command, commandArgc);
    fds[2 * n] = (struct pollfd){all[n].out, POLLIN, 0};
    fds[2 * n + 1] = (struct pollfd){all[n].err, POLLIN, 0};
  }
  int open = 2 * count;
  while (open > 0) {
    if (poll(fds, (nfds_t)(2 * count), -1) < 0 && errno != EINTR) die("poll");
    for (int k = 0; k < 2 * count; ++k) {
      if (fds[k].fd < 0 || !fds[k].revents) continue;
      struct step* s = &all[k / 2];
      if (!drain(fds[k].fd, k % 2 == 0 ? s->outLog : s->errLog)) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
  }
  for (int n = 0, i = first; i < steps; i += threads, ++n) {
    finishStep(&all[n]);
    pthread_mutex_lock(&logLock);
    logLine(logFd, "Adapter finished", i);
    pthread_mutex_unlock(&logLock);
  }
  free(all);
  free(fds);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: fanout_limit N THREADS COMMAND...\n");
    return 2;
  }
  steps = atoi(argv[1]);
  threads = atoi(argv[2]);
  command = argv + 3;
  commandArgc = argc - 3;
  logFd = open("limit.log", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  if (logFd < 0) die("open log");
  pthread_t ids[64];
  if (threads > 64) threads = 64;
  for (int t = 0; t < threads; ++t) pthread_create(&ids[t], NULL, run, (void*)(long)t);
  for (int t = 0; t < threads; ++t) pthread_join(ids[t], NULL);
  close(logFd);
  return 0;
}
