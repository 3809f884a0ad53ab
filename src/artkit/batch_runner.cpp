#include "artkit/batch_runner.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <thread>
#include <utility>

#include "messages/messages.hpp"
#include "messages/printable_name.hpp"
#include "platform/file_system.hpp"
#include "platform/interruption.hpp"
#include "platform/output_file.hpp"

namespace {

constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(250);

std::string base_name(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && is_path_separator(trimmed.back())) trimmed.pop_back();
  const auto separator = std::find_if(trimmed.rbegin(), trimmed.rend(), is_path_separator);
  return std::string(separator.base(), trimmed.end());
}

// --- collecting the files, and the checks made before anything is written ---

// The files of a batch, held in a few dozen bytes each: every path in one block of bytes, and for
// each file where its input's path and relative name lie there, its size and what the checks
// found. A file's outputs and other inputs are planned again where they are needed, from its names
// and the byte its survey found.
class JobList {
 public:
  // `relative` is usually the end of `input`, and then takes no bytes of its own.
  void add(std::string_view input, std::string_view relative, std::uint64_t input_size) {
    Record record{};
    record.input_size = input_size;
    record.input = store(input);
    const bool is_end = input.size() >= relative.size() && input.substr(input.size() - relative.size()) == relative;
    record.relative = is_end ? Span{record.input.begin + static_cast<std::uint32_t>(input.size() - relative.size()),
                                    static_cast<std::uint32_t>(relative.size())}
                             : store(relative);
    records_.push_back(record);
  }
  std::size_t size() const { return records_.size(); }
  std::string_view input(std::size_t index) const { return view(records_[index].input); }
  void set_in_place(std::size_t index) { records_[index].in_place = true; }
  void set_outputs_new(std::size_t index) { records_[index].outputs_new = true; }

  // Has `survey` look at every file once, in the order found.
  void survey(FileSurvey& survey) {
    for (Record& record : records_)
      record.found = survey.look(std::string(view(record.input)), std::string(view(record.relative)));
  }

  // The job of the file at `index`, planned by `work` for the output folder (empty: in place).
  void fill(std::size_t index, const BatchWork& work, const std::string& output_folder, BatchJob& job) const {
    const Record& record = records_[index];
    job.input.assign(view(record.input));
    job.relative.assign(view(record.relative));
    job.outputs.clear();
    job.mask_input.clear();
    job.reference.clear();
    job.found = record.found;
    work.plan(job, output_folder);
    job.in_place = record.in_place || output_folder.empty();
    job.outputs_new = record.outputs_new;
    job.input_size = record.input_size;
  }

 private:
  struct Span {
    std::uint32_t begin;
    std::uint32_t length;
  };
  struct Record {
    std::uint64_t input_size;
    Span input;
    Span relative;
    bool in_place;
    bool outputs_new;
    std::uint8_t found;
  };

  Span store(std::string_view text) {
    if (bytes_.size() + text.size() > UINT32_MAX) throw std::bad_alloc();
    const Span span{static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(text.size())};
    bytes_.append(text);
    return span;
  }
  std::string_view view(Span span) const { return std::string_view(bytes_).substr(span.begin, span.length); }

  std::string bytes_;
  std::vector<Record> records_;
};

// A file's identity, and which file of the list it is.
struct NumberedIdentity {
  FileIdentity identity;
  std::uint32_t index;
  bool operator<(const NumberedIdentity& other) const {
    return identity < other.identity || (!(other.identity < identity) && index < other.index);
  }
  bool same_file(const NumberedIdentity& other) const {
    return !(identity < other.identity) && !(other.identity < identity);
  }
};

// The files found, in the order they were named and walked, with their identities.
struct FoundFiles {
  JobList jobs;
  std::vector<NumberedIdentity> identities;
  void add(std::string_view path, std::string_view relative, const FileStatus& status) {
    if (jobs.size() >= UINT32_MAX) throw std::bad_alloc();
    identities.push_back({status.identity, static_cast<std::uint32_t>(jobs.size())});
    jobs.add(path, relative, status.kind == FileKind::regular ? status.size : 0);
  }
};

// Walks folders for the files the command takes; a folder or entry that cannot be read is
// reported (the run goes on, and ends with status 1).
class Walker {
 public:
  Walker(const BatchWork& work, FoundFiles& found) : work_(work), found_(found) {}

