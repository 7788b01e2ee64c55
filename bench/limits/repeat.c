// Runs COMMAND N times, one after another, with its output thrown away, and prints the median
// wall time of one run in microseconds. With several commands separated by "--" the runs
// alternate between them, so that a change in the machine's load falls on each; one median
// is printed per command, on one line. With --fresh each run starts in a new empty directory
// of its own (made and removed outside the timing).
// Usage: repeat [--fresh] N COMMAND... [-- COMMAND...]...
#define _GNU_SOURCE
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static int removeOne(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  (void)st;
  (void)type;
  (void)ftw;
  return remove(path);
}

int main(int argc, char** argv) {
  int fresh = argc > 1 && strcmp(argv[1], "--fresh") == 0;
  if (fresh) {
    ++argv;
    --argc;
  }
  if (argc < 3) {
    fprintf(stderr, "usage: repeat N COMMAND... [-- COMMAND...]...\n");
    return 2;
  }
  int runs = atoi(argv[1]);
  char** commands[16];
  int count = 0;
  commands[count++] = argv + 2;
  for (int i = 2; i < argc && count < 16; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;
      commands[count++] = argv + i + 1;
    }
  }
  double* samples = calloc((size_t)(runs * count), sizeof *samples);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  for (int r = 0; r < runs; ++r) {
    for (int c = 0; c < count; ++c) {
      char dir[] = "/tmp/repeatXXXXXX";
      if (fresh && (!mkdtemp(dir) || chdir(dir) != 0)) {
        perror("fresh directory");
        return 1;
      }
      struct timespec start, end;
      clock_gettime(CLOCK_MONOTONIC, &start);
      pid_t pid;
      if (posix_spawnp(&pid, commands[c][0], &actions, NULL, commands[c], environ) != 0) {
        perror("spawn");
        return 1;
      }
      int status;
      waitpid(pid, &status, 0);
      clock_gettime(CLOCK_MONOTONIC, &end);
      if (fresh && (chdir("/tmp") != 0 || nftw(dir, removeOne, 16, FTW_DEPTH | FTW_PHYS) != 0)) {
        perror("removing the fresh directory");
        return 1;
      }
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "repeat: %s failed\n", commands[c][0]);
        return 1;
      }
      samples[c * runs + r] =
          (end.tv_sec - start.tv_sec) * 1e6 + (end.tv_nsec - start.tv_nsec) / 1e3;
    }
  }
  for (int c = 0; c < count; ++c) {
    qsort(samples + c * runs, (size_t)runs, sizeof *samples, compare);
    printf("%s%.1f", c ? " " : "", samples[c * runs + runs / 2]);
  }
  printf("\n");
  return 0;
}
