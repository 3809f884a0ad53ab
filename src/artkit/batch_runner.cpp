#include "artkit/batch_runner.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <thread>
#include <utility>

#include "platform/file_system.hpp"
#include "platform/interruption.hpp"
#include "platform/output_file.hpp"

namespace {

constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(250);
constexpr std::size_t CHUNKS_A_THREAD = 16;

std::string lower_case(std::string text) {
  for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return text;
}

std::string base_name(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && is_path_separator(trimmed.back())) trimmed.pop_back();
  const auto separator = std::find_if(trimmed.rbegin(), trimmed.rend(), is_path_separator);
  return std::string(separator.base(), trimmed.end());
}

// --- collecting the files, and the checks made before anything is written ---

// A file found, its name under the folder given (or its own name), and its status.
struct FoundFile {
  std::string path;
  std::string relative;
  FileStatus status;
};

// Walks folders for the files the command takes; a folder or entry that cannot be read is
// reported (the run goes on, and ends with status 1).
class Walker {
 public:
  Walker(const BatchWork& work, std::vector<FoundFile>& found) : work_(work), found_(found) {}

  // The files under `folder`, in name order. Links to files are taken; links to folders are not
  // walked, so that no walk loops. What the listing tells spares a status: only the files taken
  // are looked at (for their identity), and entries the listing cannot tell apart.
  void walk(const std::string& folder, const std::string& relative) {
    std::vector<FolderEntry> entries;
    if (!folder_entries(folder, entries)) {
      unreadable("cannot read the folder", folder);
      return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const FolderEntry& entry : entries) names.push_back(entry.name);
    for (const FolderEntry& entry : entries) {
      const std::string path = joined(folder, entry.name);
      const std::string inner = relative.empty() ? entry.name : relative + "/" + entry.name;
      ListedKind kind = entry.kind;
      if (kind == ListedKind::unknown) {
        const FileStatus status = file_status(path, false);
        if (status.kind == FileKind::missing) {
          unreadable(std::string("cannot look at it: ") + std::strerror(status.error), path);
          continue;
        }
        kind = status.kind == FileKind::folder ? ListedKind::folder : ListedKind::not_folder;
      }
      if (kind == ListedKind::folder) {
        walk(path, inner);
      } else if (work_.takes(entry.name, names)) {
        take(path, inner);
      }
    }
  }
  std::size_t unreadable_count() const { return unreadable_; }

 private:
  // A name that is gone by now is passed over, as one that is not a regular file.
  void take(const std::string& path, const std::string& relative) {
    const FileStatus status = file_status(path);
    if (status.kind == FileKind::regular) found_.push_back({path, relative, status});
  }
  void unreadable(const std::string& why, const std::string& path) {
    std::fprintf(stderr, "artkit: %s: %s\n", path.c_str(), why.c_str());
    ++unreadable_;
  }
  const BatchWork& work_;
  std::vector<FoundFile>& found_;
  std::size_t unreadable_ = 0;
};

// The checks made before anything is written, over every job's inputs and outputs.
class JobChecks {
 public:
  JobChecks(const BatchWork& work, bool to_folder) : work_(work), to_folder_(to_folder) {}

  // "" or the usage problem.
  // "" or the usage problem; `status` is the input's, taken when it was found.
  std::string add(BatchJob& job, const FileStatus& status) {
    const auto [same, fresh] = input_of_identity_.emplace(status.identity, job.input);
    if (!fresh) return same->second + " and " + job.input + " are the same file";
    for (const std::string* other : {&job.mask_input, &job.reference}) {
      if (other->empty()) continue;
      const FileStatus other_status = file_status(*other);
      if (other_status.kind == FileKind::missing) continue;
      ReadFile& read = read_by_[other_status.identity];
      read.name = *other;
      ++read.readers;
    }
    for (const std::string& output : job.outputs) {
      if (!to_folder_) continue;
      const auto [clash, new_output] = input_of_output_.emplace(name_clash_key(output), job.input);
      if (!new_output) return clash->second + " and " + job.input + " would both be written to " + output;
    }
    return "";
  }

