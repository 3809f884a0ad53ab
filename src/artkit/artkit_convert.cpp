#include "artkit/artkit_convert.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "artkit/art_info.hpp"
#include "artkit/artkit_commands.hpp"
#include "platform/file_system.hpp"
#include "platform/interruption.hpp"
#include "platform/output_file.hpp"
#include "platform/utf8_files.hpp"

namespace {

constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(250);

// One file to convert and where its output goes.
struct ConvertJob {
  std::string input;
  std::string output;
  bool in_place;
};

// --- collecting the files, and the checks made before anything is written ---

bool has_art_suffix(const std::string& name) {
  if (name.size() < 4) return false;
  std::string suffix = name.substr(name.size() - 4);
  std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return suffix == ".art";
}

std::string base_name(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && is_path_separator(trimmed.back())) trimmed.pop_back();
  const auto separator = std::find_if(trimmed.rbegin(), trimmed.rend(), is_path_separator);
  return std::string(separator.base(), trimmed.end());
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() || is_path_separator(folder.back()) ? folder + name : folder + "/" + name;
}

// The .art files under `folder`, as paths and as paths relative to the folder given, in name
// order. Links to files are taken; links to folders are not walked, so that no walk loops.
void walk_folder(const std::string& folder, const std::string& relative,
                 std::vector<std::pair<std::string, std::string>>& found) {
  std::vector<std::string> names;
  if (!folder_names(folder, names)) return;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = joined(folder, name);
    const std::string inner = relative.empty() ? name : relative + "/" + name;
    const FileKind kind = file_status(path, false).kind;
    if (kind == FileKind::folder) {
      walk_folder(path, inner, found);
    } else if (has_art_suffix(name) && file_status(path).kind == FileKind::regular) {
      found.emplace_back(path, inner);
    }
  }
}

// Fills `jobs` from the command line; returns "" or the usage problem.
std::string collect_jobs(const ConvertOptions& options, std::vector<ConvertJob>& jobs) {
  const bool to_folder = !options.output_folder.empty();
  const FileStatus folder = to_folder ? file_status(options.output_folder) : FileStatus{};
  if (folder.kind != FileKind::missing && folder.kind != FileKind::folder) {
    return options.output_folder + " is not a folder";
  }
  std::vector<std::pair<std::string, std::string>> inputs;  // path, and its name under -o
  for (const std::string& path : options.paths) {
    const FileStatus status = file_status(path);
    if (status.kind == FileKind::missing) return "cannot find " + path + ": " + std::strerror(status.error);
    if (status.kind != FileKind::folder) {
      inputs.emplace_back(path, base_name(path));
    } else if (!options.recursive) {
      return path + " is a folder: give -r to convert the .art files in it";
    } else {
      walk_folder(path, "", inputs);
    }
  }
  std::map<FileIdentity, std::string> input_of_identity;
  std::map<std::string, std::string> input_of_output;  // by name_clash_key of the output
  for (const auto& [input, name] : inputs) {
    const FileStatus status = file_status(input);
    if (status.kind == FileKind::missing) return "cannot find " + input + ": " + std::strerror(status.error);
    const auto [same, fresh] = input_of_identity.emplace(status.identity, input);
    if (!fresh) return same->second + " and " + input + " are the same file";
    const std::string output = to_folder ? joined(options.output_folder, name) : input;
    if (to_folder) {
      const auto [clash, new_output] = input_of_output.emplace(name_clash_key(output), input);
      if (!new_output) return clash->second + " and " + input + " would both be written to " + output;
    }
    jobs.push_back({input, output, !to_folder});
  }
  for (ConvertJob& job : jobs) {  // an output that is an input: its own is in place, another's a clash
    if (job.in_place) continue;
    const FileStatus status = file_status(job.output);
    if (status.kind == FileKind::missing) continue;
    const auto input = input_of_identity.find(status.identity);
    if (input == input_of_identity.end()) continue;
    if (input->second != job.input)
      return job.output + ", the output of " + job.input + ", is the input " + input->second;
    job.in_place = true;
  }
  return "";
}

// --- one file ---

// What became of the files, counted by the workers.
struct Tally {
  std::atomic<std::size_t> converted{0};
  std::atomic<std::size_t> failed{0};
  std::atomic<std::size_t> left{0};
  std::atomic<std::uint64_t> bytes_before{0};
  std::atomic<std::uint64_t> bytes_after{0};
  std::size_t done() const { return converted + failed + left; }
};

