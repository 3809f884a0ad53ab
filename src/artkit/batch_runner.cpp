#include "artkit/batch_runner.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
constexpr auto INTERRUPTION_CHECK_INTERVAL = std::chrono::milliseconds(100);  // a handler cannot wake a thread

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
class JobList : public BatchInputs {
 public:
  // `relative` is usually the end of `input`, and then takes no bytes of its own. `folder`: the
  // walked folder it was found in (NOT_WALKED for a file named on the command line); `link`: the
  // walk took it as a link.
  void add(std::string_view input, std::string_view relative, std::uint64_t input_size, bool input_regular,
           std::uint32_t folder, bool link) {
    Record record{};
    record.input_size = input_size;
    record.input_regular = input_regular;
    record.folder = folder;
    record.input_link = link;
    record.input = store(input);
    const bool is_end = input.size() >= relative.size() && input.substr(input.size() - relative.size()) == relative;
    record.relative = is_end ? Span{record.input.begin + static_cast<std::uint32_t>(input.size() - relative.size()),
                                    static_cast<std::uint32_t>(relative.size())}
                             : store(relative);
    records_.push_back(record);
  }
  std::size_t size() const override { return records_.size(); }
  std::string_view input(std::size_t index) const override { return view(records_[index].input); }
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
    job.input_regular = record.input_regular;
    job.walked_folder = record.folder;
    job.input_link = record.input_link;
  }

  // The folders walked, each after its parent: a file's folder is opened again through them.
  std::uint32_t add_folder(std::uint32_t parent, std::string name, const FileIdentity& identity) {
    if (folders_.size() >= NOT_WALKED) throw std::bad_alloc();
    folders_.push_back({parent, std::move(name), identity});
    return static_cast<std::uint32_t>(folders_.size() - 1);
  }
  const WalkedFolder& folder(std::uint32_t index) const { return folders_[index]; }

 private:
  struct Span {
    std::uint32_t begin;
    std::uint32_t length;
  };
  struct Record {
    std::uint64_t input_size;
    Span input;
    Span relative;
    std::uint32_t folder;
    bool input_link;
    bool in_place;
    bool outputs_new;
    bool input_regular;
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
  std::vector<WalkedFolder> folders_;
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
  void add(std::string_view path, std::string_view relative, const FileStatus& status,
           std::uint32_t folder = NOT_WALKED, bool link = false) {
    if (jobs.size() >= UINT32_MAX) throw std::bad_alloc();
    identities.push_back({status.identity, static_cast<std::uint32_t>(jobs.size())});
    const bool regular = status.kind == FileKind::regular;
    jobs.add(path, relative, regular ? status.size : 0, regular, folder, link);
  }
};

// True for the names replace_file_contents gives its temporary files: .pixconv-PID-N.tmp.
bool is_temporary_file_name(const std::string& name) {
  constexpr std::string_view START = ".pixconv-";
  constexpr std::string_view END = ".tmp";
  return name.size() > START.size() + END.size() && name.compare(0, START.size(), START) == 0 &&
         name.compare(name.size() - END.size(), END.size(), END) == 0;
}

// How long ago a time (seconds since 1970) was, in its largest whole unit.
std::string age_text(std::int64_t then) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t seconds = std::max<std::int64_t>(0, static_cast<std::int64_t>(now) - then);
  constexpr std::pair<std::int64_t, const char*> UNITS[] = {{86400, "days"}, {3600, "hours"}, {60, "minutes"}};
  for (const auto& [length, unit] : UNITS) {
    if (seconds >= length) return std::to_string(seconds / length) + " " + unit;
  }
  return std::to_string(seconds) + " seconds";
}

// Walks folders for the files the command takes; a folder or entry that cannot be read is
// reported (the run goes on, and ends with status 1).
class Walker {
 public:
  Walker(const BatchWork& work, FoundFiles& found) : work_(work), found_(found) {}