  // The files under `folder`, in name order. Links to files are taken; links to folders are not
  // walked, so that no walk loops. What the listing tells spares a status: only the files taken
  // are looked at (for their identity), and entries the listing cannot tell apart.
  void walk(const std::string& folder, const std::string& relative) {
    FolderListing entries;
    if (!folder_entries(folder, entries)) {
      unreadable("cannot read the folder", folder);
      return;
    }
    entries.sort_by_name();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string name(entries.name(i));
      const std::string path = joined(folder, name);
      const std::string inner = relative.empty() ? name : relative + "/" + name;
      ListedKind kind = entries.kind(i);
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
      } else if (work_.takes(name, entries)) {
        take(path, inner);
      }
    }
  }
  std::size_t unreadable_count() const { return unreadable_; }

 private:
  // A name that is gone by now is passed over, as one that is not a regular file.
  void take(const std::string& path, const std::string& relative) {
    const FileStatus status = file_status(path);
    if (status.kind == FileKind::regular) found_.add(path, relative, status);
  }
  void unreadable(const std::string& why, const std::string& path) {
    std::fprintf(stderr, "artkit: %s: %s\n", printable_name(path).c_str(), why.c_str());
    ++unreadable_;
  }
  const BatchWork& work_;
  FoundFiles& found_;
  std::size_t unreadable_ = 0;
};

// A problem found by a check, at the file and output where the checks made one file after
// another would have met it first; "" when none.
struct Problem {
  std::size_t index = SIZE_MAX;
  std::size_t output = 0;
  std::string text;
  bool before(const Problem& other) const { return index != other.index ? index < other.index : output < other.output; }
};

// The checks made before anything is written, over every file's inputs and outputs. Each is made
// by sorting compact keys, not by a table of names; the problem reported is the one that a check
// of the files in turn would meet first.
class JobChecks {
 public:
  JobChecks(const BatchWork& work, const std::string& output_folder, FoundFiles& found)
      : work_(work), output_folder_(output_folder), found_(found) {}

  std::string run(bool output_folder_exists) {
    std::sort(found_.identities.begin(), found_.identities.end());
    Problem first = same_file_twice();
    if (output_folder_.empty() || !output_folder_exists) {  // no output can be an input: memory back
      std::vector<NumberedIdentity>().swap(found_.identities);
    }
    if (const Problem clash = plan_all(); clash.before(first)) first = clash;
    if (!first.text.empty()) return first.text;
    return check_outputs(output_folder_exists);
  }

 private:
  // A mask or REF that a file reads (`is_reference` tells which), by its identity.
  struct ReadFile {
    FileIdentity identity;
    std::uint32_t reader;
    bool is_reference;
    bool operator<(const ReadFile& other) const {
      if (identity < other.identity || other.identity < identity) return identity < other.identity;
      return reader != other.reader ? reader < other.reader : is_reference < other.is_reference;
    }
  };
  // An output's name, folded for the clash check, as a hash and where it comes from.
  struct OutputKey {
    std::uint64_t hash;
    std::uint32_t index;
    std::uint32_t output;
    bool operator<(const OutputKey& other) const {
      return hash != other.hash     ? hash < other.hash
             : index != other.index ? index < other.index
                                    : output < other.output;
    }
  };

  Problem same_file_twice() const {
    Problem first;
    const std::vector<NumberedIdentity>& identities = found_.identities;
    for (std::size_t i = 1; i < identities.size(); ++i) {
      if (!identities[i].same_file(identities[i - 1]) || identities[i].index >= first.index) continue;
      if (i >= 2 && identities[i - 1].same_file(identities[i - 2])) continue;  // not the group's second
      first.index = identities[i].index;
      first.text = printable_name(found_.jobs.input(identities[i - 1].index)) + " and " +
                   printable_name(found_.jobs.input(identities[i].index)) + " are the same file";
    }
    return first;
  }

  // Plans every file once: the keys of its outputs (with -o) and the masks and REFs it reads.
  // Returns the first clash of outputs.
  Problem plan_all() {
    std::vector<OutputKey> keys;
    if (!output_folder_.empty()) keys.reserve(found_.jobs.size());
    BatchJob job;
    for (std::size_t index = 0; index < found_.jobs.size(); ++index) {
      found_.jobs.fill(index, work_, output_folder_, job);
      for (const std::string* other : {&job.mask_input, &job.reference}) {
        if (other->empty()) continue;
        const FileStatus status = file_status(*other);
        if (status.kind != FileKind::missing)
          read_files_.push_back({status.identity, static_cast<std::uint32_t>(index), other == &job.reference});
      }
      if (output_folder_.empty()) continue;
      for (std::size_t output = 0; output < job.outputs.size(); ++output) {
        keys.push_back(
            {hash_of(job.outputs[output]), static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(output)});
      }
    }
    std::sort(read_files_.begin(), read_files_.end());
    std::sort(keys.begin(), keys.end());
    Problem first;
    for (std::size_t begin = 0, end = 0; begin < keys.size(); begin = end) {
      while (end < keys.size() && keys[end].hash == keys[begin].hash) ++end;
      if (end - begin > 1) first_clash(keys, begin, end, first);
    }
    return first;
  }

