/* copy_files [--sync] IN_DIR OUT_DIR: the I/O of a batch conversion without the format work, the
   limit that `artkit convert -o` is measured against. Walks IN_DIR for regular files, then on two
   threads reads each whole and writes its bytes to a temporary file in the matching folder under
   OUT_DIR, renamed into place once written. With --sync, durable by artkit's protocol: each
   thread's files in groups of 32, each file's write-out started when written, one syncfs a group,
   then the renames and one flush of each folder the group renamed into. */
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

enum { THREADS = 2, GROUP = 32 };

static char** relative_paths;
static size_t path_count, path_room;
static size_t in_prefix;
static const char* in_root;
static const char* out_root;
static atomic_size_t next_path;
static int durable;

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

static int copy_one(const char* relative, unsigned char** buffer, size_t* room, unsigned serial, char* temporary,
                    char* out_path) {
  char in_path[4096];
  snprintf(in_path, sizeof in_path, "%s/%s", in_root, relative);
  snprintf(out_path, 4096, "%s/%s", out_root, relative);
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
  snprintf(temporary, 4096, "%.*s/.copy-%ld-%u.tmp", (int)(slash - out_path), out_path, (long)getpid(), serial);
  const int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return -1;
  size_t written = 0;
  for (ssize_t put; written < held && (put = write(out, *buffer + written, held - written)) > 0;)
    written += (size_t)put;
  fchmod(out, 0644);
  if (durable) sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (close(out) != 0 || written != held || (!durable && rename(temporary, out_path) != 0)) {
    unlink(temporary);
    return -1;
  }
  return 0;
}

/* The temporary files of a group, made durable at once, then renamed; each folder flushed once. */
static int commit_group(char (*temporaries)[4096], char (*outputs)[4096], size_t count) {
  if (count == 0) return 0;
  const int any = open(temporaries[0], O_RDONLY | O_CLOEXEC);
  int failed = any < 0 || syncfs(any) != 0;
  if (any >= 0) close(any);
  for (size_t i = 0; i < count; ++i) failed |= rename(temporaries[i], outputs[i]) != 0;
  for (size_t i = 0; i < count; ++i) {
    *strrchr(outputs[i], '/') = '\0';
    int seen = 0;
    for (size_t j = 0; j < i; ++j) seen |= strcmp(outputs[j], outputs[i]) == 0;
    if (seen) continue;
    const int folder = open(outputs[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    failed |= folder < 0 || fsync(folder) != 0;
    if (folder >= 0) close(folder);
  }
  return failed ? -1 : 0;
}

static void* work(void* serial_base) {
  unsigned char* buffer = NULL;
  size_t room = 0;
  unsigned serial = (unsigned)(size_t)serial_base;
  int failed = 0;
  static _Thread_local char temporaries[GROUP][4096], outputs[GROUP][4096];
  size_t staged = 0;
  for (size_t i; (i = atomic_fetch_add(&next_path, 1)) < path_count; serial += THREADS) {
    if (make_folders(relative_paths[i]) != 0 ||
        copy_one(relative_paths[i], &buffer, &room, serial, temporaries[staged], outputs[staged]) != 0) {
      failed = 1;
    } else if (durable && ++staged == GROUP) {
      failed |= commit_group(temporaries, outputs, staged) != 0;
      staged = 0;
    }
  }
  failed |= commit_group(temporaries, outputs, staged) != 0;
  free(buffer);
  return failed ? (void*)1 : NULL;
}

int main(int argc, char* argv[]) {
  durable = argc == 4 && strcmp(argv[1], "--sync") == 0;
  if (argc != 3 + durable) {
    fputs("usage: copy_files [--sync] IN_DIR OUT_DIR\n", stderr);
    return 2;
  }
  in_root = argv[1 + durable];
  out_root = argv[2 + durable];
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
