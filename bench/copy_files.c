/* copy_files IN_DIR OUT_DIR: the I/O of a batch conversion without the format work, the limit
   that `artkit convert -o` is measured against. Walks IN_DIR for regular files, then on two
   threads reads each whole and writes its bytes to a temporary file in the matching folder under
   OUT_DIR, renamed into place once written. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { THREADS = 2 };

static char** relative_paths;
static size_t path_count, path_room;
static size_t in_prefix;
static const char* in_root;
static const char* out_root;
static atomic_size_t next_path;

static int collect(const char* path, const struct stat* status, int type, struct FTW* where) {
  (void)status;
  (void)where;
  if (type != FTW_F) return 0;
  if (path_count == path_room) {
    path_room = path_room ? 2 * path_room : 1024;
    relative_paths = realloc(relative_paths, path_room * sizeof *relative_paths);
    if (relative_paths == NULL) return 1;
  }
  relative_paths[path_count++] = strdup(path + in_prefix);
  return 0;
}

static int make_folders(const char* relative) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", out_root, relative);
  for (char* slash = strchr(path + strlen(out_root) + 1, '/'); slash != NULL; slash = strchr(slash + 1, '/')) {
    *slash = '\0';
    if (mkdir(path, 0777) != 0 && errno != EEXIST) return -1;
    *slash = '/';
  }
  return 0;
}

static int copy_one(const char* relative, unsigned char** buffer, size_t* room, unsigned serial) {
  char in_path[4096], out_path[4096], temporary[4096];
  snprintf(in_path, sizeof in_path, "%s/%s", in_root, relative);
  snprintf(out_path, sizeof out_path, "%s/%s", out_root, relative);
  const int in = open(in_path, O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (in < 0 || fstat(in, &status) != 0) return -1;
  const size_t size = (size_t)status.st_size;
  if (size > *room) {
    *buffer = realloc(*buffer, size);
    *room = size;
  }
  size_t held = 0;
  for (ssize_t got; held < size && (got = read(in, *buffer + held, size - held)) > 0;) held += (size_t)got;
  close(in);
  const char* slash = strrchr(out_path, '/');
  snprintf(temporary, sizeof temporary, "%.*s/.copy-%ld-%u.tmp", (int)(slash - out_path), out_path, (long)getpid(),
           serial);
  const int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return -1;
  size_t written = 0;
  for (ssize_t put; written < held && (put = write(out, *buffer + written, held - written)) > 0;)
    written += (size_t)put;
  fchmod(out, 0644);
  if (close(out) != 0 || written != held || rename(temporary, out_path) != 0) {
    unlink(temporary);
    return -1;
  }
  return 0;
}

static void* work(void* serial_base) {
  unsigned char* buffer = NULL;
  size_t room = 0;
  unsigned serial = (unsigned)(size_t)serial_base;
  int failed = 0;
  for (size_t i; (i = atomic_fetch_add(&next_path, 1)) < path_count; serial += THREADS) {
    if (make_folders(relative_paths[i]) != 0 || copy_one(relative_paths[i], &buffer, &room, serial) != 0) failed = 1;
  }
  free(buffer);
  return failed ? (void*)1 : NULL;
}

int main(int argc, char* argv[]) {
  if (argc != 3) {
    fputs("usage: copy_files IN_DIR OUT_DIR\n", stderr);
    return 2;
  }
  in_root = argv[1];
  out_root = argv[2];
  in_prefix = strlen(in_root) + 1;
  if ((mkdir(out_root, 0777) != 0 && errno != EEXIST) || nftw(in_root, collect, 64, FTW_PHYS) != 0) return 1;
  pthread_t threads[THREADS];
  for (size_t t = 0; t < THREADS; ++t) pthread_create(&threads[t], NULL, work, (void*)t);
  int status = 0;
  for (size_t t = 0; t < THREADS; ++t) {
    void* failed = NULL;
    pthread_join(threads[t], &failed);
    if (failed != NULL) status = 1;
  }
  return status;
}