  static std::uint64_t hash_of(const std::string& output) {
    return std::hash<std::string_view>{}(name_clash_key(output));
  }

  // Among keys of one hash, in file order: names that are the same once folded, the file that
  // met an earlier one first. A hash shared by different names is no clash.
  void first_clash(const std::vector<OutputKey>& keys, std::size_t begin, std::size_t end, Problem& first) const {
    std::vector<std::string> folded;
    std::vector<std::string> outputs;
    BatchJob job;
    for (std::size_t i = begin; i < end; ++i) {
      found_.jobs.fill(keys[i].index, work_, output_folder_, job);
      outputs.push_back(job.outputs[keys[i].output]);
      folded.push_back(name_clash_key(outputs.back()));
    }
    for (std::size_t later = 1; later < folded.size(); ++later) {
      const Problem candidate{keys[begin + later].index, keys[begin + later].output, ""};
      if (!candidate.before(first)) break;
      for (std::size_t earlier = 0; earlier < later; ++earlier) {
        if (folded[earlier] != folded[later]) continue;
        first = candidate;
        first.text = printable_name(found_.jobs.input(keys[begin + earlier].index)) + " and " +
                     printable_name(found_.jobs.input(candidate.index)) + " would both be written to " +
                     printable_name(outputs[later]);
        break;
      }
      if (!first.text.empty() && first.index == candidate.index && first.output == candidate.output) break;
    }
  }

  // An output that is an input: its own is replaced in place where the command does that (and
  // its own REF is read before it is written), any other a usage problem. An output folder that
  // did not exist holds no output: none is looked at.
  std::string check_outputs(bool output_folder_exists) {
    if (output_folder_.empty()) return "";
    BatchJob job;
    for (std::size_t index = 0; index < found_.jobs.size(); ++index) {
      if (!output_folder_exists) {
        found_.jobs.set_outputs_new(index);
        continue;
      }
      found_.jobs.fill(index, work_, output_folder_, job);
      bool outputs_new = true;
      for (const std::string& output : job.outputs) {
        const FileStatus status = file_status(output);
        if (status.kind == FileKind::missing) continue;
        outputs_new = false;
        if (const NumberedIdentity* input = input_of(status.identity)) {
          if (input->index != index || !work_.converts_in_place() || output != job.outputs.front()) {
            return printable_name(output) + ", the output of " + printable_name(job.input) + ", is the input " +
                   printable_name(found_.jobs.input(input->index));
          }
          found_.jobs.set_in_place(index);
        } else if (const auto [readers, last] = readers_of(status.identity); readers > 0) {
          BatchJob reader;
          found_.jobs.fill(last->reader, work_, output_folder_, reader);
          const std::string& name = last->is_reference ? reader.reference : reader.mask_input;
          const bool own_reference = readers == 1 && name == job.reference;
          if (!own_reference) {
            return printable_name(output) + ", the output of " + printable_name(job.input) + ", is the input " +
                   printable_name(name);
          }
        }
      }
      if (outputs_new) found_.jobs.set_outputs_new(index);
    }
    return "";
  }

  const NumberedIdentity* input_of(const FileIdentity& identity) const {
    const std::vector<NumberedIdentity>& identities = found_.identities;
    const auto found = std::lower_bound(identities.begin(), identities.end(), NumberedIdentity{identity, 0});
    return found != identities.end() && found->same_file({identity, 0}) ? &*found : nullptr;
  }

  // How many files read the mask or REF of this identity, and the last of them.
  std::pair<std::size_t, const ReadFile*> readers_of(const FileIdentity& identity) const {
    const auto begin = std::lower_bound(read_files_.begin(), read_files_.end(), ReadFile{identity, 0, false});
    auto end = begin;
    while (end != read_files_.end() && !(identity < end->identity) && !(end->identity < identity)) ++end;
    return {static_cast<std::size_t>(end - begin), begin == end ? nullptr : &*(end - 1)};
  }

