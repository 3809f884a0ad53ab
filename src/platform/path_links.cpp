#include "platform/path_links.hpp"

#include <unistd.h>

#include <deque>

namespace {

constexpr int MAX_LINKS_FOLLOWED = 40;  // as the kernel allows in one path

// The parts of a path between its slashes, put before those still to be looked at.
void put_parts_first(const std::string& path, std::deque<std::string>& parts) {
  std::deque<std::string> split;
  for (std::size_t start = 0; start < path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) split.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  parts.insert(parts.begin(), split.begin(), split.end());
}

}  // namespace

bool read_link(const std::string& path, std::string& contents) {
  char buffer[4096];
  const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return false;
  contents.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

bool protected_symlinks_rule_allows(const std::string& folder, const struct stat& link) {
  if (link.st_uid == ::geteuid()) return true;
  struct stat folder_status {};
  if (::stat(folder.empty() ? "." : folder.c_str(), &folder_status) != 0) return false;
  constexpr mode_t SHARED = S_ISVTX | S_IWOTH;
  return (folder_status.st_mode & SHARED) != SHARED || link.st_uid == folder_status.st_uid;
}

// `reached` holds only parts that are no links, so that ".." after it is the folder above.
bool path_links_allowed(const std::string& path) {
  std::deque<std::string> parts;
  put_parts_first(path, parts);
  std::string reached = !path.empty() && path.front() == '/' ? "/" : "";
  for (int followed = 0; !parts.empty();) {
    const std::string next = reached + parts.front();
    parts.pop_front();
    struct stat status {};
    if (::lstat(next.c_str(), &status) != 0) return true;
    if (!S_ISLNK(status.st_mode)) {
      reached = next + "/";
      continue;
    }
    std::string contents;
    if (++followed > MAX_LINKS_FOLLOWED || !protected_symlinks_rule_allows(reached, status) ||
        !read_link(next, contents)) {
      return false;
    }
    if (contents.front() == '/') reached = "/";
    put_parts_first(contents, parts);
  }
  return true;
}