  // The files under `folder`, in name order. Links to files are taken where
  // walk_may_follow_link allows it, else refused by name; links to folders are not walked, so
  // that no walk loops. What the listing tells spares a status: only the files taken
  // are looked at (for their identity), and entries the listing cannot tell apart.
  // `own_name`: its name in `parent` (the path itself for the walk's start, parent NOT_WALKED).
  void walk(const std::string& folder, const std::string& relative, std::uint32_t parent, const std::string& own_name) {
    FolderListing entries;
    FileIdentity identity;
    if (!folder_entries(folder, entries, &identity)) {
      unreadable("cannot read the folder", folder);
      return;
    }
    const std::uint32_t index = found_.jobs.add_folder(parent, own_name, identity);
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
        kind = status.kind == FileKind::folder ? ListedKind::folder
               : status.kind == FileKind::link ? ListedKind::link
                                               : ListedKind::not_folder;
      }
      if (kind == ListedKind::folder) {
        walk(path, inner, index, name);
      } else if (is_temporary_file_name(name)) {
        report_stale(path);
      } else if (!work_.takes(name, entries)) {
        continue;
      } else if (kind == ListedKind::link && !walk_may_follow_link(path)) {
        unreadable("a link of another user's to a file not theirs: not followed", path);
      } else {
        take(path, inner, index, kind == ListedKind::link);
      }
    }
  }
  std::size_t unreadable_count() const { return unreadable_; }

 private:
  // A name that is gone by now is passed over, as one that is not a regular file.
  void take(const std::string& path, const std::string& relative, std::uint32_t folder, bool link) {
    const FileStatus status = file_status(path);
    if (status.kind == FileKind::regular) found_.add(path, relative, status, folder, link);
  }
  // A temporary file that a run killed outright (SIGKILL, a crash, a lost machine) left behind;
  // named with its age, never removed: its number cannot tell whose it is (PID namespaces, shared
  // folders, numbers used again).
  static void report_stale(const std::string& path) {
    const FileStatus status = file_status(path, false);
    if (status.kind == FileKind::missing) return;  // renamed into place by a run still going
    std::fprintf(stderr, "artkit: %s: a temporary file left by a run that was killed, %s old; left as it is\n",
                 printable_name(path).c_str(), age_text(status.modified).c_str());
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

// Where outputs land: two outputs share a key exactly when they would be one file, whatever links
// lead to their folders. The key is the identity of the deepest folder on the output's path that
// exists (links followed) and the rest of the path, folded as name_clash_key folds names; folders
// the run will make are then compared by name under the one that exists. Outputs come a folder at
// a time, so the last folder's part of the key is remembered.
class LandingKeys {
 public:
  std::string key_of(const std::string& output) {
    std::size_t name_start = output.size();
    while (name_start > 0 && !is_path_separator(output[name_start - 1])) --name_start;
    if (!looked_ || output.compare(0, name_start, last_folder_) != 0) {
      last_folder_.assign(output, 0, name_start);
      last_prefix_ = prefix_of(last_folder_);
      looked_ = true;
    }
    return last_prefix_ + name_clash_key(output.substr(name_start));
  }

 private:
  // `folder` is "" or ends in a separator. The identity and the rest are kept apart by a zero byte,
  // which no name holds; where not even the working folder can be looked at, the names alone.
  static std::string prefix_of(const std::string& folder) {
    for (std::size_t end = folder.size();;) {
      std::size_t trimmed = end;
      while (trimmed > 1 && is_path_separator(folder[trimmed - 1])) --trimmed;
      const bool root = trimmed == 1 && is_path_separator(folder[0]);
      const FileStatus status = file_status(trimmed == 0 ? "." : folder.substr(0, trimmed));
      if (status.kind == FileKind::folder) {
        const std::string rest = trimmed == 0 ? "/" + folder : folder.substr(trimmed);
        return std::to_string(status.identity.device) + ":" + std::to_string(status.identity.file) + '\0' +
               name_clash_key(rest);
      }
      if (trimmed == 0 || root) return name_clash_key(folder);
      end = trimmed;
      while (end > 0 && !is_path_separator(folder[end - 1])) --end;
    }
  }

  bool looked_ = false;
  std::string last_folder_;
  std::string last_prefix_;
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

  // Plans every file once: the keys of its outputs (with -o), by name and by where they land, and
  // the masks and REFs it reads. Returns the first clash of outputs.
  Problem plan_all() {
    std::vector<OutputKey> by_name;
    std::vector<OutputKey> by_landing;
    if (!output_folder_.empty()) by_name.reserve(found_.jobs.size());
    if (!output_folder_.empty()) by_landing.reserve(found_.jobs.size());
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
        const auto index32 = static_cast<std::uint32_t>(index);
        const auto output32 = static_cast<std::uint32_t>(output);
        by_name.push_back({hash_of(name_clash_key(job.outputs[output])), index32, output32});
        by_landing.push_back({hash_of(landing_.key_of(job.outputs[output])), index32, output32});
      }
    }
    std::sort(read_files_.begin(), read_files_.end());
    Problem first;
    first_clash(by_name, false, first);
    first_clash(by_landing, true, first);  // names that clash land together too: the message is the same
    return first;
  }

  static std::uint64_t hash_of(const std::string& key) { return std::hash<std::string_view>{}(key); }

  // The first clash among outputs of equal hashes, unless `first` is met before it.
  void first_clash(std::vector<OutputKey>& keys, bool by_landing, Problem& first) {
    std::sort(keys.begin(), keys.end());
    for (std::size_t begin = 0, end = 0; begin < keys.size(); begin = end) {
      while (end < keys.size() && keys[end].hash == keys[begin].hash) ++end;
      if (end - begin > 1) first_clash(keys, begin, end, by_landing, first);
    }
  }

  // Among keys of one hash, in file order: outputs of the same key (folded name, or where it
  // lands), the file that met an earlier one first. A hash shared by different keys is no clash.
  void first_clash(const std::vector<OutputKey>& keys, std::size_t begin, std::size_t end, bool by_landing,
                   Problem& first) {
    std::vector<std::string> folded;
    std::vector<std::string> outputs;
    BatchJob job;
    for (std::size_t i = begin; i < end; ++i) {
      found_.jobs.fill(keys[i].index, work_, output_folder_, job);
      outputs.push_back(job.outputs[keys[i].output]);
      folded.push_back(by_landing ? landing_.key_of(outputs.back()) : name_clash_key(outputs.back()));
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
  LandingKeys landing_;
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
      walker.walk(path, "", NOT_WALKED, path);
    }
  }
  unreadable = walker.unreadable_count();
  if (const std::unique_ptr<FileSurvey> survey = work.survey()) found.jobs.survey(*survey);
  std::string problem = JobChecks(work, options.output_folder, found).run(folder.kind == FileKind::folder);
  jobs = std::move(found.jobs);
  return problem;
}

