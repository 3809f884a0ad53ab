/* replace_copy IN OUT [sync]: the least a conversion must do, as the yardstick for pixconv's own
 * cost. Reads IN whole, writes its bytes to a temporary file beside OUT and renames that over OUT,
 * with the system calls pixconv makes for the same; with "sync", durably: the temporary file is
 * flushed before the rename and the folder after it. bench/process.sh builds it linked as
 * pixconv is (statically or not) and times both side by side. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned char bytes[256776]; /* the largest .ART file pixconv reads */

int main(int argc, char* argv[]) {
  if (argc != 3 && !(argc == 4 && strcmp(argv[3], "sync") == 0)) {
    fputs("usage: replace_copy IN OUT [sync]\n", stderr);
    return 2;
  }
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  size_t size = 0;
  for (ssize_t got; size < sizeof bytes && (got = read(in, bytes + size, sizeof bytes - size)) > 0;)
    size += (size_t)got;
  close(in);
  struct stat status; /* looked at, as pixconv looks at what it replaces */
  lstat(argv[2], &status);
  const char* slash = strrchr(argv[2], '/');
  const int directory = slash == NULL ? 0 : (int)(slash - argv[2] + 1);
  char temporary[4096];
  snprintf(temporary, sizeof temporary, "%.*s.%s.%ld.tmp", directory, argv[2], argv[2] + directory, (long)getpid());
  const int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) return 1;
  const int durable = argc == 4;
  const int written = write(out, bytes, size) == (ssize_t)size && (!durable || fsync(out) == 0);
  if (close(out) != 0 || !written || rename(temporary, argv[2]) != 0) {
    unlink(temporary);
    return 1;
  }
  if (!durable) return 0;
  char folder[4096] = ".";
  if (directory > 0) snprintf(folder, sizeof folder, "%.*s", directory, argv[2]);
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int flushed = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  return flushed ? 0 : 1;
}
