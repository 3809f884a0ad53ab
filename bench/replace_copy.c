/* replace_copy IN OUT: the least a conversion must do, as the yardstick for pixconv's own cost.
 * Reads IN whole, writes its bytes to a temporary file beside OUT and renames that over OUT,
 * with the system calls pixconv makes for the same. bench/process.sh builds it linked as
 * pixconv is (statically or not) and times both side by side. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned char bytes[256776]; /* the largest .ART file pixconv reads */

int main(int argc, char* argv[]) {
  if (argc != 3) {
    fputs("usage: replace_copy IN OUT\n", stderr);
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
  const int written = write(out, bytes, size) == (ssize_t)size;
  if (close(out) != 0 || !written || rename(temporary, argv[2]) != 0) {
    unlink(temporary);
    return 1;
  }
  return 0;
}