// --- the workers ---

#ifdef PIXCONV_TEST_HOOKS
// Test builds only: at the moment PIXCONV_TEST_PAUSE_AT names ("after-walk": before any file is
// opened; "before-write": after the first input was read, before its output is written), the
// workers wait until the FIFO that PIXCONV_TEST_PAUSE names is opened for writing and closed
// again, so that a test can change the tree at that moment. Once in a run.
void pause_at(const char* moment) {
  static std::once_flag paused;
  const char* const chosen = std::getenv("PIXCONV_TEST_PAUSE_AT");
  if (std::strcmp(chosen == nullptr ? "after-walk" : chosen, moment) != 0) return;
  std::call_once(paused, [] {
    const char* const fifo = std::getenv("PIXCONV_TEST_PAUSE");
    if (fifo == nullptr) return;
    std::FILE* const stream = std::fopen(fifo, "r");
    if (stream == nullptr) return;
    while (std::fgetc(stream) != EOF) {
    }
    std::fclose(stream);
  });
}
#else
void pause_at(const char*) {}
#endif

// What became of the files, counted by the workers.
struct Tally {
  std::atomic<std::size_t> converted{0};
  std::atomic<std::size_t> failed{0};
  std::atomic<std::size_t> left{0};
  std::atomic<std::uint64_t> bytes_before{0};
  std::atomic<std::uint64_t> bytes_after{0};
  std::size_t done() const { return converted + failed + left; }
};

// The folder that holds `path`, with its separator ("/" for "/x"), or "" for a bare name.
std::string parent_of(const std::string& path) {
  const auto separator = std::find_if(path.rbegin(), path.rend(), is_path_separator);
  return std::string(path.begin(), separator.base());
}