  // An output that is an input: its own is replaced in place where the command does that (and
  // its own REF is read before it is written), any other a usage problem.
  // An output folder that did not exist holds no output: none is looked at.
  std::string check_outputs(std::vector<BatchJob>& jobs, bool output_folder_exists) const {
    for (BatchJob& job : jobs) {
      if (job.in_place) continue;
      job.outputs_new = true;
      if (to_folder_ && !output_folder_exists) continue;
      for (const std::string& output : job.outputs) {
        const FileStatus status = file_status(output);
        if (status.kind == FileKind::missing) continue;
        job.outputs_new = false;
        if (const auto input = input_of_identity_.find(status.identity); input != input_of_identity_.end()) {
          if (input->second != job.input || !work_.converts_in_place() || output != job.outputs.front()) {
            return output + ", the output of " + job.input + ", is the input " + input->second;
          }
          job.in_place = true;
        } else if (const auto read = read_by_.find(status.identity); read != read_by_.end()) {
          const bool own_reference = read->second.readers == 1 && read->second.name == job.reference;
          if (!own_reference) return output + ", the output of " + job.input + ", is the input " + read->second.name;
        }
      }
    }
    return "";
  }

 private:
  // A mask or REF, and how many jobs read it.
  struct ReadFile {
    std::string name;
    std::size_t readers = 0;
  };
  const BatchWork& work_;
  bool to_folder_;
  std::map<FileIdentity, std::string> input_of_identity_;
  std::map<FileIdentity, ReadFile> read_by_;  // masks and REFs
  std::map<std::string, std::string> input_of_output_;
};

// Fills `jobs` from the command line; returns "" or the usage problem.
std::string collect_jobs(const BatchOptions& options, const BatchWork& work, std::vector<BatchJob>& jobs,
                         std::size_t& unreadable) {
  const bool to_folder = !options.output_folder.empty();
  const FileStatus folder = to_folder ? file_status(options.output_folder) : FileStatus{};
  if (folder.kind != FileKind::missing && folder.kind != FileKind::folder) {
    return options.output_folder + " is not a folder";
  }
  std::vector<FoundFile> found;
  Walker walker(work, found);
  for (const std::string& path : options.paths) {
    const FileStatus status = file_status(path);
    if (status.kind == FileKind::missing) return "cannot find " + path + ": " + std::strerror(status.error);
    if (status.kind != FileKind::folder) {
      found.push_back({path, base_name(path), status});
    } else if (!options.recursive) {
      return path + " is a folder: give -r to convert the files in it";
    } else {
      walker.walk(path, "");
    }
  }
  unreadable = walker.unreadable_count();
  JobChecks checks(work, to_folder);
  jobs.reserve(found.size());
  for (FoundFile& file : found) {  // the names move on into the jobs: memory grows with the files
    BatchJob job;
    job.input = std::move(file.path);
    job.relative = std::move(file.relative);
    work.plan(job, options.output_folder);
    job.in_place = !to_folder;
    job.input_size = file.status.kind == FileKind::regular ? file.status.size : 0;
    if (std::string problem = checks.add(job, file.status); !problem.empty()) return problem;
    jobs.push_back(std::move(job));
  }
  return checks.check_outputs(jobs, folder.kind == FileKind::folder);
}

// --- the workers ---

// What became of the files, counted by the workers.
struct Tally {
  std::atomic<std::size_t> converted{0};
  std::atomic<std::size_t> failed{0};
  std::atomic<std::size_t> left{0};
  std::atomic<std::uint64_t> bytes_before{0};
  std::atomic<std::uint64_t> bytes_after{0};
  std::size_t done() const { return converted + failed + left; }
};

// Creates the folders of `path` that are missing; the last one made is remembered. A part on the
// way that cannot be made (a drive, a share) is left to the last one, which fails without it.
bool make_parent_folders(const std::string& path, std::string& last_made) {
  const auto separator = std::find_if(path.rbegin(), path.rend(), is_path_separator);
  if (separator == path.rend() || separator.base() == path.begin() + 1) return true;
  const std::string folder(path.begin(), separator.base() - 1);
  if (folder == last_made) return true;
  for (auto part_end = std::find_if(folder.begin() + 1, folder.end(), is_path_separator);;
       part_end = std::find_if(part_end + 1, folder.end(), is_path_separator)) {
    const bool last = part_end == folder.end();
    if (!make_folder(std::string(folder.begin(), part_end)) && last) return false;
    if (last) break;
  }
  last_made = folder;
  return true;
}