// Standard error is shared by the workers and the progress bar: whole lines, the bar cleared first.
class Console {
 public:
  void problem(const std::string& line) { print(stderr, "artkit: " + line + "\n"); }
  void output(const std::string& line) { print(stdout, line + "\n"); }
  void draw_bar(const std::string& bar) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(stderr, "\r%s\033[K", bar.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }
  void clear_bar() {
    const std::lock_guard<std::mutex> lock(mutex_);
    clear_bar_locked();
  }

 private:
  void print(std::FILE* stream, const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    clear_bar_locked();
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
  }
  void clear_bar_locked() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }
  std::mutex mutex_;
  bool drawn_ = false;
};

// The buffers one worker reuses for every file: memory grows with the threads, not the files.
struct WorkerBuffers {
  std::vector<std::uint8_t> input = std::vector<std::uint8_t>(ARTFILE_MAX_FILE_BYTES);
  std::vector<std::uint8_t> output = std::vector<std::uint8_t>(ARTFILE_MAX_FILE_BYTES);
  artfile_picture* picture = artfile_picture_new();
  std::string last_folder_made;
  WorkerBuffers() = default;
  WorkerBuffers(const WorkerBuffers&) = delete;
  WorkerBuffers& operator=(const WorkerBuffers&) = delete;
  ~WorkerBuffers() { artfile_picture_free(picture); }
};

// An input as pixconv reads it: at most what a decode consumes, and the whole size where the file
// system knows it (a device or pipe is not read on to its end).
struct InputFile {
  std::size_t held = 0;
  std::uint64_t size = 0;
  bool size_known = false;
};

bool read_input(const std::string& name, std::vector<std::uint8_t>& bytes, InputFile& file) {
  if (name == "NUL") return false;  // pixconv's reader takes the DOS null device's name as missing
  std::FILE* stream = open_file(name.c_str(), "rb");
  if (stream == nullptr) return false;
  std::setvbuf(stream, nullptr, _IONBF, 0);  // the one read goes straight into `bytes`
  std::uint64_t size = 0;
  file.size_known = regular_file_size(stream, size);
  // fread reads on to the end of the file or a read error, which reads as end of file as in pixconv.
  file.held = std::fread(bytes.data(), 1, bytes.size(), stream);
  std::fclose(stream);
  file.size = file.size_known ? std::max<std::uint64_t>(size, file.held) : file.held;
  return true;
}

// What converting changes beyond the storage of the planes; "" when nothing.
std::string changes_of(const artfile_info& info, const InputFile& file) {
  std::vector<std::string> changes;
  if (info.end != ARTFILE_ENDS_AFTER_LAST_ROW) {
    changes.push_back("it ends early " + art_file_end_text(info) + " and is padded");
  } else if (file.size_known && file.size > info.used_bytes) {
    changes.push_back(std::to_string(file.size - info.used_bytes) + " bytes after the last row are dropped");
  }
  if (info.palette_bytes_off_grid > 0) {
    changes.push_back(std::to_string(info.palette_bytes_off_grid) + " palette bytes lose their low 2 bits");
  }
  std::string text;
  for (const std::string& change : changes) text += (text.empty() ? "" : ", ") + change;
  return text;
}

std::string storage_of(const std::uint8_t* bytes, std::size_t size) {
  artfile_info info{};
  artfile_describe(bytes, size, &info);
  std::string text = std::string("pixels ") + (info.pixels_compressed ? "packed" : "raw");
  return text + (!info.has_mask ? ", no mask" : info.mask_compressed ? ", mask packed" : ", mask raw");
}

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

class Converter {
 public:
  Converter(const ConvertOptions& options, const std::vector<ConvertJob>& jobs, Console& console, Tally& tally)
      : options_(options), jobs_(jobs), console_(console), tally_(tally) {}

  // Takes files until none is left or an interruption was asked for; the one in flight finishes.
  void work() {
    WorkerBuffers buffers;
    if (buffers.picture == nullptr) {
      console_.problem("Not enough memory");
      return;
    }
    while (!interruption_requested()) {
      const std::size_t index = next_.fetch_add(1);
      if (index >= jobs_.size()) break;
      convert(jobs_[index], buffers);
    }
  }