// Creates the folders of `path` that are missing; the last one made is remembered. A part on the
// way that cannot be made (a drive, a share) is left to the last one, which fails without it.
// Nothing is made through a link that the protected-symlinks rule would not follow.
bool make_parent_folders(const std::string& path, std::string& last_made) {
  const auto separator = std::find_if(path.rbegin(), path.rend(), is_path_separator);
  if (separator == path.rend() || separator.base() == path.begin() + 1) return true;
  const std::string folder(path.begin(), separator.base() - 1);
  if (folder == last_made) return true;
  if (!output_folder_links_allowed(path)) return false;
  // A folder made has its name flushed in its parent, so that a crash keeps the outputs in it.
  for (auto part_end = std::find_if(folder.begin() + 1, folder.end(), is_path_separator);;
       part_end = std::find_if(part_end + 1, folder.end(), is_path_separator)) {
    const bool last = part_end == folder.end();
    const std::string part(folder.begin(), part_end);
    if (file_status(part).kind != FileKind::folder) {
      if (!make_folder(part) && last) return false;
      if (!flush_folder_names(parent_of(part)) && last) return false;
    }
    if (last) break;
  }
  last_made = folder;
  return true;
}

// A worker's way back into the walked folders: the folder of the file at hand opened again from
// the walk's start (or from the folder held, when it is inside it) one folder at a time, through
// no link, each checked to be the folder the walk listed. Files come in folder order: one folder
// is held at a time (and those whose outputs are still staged), however wide or deep the tree.
class FolderCursor {
 public:
  explicit FolderCursor(const JobList& jobs) : jobs_(jobs) {}

  // The folder opened, or null: `changed` then tells one that is not the folder walked.
  const FolderRef& open(std::uint32_t index, bool& changed) {
    if (index != index_) {
      // The folders from the one held (or from the walk's start) down to this one.
      std::vector<std::uint32_t> chain;
      std::uint32_t at = index;
      while (at != NOT_WALKED && (at != index_ || current_ == nullptr)) {
        chain.push_back(at);
        at = jobs_.folder(at).parent;
      }
      FolderRef folder = at == NOT_WALKED ? nullptr : current_;
      changed_ = false;
      std::reverse(chain.begin(), chain.end());
      for (const std::uint32_t next : chain) {
        const WalkedFolder& walked = jobs_.folder(next);
        folder = open_walked_folder(folder.get(), walked.name, walked.identity, changed_);
        if (folder == nullptr) break;
      }
      current_ = std::move(folder);
      index_ = index;
    }
    changed = changed_;
    return current_;
  }

 private:
  const JobList& jobs_;
  std::uint32_t index_ = NOT_WALKED;
  FolderRef current_;
  bool changed_ = false;
};

class Workers {
 public:
  Workers(const BatchOptions& options, const BatchWork& work, const JobList& jobs, Console& console, Tally& tally,
          unsigned threads)
      : options_(options),
        work_(work),
        jobs_(jobs),
        console_(console),
        tally_(tally),
        threads_(threads),
        group_files_(files_in_a_group()) {}

  // Takes files until none is left or an interruption was asked for; the files in flight finish.
  // Their outputs are named a group at a time, once the group's writes are durable together.
  void work() {
    std::vector<Finished> group;
    try {
      ArtkitWorkspace workspace;
      BatchSink sink(options_, console_);
      BatchJob job;
      FolderCursor folders(jobs_);
      pause_at("after-walk");
      while (!interruption_requested()) {
        const std::size_t index = next_.fetch_add(1);
        if (index >= jobs_.size()) break;
        jobs_.fill(index, work_, options_.output_folder, job);
        const bool reached = reopen_folder(job, folders);
        sink.start_file(job);
        const bool may_wait = !job.input_regular;  // a device or FIFO named on the command line
        if (may_wait) change(waiting_, +1);
        const FileOutcome outcome = reached ? convert(job, workspace, sink) : FileOutcome{FileResult::failed, 0, ""};
        if (may_wait) change(waiting_, -1);
        group.push_back({job.input, outcome, sink.written(), sink.bytes_written(), sink.take_staged()});
        if (group.size() >= group_files_) finish(group);
      }
      finish(group);
    } catch (const std::bad_alloc&) {  // the workspace, or a group's bookkeeping
      for (Finished& file : group) drop_staged_outputs(file.staged);
      console_.problem(OUT_OF_MEMORY_MESSAGE);
    }
    change(ended_, +1);
  }

