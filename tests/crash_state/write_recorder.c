/* A FUSE file system with one file, "disk", that stands for a block device: it reads and writes a
 * backing image and appends every write (offset, length, bytes) and every flush to a log, in the
 * order they arrive, so that the states a crash could leave can be rebuilt from the log.
 *
 *   write_recorder IMAGE LOG MOUNTPOINT [FUSE OPTIONS]
 *
 * Run single-threaded (-s) so that the log's order is the order the kernel sent the requests in.
 * Log records: 'W', 8-byte offset, 4-byte length, the bytes; 'F' alone for a flush. */
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int image_fd = -1;
static int log_fd = -1;
static off_t image_size;

static int log_all(const void *data, size_t size) {
  const char *bytes = data;
  while (size > 0) {
    ssize_t done = write(log_fd, bytes, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    bytes += done;
    size -= (size_t)done;
  }
  return 0;
}

static int is_disk(const char *path) { return strcmp(path, "/disk") == 0; }

static int recorder_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (!is_disk(path)) return -ENOENT;
  st->st_mode = S_IFREG | 0600;
  st->st_nlink = 1;
  st->st_size = image_size;
  return 0;
}

static int recorder_open(const char *path, struct fuse_file_info *fi) {
  if (!is_disk(path)) return -ENOENT;
  /* No page cache between the loop device and the log: every write reaches it when sent. */
  fi->direct_io = 1;
  return 0;
}

static int recorder_read(const char *path, char *buffer, size_t size, off_t offset, struct fuse_file_info *fi) {
  (void)path;
  (void)fi;
  ssize_t done = pread(image_fd, buffer, size, offset);
  return done < 0 ? -errno : (int)done;
}

static int recorder_write(const char *path, const char *buffer, size_t size, off_t offset, struct fuse_file_info *fi) {
  (void)path;
  (void)fi;
  if (offset < 0 || (off_t)size > image_size - offset) return -ENOSPC;
  uint64_t where = (uint64_t)offset;
  uint32_t length = (uint32_t)size;
  int failed = log_all("W", 1);
  if (!failed) failed = log_all(&where, sizeof where);
  if (!failed) failed = log_all(&length, sizeof length);
  if (!failed) failed = log_all(buffer, size);
  if (failed) return failed;
  ssize_t done = pwrite(image_fd, buffer, size, offset);
  return done < 0 ? -errno : (int)done;
}

static int recorder_fsync(const char *path, int datasync, struct fuse_file_info *fi) {
  (void)path;
  (void)datasync;
  (void)fi;
  return log_all("F", 1);
}

static const struct fuse_operations recorder_operations = {
    .getattr = recorder_getattr,
    .open = recorder_open,
    .read = recorder_read,
    .write = recorder_write,
    .fsync = recorder_fsync,
};

int main(int argc, char *argv[]) {
  if (argc < 4) {
    fprintf(stderr, "usage: write_recorder IMAGE LOG MOUNTPOINT [FUSE OPTIONS]\n");
    return 2;
  }
  image_fd = open(argv[1], O_RDWR);
  log_fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  if (image_fd < 0 || log_fd < 0) {
    perror("write_recorder");
    return 1;
  }
  image_size = lseek(image_fd, 0, SEEK_END);
  argv[2] = argv[0];
  return fuse_main(argc - 2, argv + 2, &recorder_operations, NULL);
}