  const BatchWork& work_;
  const std::string& output_folder_;
  FoundFiles& found_;
  std::vector<ReadFile> read_files_;
};

// Finds the files the command line names, and checks them; returns "" or the usage problem.
std::string collect_jobs(const BatchOptions& options, const BatchWork& work, JobList& jobs, std::size_t& unreadable) {
  const bool to_folder = !options.output_folder.empty();
  const FileStatus folder = to_folder ? file_status(options.output_folder) : FileStatus{};
  if (folder.kind != FileKind::missing && folder.kind != FileKind::folder) {
    return printable_name(options.output_folder) + " is not a folder";
  }
  FoundFiles found;
  Walker walker(work, found);
  for (const std::string& path : options.paths) {
    const FileStatus status = file_status(path);
    if (status.kind == FileKind::missing)
      return "cannot find " + printable_name(path) + ": " + std::strerror(status.error);
    if (status.kind != FileKind::folder) {
      found.add(path, base_name(path), status);
    } else if (!options.recursive) {
      return printable_name(path) + " is a folder: give -r to convert the files in it";
    } else {
      walker.walk(path, "");
    }
  }
  unreadable = walker.unreadable_count();
  if (const std::unique_ptr<FileSurvey> survey = work.survey()) found.jobs.survey(*survey);
  std::string problem = JobChecks(work, options.output_folder, found).run(folder.kind == FileKind::folder);
  jobs = std::move(found.jobs);
  return problem;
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
  Workers(const BatchOptions& options, const BatchWork& work, const JobList& jobs, Console& console, Tally& tally)
      : options_(options), work_(work), jobs_(jobs), console_(console), tally_(tally) {}

  // Takes files until none is left or an interruption was asked for; the one in flight finishes.
  void work() {
    try {
      ArtkitWorkspace workspace;
      BatchSink sink(options_, console_);
      BatchJob job;
      while (!interruption_requested()) {
        const std::size_t index = next_.fetch_add(1);
        if (index >= jobs_.size()) break;
        jobs_.fill(index, work_, options_.output_folder, job);
        sink.start_file(job);
        count(job, convert(job, workspace, sink), sink);
      }
    } catch (const std::bad_alloc&) {  // the workspace: this worker takes no file
      console_.problem(OUT_OF_MEMORY_MESSAGE);
    }
  }

 private:
  FileOutcome convert(const BatchJob& job, ArtkitWorkspace& workspace, BatchSink& sink) {
    try {
      return work_.convert(job, workspace, sink);
    } catch (const std::bad_alloc&) {
      sink.report(job.input, OUT_OF_MEMORY_MESSAGE);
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
      console_.output(printable_name(job.input) + " -> " + names_of(sink.written()) + ": " + sizes + " bytes" +
                      outcome.detail);
    }
    if (outcome.result == FileResult::left) {
      ++tally_.left;
      return;
    }
    tally_.bytes_before += outcome.bytes_before;
    tally_.bytes_after += sink.bytes_written();
    ++tally_.converted;
    if (options_.verbose && !options_.dry_run) {
      console_.problem(printable_name(job.input) + " -> " + names_of(sink.written()) + ": " + sizes + " bytes");
    }
  }
  static std::string names_of(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + printable_name(name);
    return text;
  }

  const BatchOptions& options_;
  const BatchWork& work_;
  const JobList& jobs_;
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

void BatchSink::report(const std::string& name, const std::string& text) {
  console_.problem(printable_name(name) + ": " + text);
}

void BatchSink::note(const std::string& name, const std::string& text) {
  if (options_.verbose) report(name, text);
}

bool BatchSink::write(const std::string& name, const std::uint8_t* bytes, std::size_t size) {
  if (!options_.dry_run && (!make_parent_folders(name, last_folder_made_) ||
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

int run_batch(const BatchOptions& options, const BatchWork& work, UsageError usage_error) {
  JobList jobs;
  std::size_t unreadable = 0;
  const std::string problem = collect_jobs(options, work, jobs, unreadable);
  if (!problem.empty()) return usage_error(problem);
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  const bool bar = !options.quiet && standard_error_takes_control_sequences();
  Console console;
  Tally tally;
  Workers workers(options, work, jobs, console, tally);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < thread_count(options, jobs.size()); ++i) threads.emplace_back([&] { workers.work(); });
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