  // Waits up to `timeout` for the end of the work: every worker ended, or after an interruption
  // every one left waiting on a device or FIFO, which may never be ready (another user's FIFO).
  // True at the end.
  bool wait_for_end(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return ended_ == threads_ || (interruption_requested() && ended_ + waiting_ == threads_);
    });
  }
  bool all_ended() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return ended_ == threads_;
  }

 private:
  void change(unsigned& counter, int by) {
    const std::lock_guard<std::mutex> lock(mutex_);
    counter = static_cast<unsigned>(static_cast<int>(counter) + by);
    changed_.notify_all();
  }

  // A file converted whose outputs wait for their names.
  struct Finished {
    std::string input;
    FileOutcome outcome;
    std::vector<std::string> written;
    std::uint64_t bytes_written;
    std::vector<StagedOutput> staged;
  };

  // Files a worker holds before naming their outputs: far below the registry's slots for every
  // worker together (an output or two a file), and within the open file limit, as each output
  // staged may hold its folder open (a tree of one file a folder) and a worker has a few more open.
  std::size_t files_in_a_group() const {
    constexpr std::size_t SPARE_FILES = 32;  // standard streams, and each worker's input, its folder and an output
    const std::size_t allowed = open_files_allowed();
    const std::size_t for_folders =
        allowed > SPARE_FILES + std::size_t{2} * threads_ ? (allowed - SPARE_FILES) / threads_ / 2 : 1;
    return std::max<std::size_t>(1, std::min<std::size_t>({32, MAX_TEMPORARY_FILES / 4 / threads_, for_folders}));
  }

  void finish(std::vector<Finished>& group) {
    std::vector<StagedOutput> staged;
    for (Finished& file : group) {
      for (StagedOutput& output : file.staged) staged.push_back(std::move(output));
    }
    commit_staged_outputs(staged);
    std::size_t next = 0;
    for (Finished& file : group) {
      for (std::size_t i = 0; i < file.staged.size(); ++i, ++next) {
        if (staged[next].committed || staged[next].temporary.empty()) continue;
        console_.problem(printable_name(staged[next].target) + ": cannot write the file");
        file.outcome.result = FileResult::failed;
      }
      count(file.input, file.outcome, file.written, file.bytes_written);
    }
    group.clear();
  }

  // A walked file's folder, opened again for its input and in-place output; false, reported, when
  // it cannot be opened or is not the folder walked.
  bool reopen_folder(BatchJob& job, FolderCursor& folders) {
    job.in_folder = {nullptr, {}, false};
    if (job.walked_folder == NOT_WALKED) return true;
    bool changed = false;
    const FolderRef& folder = folders.open(job.walked_folder, changed);
    if (folder != nullptr) {
      job.in_folder = {folder, base_name(job.input), job.input_link};
      return true;
    }
    console_.problem(printable_name(job.input) + ": " + (changed ? FOLDER_CHANGED_MESSAGE : "cannot open its folder"));
    return false;
  }

  FileOutcome convert(const BatchJob& job, ArtkitWorkspace& workspace, BatchSink& sink) {
    try {
      return work_.convert(job, workspace, sink);
    } catch (const std::bad_alloc&) {
      sink.report(job.input, OUT_OF_MEMORY_MESSAGE);
      return {FileResult::failed, 0, ""};
    }
  }

  void count(const std::string& input, const FileOutcome& outcome, const std::vector<std::string>& written,
             std::uint64_t bytes_written) {
    if (outcome.result == FileResult::failed) {
      ++tally_.failed;
      return;
    }
    const std::string sizes = std::to_string(outcome.bytes_before) + " -> " + std::to_string(bytes_written);
    if (options_.dry_run) {
      console_.output(printable_name(input) + " -> " + names_of(written) + ": " + sizes + " bytes" + outcome.detail);
    }
    if (outcome.result == FileResult::left) {
      ++tally_.left;
      return;
    }
    tally_.bytes_before += outcome.bytes_before;
    tally_.bytes_after += bytes_written;
    ++tally_.converted;
    if (options_.verbose && !options_.dry_run) {
      console_.problem(printable_name(input) + " -> " + names_of(written) + ": " + sizes + " bytes");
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
  const unsigned threads_;
  const std::size_t group_files_;
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned ended_ = 0;
  unsigned waiting_ = 0;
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
  pause_at("before-write");
  if (!options_.dry_run && (!make_parent_folders(name, last_folder_made_) || !put_output(name, bytes, size))) {
    report(name, file_status(name).kind == FileKind::other ? NOT_REGULAR_FILE_MESSAGE : "cannot write the file");
    return false;
  }
  written_.push_back(name);
  bytes_written_ += size;
  return true;
}

// Durable outputs are staged, to be named with their group; others are written at once, a new
// one as an unnamed file. An output that is not a regular file is refused unopened: a FIFO would
// hold the worker forever.
bool BatchSink::put_output(const std::string& name, const std::uint8_t* bytes, std::size_t size) {
  constexpr SpecialFiles REFUSED = SpecialFiles::refused;
  const FileInFolder* place = place_of(name);  // in place: in its folder's handle
  FileInFolder in_output_folder;
  if (place == nullptr && !options_.output_folder.empty()) {
    if (!hold_output_folder(name)) return false;
    in_output_folder = {output_folder_, base_name(name), true};
    place = &in_output_folder;
  }
  if (!outputs_flushed()) {
    return outputs_new_ ? write_new_file_contents(name.c_str(), bytes, size, REFUSED, place)
                        : replace_file_contents(name.c_str(), bytes, size, REFUSED, place);
  }
  StagedOutput staged;
  if (!stage_file_contents(name.c_str(), bytes, size, staged, REFUSED, place)) return false;
  if (!staged.temporary.empty()) staged_.push_back(std::move(staged));
  return true;
}

// An output under -o goes to its folder's handle, opened (links checked, folders made) once for
// the outputs that come to the folder one after another: they share one handle while staged.
bool BatchSink::hold_output_folder(const std::string& name) {
  const std::string folder = parent_of(name);
  if (output_folder_ != nullptr && folder == output_folder_path_) return true;
  output_folder_path_ = folder;
  output_folder_ = open_folder(folder);
  return output_folder_ != nullptr;
}

void BatchSink::start_file(const BatchJob& job) {
  outputs_new_ = job.outputs_new;
  input_ = job.input;
  input_place_ = job.place();
  special_files_ = job.input_regular ? SpecialFiles::refused : SpecialFiles::taken;
  written_.clear();
  staged_.clear();
  bytes_written_ = 0;
}

int run_batch(const BatchOptions& options, const BatchWork& work, UsageError usage_error) {
  if (options.no_sync) stop_flushing_outputs();
  JobList jobs;
  std::size_t unreadable = 0;
  const std::string problem = collect_jobs(options, work, jobs, unreadable);
  if (!problem.empty()) return usage_error(problem);
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  work.before_conversions(jobs);
  const bool bar = !options.quiet && standard_error_takes_control_sequences();
  Console console;
  Tally tally;
  const unsigned thread_total = thread_count(options, jobs.size());
  Workers workers(options, work, jobs, console, tally, thread_total);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < thread_total; ++i) threads.emplace_back([&] { workers.work(); });
  do {
    if (bar && !interruption_requested()) console.draw_bar(progress_bar(tally.done(), jobs.size(), elapsed()));
  } while (!workers.wait_for_end(bar ? PROGRESS_INTERVAL : INTERRUPTION_CHECK_INTERVAL));
  // Interrupted with workers still waiting: the process dies of the signal below, with them.
  const bool all_ended = workers.all_ended();
  for (std::thread& thread : threads) all_ended ? thread.join() : thread.detach();
  console.clear_bar();
  if (!options.quiet) console.problem(summary(options, tally, jobs.size(), unreadable, elapsed()));
  die_if_interrupted();
  const bool all_converted = tally.converted == jobs.size();
  return all_converted && unreadable == 0 ? ARTKIT_DONE : ARTKIT_FAILED;
}