class Workers {
 public:
  Workers(const BatchOptions& options, const BatchWork& work, const std::vector<BatchJob>& jobs, Console& console,
          Tally& tally, unsigned thread_count)
      : options_(options), work_(work), jobs_(jobs), console_(console), tally_(tally), thread_count_(thread_count) {}

  // Takes files until none is left or an interruption was asked for; the one in flight finishes.
  void work() {
    try {
      ArtkitWorkspace workspace;
      BatchSink sink(options_, console_);
      for (Chunk chunk = take_chunk(); chunk.begin < chunk.end; chunk = take_chunk()) {
        for (std::size_t index = chunk.begin; index < chunk.end && !interruption_requested(); ++index) {
          sink.start_file(jobs_[index]);
          count(jobs_[index], convert(jobs_[index], workspace, sink), sink);
        }
      }
    } catch (const std::bad_alloc&) {  // the workspace: this worker takes no file
      console_.problem(artfile_status_text(ARTFILE_NO_MEMORY));
    }
  }

 private:
  struct Chunk {
    std::size_t begin, end;
  };

  // The next files whose outputs share a folder, so that threads seldom wait on one another for a
  // folder's lock when they add names to it; at most a small share of the files, so that the
  // threads finish together; none once an interruption was asked for.
  Chunk take_chunk() {
    const std::lock_guard<std::mutex> lock(chunk_mutex_);
    const std::size_t begin = next_;
    if (interruption_requested()) return {begin, begin};
    const std::size_t most = std::max<std::size_t>(1, jobs_.size() / (thread_count_ * CHUNKS_A_THREAD));
    std::size_t end = std::min(jobs_.size(), begin + 1);
    while (end < jobs_.size() && end - begin < most && same_folder(jobs_[begin], jobs_[end])) ++end;
    next_ = end;
    return {begin, end};
  }
  static bool same_folder(const BatchJob& a, const BatchJob& b) {
    const std::string& first = a.outputs.front();
    const std::string& second = b.outputs.front();
    const auto folder_length = [](const std::string& path) {
      const auto separator = std::find_if(path.rbegin(), path.rend(), is_path_separator);
      return static_cast<std::size_t>(path.rend() - separator);
    };
    const std::size_t length = folder_length(first);
    return length == folder_length(second) && first.compare(0, length, second, 0, length) == 0;
  }

  FileOutcome convert(const BatchJob& job, ArtkitWorkspace& workspace, BatchSink& sink) {
    try {
      return work_.convert(job, workspace, sink);
    } catch (const std::bad_alloc&) {
      sink.report(job.input, artfile_status_text(ARTFILE_NO_MEMORY));
      return {FileResult::failed, 0, ""};
    }
  }

  void count(const BatchJob& job, const FileOutcome& outcome, const BatchSink& sink) {
    if (outcome.result == FileResult::failed) {
      ++tally_.failed;
      return;
    }
    const std::string sizes = std::to_string(outcome.bytes_before) + " -> " + std::to_string(sink.bytes_written());
    if (options_.dry_run) {
      console_.output(job.input + " -> " + names_of(sink.written()) + ": " + sizes + " bytes" + outcome.detail);
    }
    if (outcome.result == FileResult::left) {
      ++tally_.left;
      return;
    }
    tally_.bytes_before += outcome.bytes_before;
    tally_.bytes_after += sink.bytes_written();
    ++tally_.converted;
    if (options_.verbose && !options_.dry_run) {
      console_.problem(job.input + " -> " + names_of(sink.written()) + ": " + sizes + " bytes");
    }
  }
  static std::string names_of(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
  }

  const BatchOptions& options_;
  const BatchWork& work_;
  const std::vector<BatchJob>& jobs_;
  Console& console_;
  Tally& tally_;
  unsigned thread_count_;
  std::mutex chunk_mutex_;
  std::size_t next_ = 0;
};

// --- progress and summary ---