 private:
  void fail(const std::string& name, const std::string& message) {
    console_.problem(name + ": " + message);
    ++tally_.failed;
  }

  void convert(const ConvertJob& job, WorkerBuffers& buffers) {
    InputFile file;
    if (!read_input(job.input, buffers.input, file)) return fail(job.input, artfile_status_text(ARTFILE_FILE_MISSING));
    const artfile_status decoded = artfile_decode(buffers.input.data(), file.held, buffers.picture);
    if (decoded != ARTFILE_OK) return fail(job.input, artfile_status_text(decoded));
    artfile_info info{};
    artfile_describe(buffers.input.data(), file.held, &info);
    std::size_t size = 0;
    const artfile_status encoded =
        artfile_encode(buffers.picture, options_.mode, buffers.output.data(), buffers.output.size(), &size);
    if (encoded != ARTFILE_OK) return fail(job.input, artfile_status_text(encoded));
    const std::string changes = changes_of(info, file);
    const bool leave = !changes.empty() && job.in_place && !options_.lossy;
    if (options_.dry_run) return report_dry_run(job, file, buffers.output.data(), size, changes, leave);
    if (leave) {
      console_.problem(job.input + ": left as it is, as " + changes + "; --lossy converts it");
      ++tally_.left;
      return;
    }
    if (!make_parent_folders(job.output, buffers.last_folder_made) ||
        !replace_file_contents(job.output.c_str(), buffers.output.data(), size)) {
      return fail(job.output, "cannot write the file");
    }
    if (!changes.empty()) console_.problem(job.input + ": converted, but " + changes);
    if (options_.verbose) {
      console_.problem(job.input + " -> " + job.output + ": " + std::to_string(file.size) + " -> " +
                       std::to_string(size) + " bytes");
    }
    count_converted(file.size, size);
  }

  void report_dry_run(const ConvertJob& job, const InputFile& file, const std::uint8_t* bytes, std::size_t size,
                      const std::string& changes, bool leave) {
    std::string line = job.input + " -> " + job.output + ": " + std::to_string(file.size) + " -> " +
                       std::to_string(size) + " bytes, " + storage_of(bytes, size);
    if (!changes.empty()) line += "; " + changes;
    if (leave) line += "; left as it is without --lossy";
    console_.output(line);
    if (leave) {
      ++tally_.left;
      return;
    }
    count_converted(file.size, size);
  }

  void count_converted(std::uint64_t before, std::size_t after) {
    tally_.bytes_before += before;
    tally_.bytes_after += after;
    ++tally_.converted;
  }

  const ConvertOptions& options_;
  const std::vector<ConvertJob>& jobs_;
  Console& console_;
  Tally& tally_;
  std::atomic<std::size_t> next_{0};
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

std::string summary(const ConvertOptions& options, const Tally& tally, std::size_t total, double seconds) {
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
  if (interruption_requested()) line += "; interrupted, " + std::to_string(total - tally.done()) + " files not done";
  return line;
}

unsigned thread_count(const ConvertOptions& options, std::size_t files) {
  unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, files)));
}

}  // namespace

int run_convert(const ConvertOptions& options, int (*usage_error)(const std::string& problem)) {
  std::vector<ConvertJob> jobs;
  const std::string problem = collect_jobs(options, jobs);
  if (!problem.empty()) return usage_error(problem);
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  const bool bar = !options.quiet && standard_error_takes_control_sequences();
  Console console;
  Tally tally;
  Converter converter(options, jobs, console, tally);
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < thread_count(options, jobs.size()); ++i) workers.emplace_back([&] { converter.work(); });
  if (bar) {
    while (tally.done() < jobs.size() && !interruption_requested()) {
      console.draw_bar(progress_bar(tally.done(), jobs.size(), elapsed()));
      std::this_thread::sleep_for(PROGRESS_INTERVAL);
    }
  }
  for (std::thread& worker : workers) worker.join();
  console.clear_bar();
  if (!options.quiet) console.problem(summary(options, tally, jobs.size(), elapsed()));
  die_if_interrupted();
  return tally.done() == tally.converted && tally.converted == jobs.size() ? ARTKIT_DONE : ARTKIT_FAILED;
}
