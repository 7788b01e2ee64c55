// The work every step of a pipeline needs, done by the shortest route: a fresh exchange
// directory, the exchange file written and read back, two log files for the child's streams,
// the child started with pipes and waited for, and a line in a run log. Shared by the limit
// programs, which time nothing themselves.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static void die(const char* what) {
  perror(what);
  exit(1);
}

struct step {
  char dir[64];
  char path[96];
  int out;       // read end of the child's stdout
  int err;       // read end of the child's stderr
  int outLog;    // log files
  int errLog;
  pid_t pid;
};

static void writeAll(int fd, const char* text, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, text, size);
    if (n < 0) die("write");
    text += n;
    size -= (size_t)n;
  }
}

// Makes the exchange directory and file, opens the log files and starts `argv` with the
// exchange path as its last argument.
static void startStep(struct step* s, int index, long value, char** argv, int argc) {
  strcpy(s->dir, "/tmp/limitXXXXXX");
  if (!mkdtemp(s->dir)) die("mkdtemp");
  snprintf(s->path, sizeof s->path, "%s/data.json", s->dir);
  char text[256];
  int size = snprintf(text, sizeof text, "{\n  \"chain\": {\n    \"k%d\": %ld\n  }\n}\n",
                      index - 1, value);
  int fd = open(s->path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) die("open exchange");
  writeAll(fd, text, (size_t)size);
  close(fd);

  char logDir[64], name[128];
  snprintf(logDir, sizeof logDir, ".limit/a%d", index);
  mkdir(".limit", 0755);
  if (mkdir(logDir, 0755) != 0 && errno != EEXIST) die("mkdir logs");
  snprintf(name, sizeof name, "%s/stdout.log", logDir);
  s->outLog = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  snprintf(name, sizeof name, "%s/stderr.log", logDir);
  s->errLog = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (s->outLog < 0 || s->errLog < 0) die("open logs");

  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  char* args[16];
  int n = 0;
  for (int i = 0; i < argc && n < 14; ++i) args[n++] = argv[i];
  char indexText[16];
  for (int i = 0; i < n; ++i) {
    if (strcmp(args[i], "{}") == 0) {
      snprintf(indexText, sizeof indexText, "%d", index);
      args[i] = indexText;
    }
  }
  args[n++] = s->path;
  args[n] = NULL;
  if (posix_spawnp(&s->pid, args[0], &actions, NULL, args, environ) != 0) die("spawn");
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  s->out = out[0];
  s->err = err[0];
}

// Reads the value back from the exchange file and removes the directory.
static long finishStep(struct step* s) {
  int status;
  if (waitpid(s->pid, &status, 0) < 0) die("waitpid");
  close(s->outLog);
  close(s->errLog);
  char text[4096];
  int fd = open(s->path, O_RDONLY);
  if (fd < 0) die("open exchange for reading");
  ssize_t size = read(fd, text, sizeof text - 1);
  close(fd);
  long value = 0;
  if (size > 0) {
    text[size] = 0;
    const char* colon = strrchr(text, ':');
    if (colon) value = strtol(colon + 1, NULL, 10);
  }
  unlink(s->path);
  rmdir(s->dir);
  return value;
}

// Copies whatever is ready on `from` into `to`; 0 at the end of the stream.
static int drain(int from, int to) {
  char buffer[65536];
  ssize_t n = read(from, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return 1;
  if (n <= 0) return 0;
  writeAll(to, buffer, (size_t)n);
  return 1;
}

static void logLine(int log, const char* message, int index) {
  char stamp[64], line[256];
  time_t now = time(NULL);
  struct tm tm;
  localtime_r(&now, &tm);
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &tm);
  int size = snprintf(line, sizeof line, "%s Info a%d %s\n", stamp, index, message);
  writeAll(log, line, (size_t)size);
}