std::string duration_text(double seconds) {
  const long whole = std::lround(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

std::string progress_bar(std::size_t done, std::size_t total, double seconds) {
  constexpr std::size_t WIDTH = 30;
  const std::size_t filled = total == 0 ? WIDTH : done * WIDTH / total;
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string bar = "[";  // appended, not added up: gcc 12 at -O3 warns falsely (-Wrestrict) on the sum
  bar.append(filled, '#').append(WIDTH - filled, ' ').append("] ");
  char text[128];
  std::snprintf(text, sizeof text, "%zu/%zu files, %.0f files/s", done, total, rate);
  bar += text;
  if (rate > 0) bar += ", " + duration_text(static_cast<double>(total - done) / rate) + " left";
  return bar;
}

std::string summary(const BatchOptions& options, const Tally& tally, std::size_t total, std::size_t unreadable,
                    double seconds) {
  const char* const format = options.dry_run
                                 ? "dry run: %zu of %zu files would be converted, %zu would fail, %zu would be left as "
                                   "they are; %llu -> %llu bytes; %.2f s"
                                 : "%zu of %zu files converted, %zu failed, %zu left as they were; %llu -> %llu bytes; "
                                   "%.2f s";
  char text[256];
  std::snprintf(text, sizeof text, format, tally.converted.load(), total, tally.failed.load(), tally.left.load(),
                static_cast<unsigned long long>(tally.bytes_before.load()),
                static_cast<unsigned long long>(tally.bytes_after.load()), seconds);
  std::string line = text;
  if (unreadable > 0) line += "; " + std::to_string(unreadable) + " could not be read in the folders walked";
  if (interruption_requested()) line += "; interrupted, " + std::to_string(total - tally.done()) + " files not done";
  return line;
}

unsigned thread_count(const BatchOptions& options, std::size_t files) {
  unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, files)));
}

}  // namespace

void Console::draw_bar(const std::string& bar) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::fprintf(stderr, "\r%s\033[K", bar.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void Console::clear_bar() {
  const std::lock_guard<std::mutex> lock(mutex_);
  clear_bar_locked();
}

void Console::print(std::FILE* stream, const std::string& text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  clear_bar_locked();
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

void Console::clear_bar_locked() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  drawn_ = false;
}

void BatchSink::report(const std::string& name, const std::string& text) { console_.problem(name + ": " + text); }

void BatchSink::note(const std::string& name, const std::string& text) {
  if (options_.verbose) report(name, text);
}

bool BatchSink::write(const std::string& name, const std::uint8_t* bytes, std::size_t size) {
  if (!options_.dry_run &&
      (!make_parent_folders(name, last_folder_made_) ||
       !(outputs_new_ ? write_new_file_contents(name.c_str(), bytes, size)
                      : replace_file_contents(name.c_str(), bytes, size)))) {
    report(name, "cannot write the file");
    return false;
  }
  written_.push_back(name);
  bytes_written_ += size;
  return true;
}

void BatchSink::start_file(const BatchJob& job) {
  outputs_new_ = job.outputs_new;
  written_.clear();
  bytes_written_ = 0;
}

bool has_suffix(const std::string& name, const char* suffix) {
  const std::size_t length = std::strlen(suffix);
  return name.size() >= length && lower_case(name.substr(name.size() - length)) == suffix;
}

std::string with_suffix(const std::string& name, const char* old_suffix, const char* new_suffix) {
  if (!has_suffix(name, old_suffix)) return name + new_suffix;
  return name.substr(0, name.size() - std::strlen(old_suffix)) + new_suffix;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() || is_path_separator(folder.back()) ? folder + name : folder + "/" + name;
}

int run_batch(const BatchOptions& options, const BatchWork& work, UsageError usage_error) {
  std::vector<BatchJob> jobs;
  std::size_t unreadable = 0;
  const std::string problem = collect_jobs(options, work, jobs, unreadable);
  if (!problem.empty()) return usage_error(problem);
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  const bool bar = !options.quiet && standard_error_takes_control_sequences();
  Console console;
  Tally tally;
  const unsigned thread_total = thread_count(options, jobs.size());
  Workers workers(options, work, jobs, console, tally, thread_total);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < thread_total; ++i) threads.emplace_back([&] { workers.work(); });
  if (bar) {
    while (tally.done() < jobs.size() && !interruption_requested()) {
      console.draw_bar(progress_bar(tally.done(), jobs.size(), elapsed()));
      std::this_thread::sleep_for(PROGRESS_INTERVAL);
    }
  }
  for (std::thread& thread : threads) thread.join();
  console.clear_bar();
  if (!options.quiet) console.problem(summary(options, tally, jobs.size(), unreadable, elapsed()));
  die_if_interrupted();
  const bool all_converted = tally.converted == jobs.size();
  return all_converted && unreadable == 0 ? ARTKIT_DONE : ARTKIT_FAILED;
}
