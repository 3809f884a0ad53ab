// The runner that artkit's many-files commands share: files collected and checked before anything
// is written, worker threads each with its own workspace, messages, progress bar, summary and
// deferred interruption. A command says only what it does with one file (BatchWork).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "artkit/artkit_batch.hpp"
#include "artkit/artkit_commands.hpp"
#include "platform/file_system.hpp"
#include "platform/output_file.hpp"

constexpr std::uint32_t NOT_WALKED = UINT32_MAX;  // a file named on the command line, in no walked folder

// A folder that a walk listed: its name in its parent (the path given, for the walk's start) and
// its identity then, which it must still have when its files are opened.
struct WalkedFolder {
  std::uint32_t parent;  // NOT_WALKED at the walk's start
  std::string name;
  FileIdentity identity;
};

// One file of a batch and the files its conversion reads and writes.
struct BatchJob {
  std::string input;
  std::string relative;              // its name under the folder given, or its own name: outputs are named after it
  std::vector<std::string> outputs;  // the output first; then any other (topng --mask: the mask)
  std::string mask_input;            // frompng --mask: NAME.mask.png beside it, when there is one
  std::string reference;             // frompng --palette: its REF
  std::uint8_t found = 0;            // what the command's survey found for it (FileSurvey::look)
  bool in_place = false;             // the output is the input (convert without -o)
  bool outputs_new = false;          // no output existed when the outputs were checked
  std::uint64_t input_size = 0;      // a regular input's size when it was found, else 0
  bool input_regular = false;        // a regular file when it was found: read only if it still is one
  std::uint32_t walked_folder = NOT_WALKED;    // the walked folder it is in
  bool input_link = false;                     // the walk took it as a link, which may be followed
  FileInFolder in_folder{nullptr, {}, false};  // its folder opened again by the worker, and its name there
  // Where to open the input: in its folder's handle, for a walked one; null for one named by path.
  const FileInFolder* place() const { return in_folder.folder == nullptr ? nullptr : &in_folder; }
};

// Standard error is shared by the workers and the progress bar: whole lines, the bar cleared first.
class Console {
 public:
  void problem(const std::string& line) { print(stderr, "artkit: " + line + "\n"); }
  void output(const std::string& line) { print(stdout, line + "\n"); }
  void draw_bar(const std::string& bar);
  void clear_bar();

 private:
  void print(std::FILE* stream, const std::string& text);
  void clear_bar_locked();
  std::mutex mutex_;
  bool drawn_ = false;
};

// A worker's FileSink: messages to the console, outputs replaced safely with their folders made
// (or, for a dry run, only counted). Remembers what it wrote for the file at hand.
class BatchSink : public FileSink {
 public:
  BatchSink(const BatchOptions& options, Console& console) : options_(options), console_(console) {}
  void report(const std::string& name, const std::string& text) override;
  void note(const std::string& name, const std::string& text) override;
  bool write(const std::string& name, const std::uint8_t* bytes, std::size_t size) override;
  SpecialFiles special_files() const override { return special_files_; }
  const FileInFolder* place_of(const std::string& name) const override {
    return name == input_ ? input_place_ : nullptr;
  }
  void start_file(const BatchJob& job);
  // The outputs of the file at hand written but not yet named (stage_file_contents), taken away.
  std::vector<StagedOutput> take_staged() { return std::move(staged_); }
  const std::vector<std::string>& written() const { return written_; }
  std::uint64_t bytes_written() const { return bytes_written_; }
  Console& console() { return console_; }
  const BatchOptions& options() const { return options_; }

 private:
  bool put_output(const std::string& name, const std::uint8_t* bytes, std::size_t size);
  bool hold_output_folder(const std::string& name);
  const BatchOptions& options_;
  Console& console_;
  std::string last_folder_made_;
  bool outputs_new_ = false;
  std::string input_;                          // the file at hand
  const FileInFolder* input_place_ = nullptr;  // and where it is, when walked
  std::string output_folder_path_;             // the folder of the last output under -o
  FolderRef output_folder_;                    // and its handle
  SpecialFiles special_files_ = SpecialFiles::refused;
  std::vector<std::string> written_;
  std::vector<StagedOutput> staged_;
  std::uint64_t bytes_written_ = 0;
};

enum class FileResult { converted, failed, left };

struct FileOutcome {
  FileResult result;
  std::uint64_t bytes_before;  // the input's size
  std::string detail;          // a dry run's line goes on with it
};

// What a command looks up once for each file, before the checks, beyond the file's own names.
class FileSurvey {
 public:
  virtual ~FileSurvey() = default;
  // A few bits, given to every plan of the file in BatchJob::found.
  virtual std::uint8_t look(const std::string& input, const std::string& relative) = 0;
};

// The inputs of a batch, in the order they are converted.
class BatchInputs {
 public:
  virtual ~BatchInputs() = default;
  virtual std::size_t size() const = 0;
  virtual std::string_view input(std::size_t index) const = 0;
};

// What a many-files command does.
class BatchWork {
 public:
  virtual ~BatchWork() = default;
  // The survey of the files, which lives while they are looked at; none leaves `found` 0.
  virtual std::unique_ptr<FileSurvey> survey() const { return nullptr; }
  // Whether a -r walk takes the file `name`, found among the names of its folder (sorted).
  virtual bool takes(const std::string& name, const FolderListing& names) const = 0;
  // Fills in the outputs and the other inputs of a job whose input, relative name and `found` are
  // set, from those alone: a file is planned alike before the run and on a worker, and the file
  // system is not asked again. `output_folder` is empty for in place.
  virtual void plan(BatchJob& job, const std::string& output_folder) const = 0;
  // Called once the files are found and checked, before any is converted, for a command that
  // reads every input first (frompng --shared-palette); on the calling thread.
  virtual void before_conversions(const BatchInputs& /*inputs*/) const {}
  // Whether an output may be its own input, replaced in place.
  virtual bool converts_in_place() const { return false; }
  // Converts one file on a worker thread, with that worker's own workspace. A file left as it is
  // may still go through sink.write in a dry run, so that its line names the output.
  virtual FileOutcome convert(const BatchJob& job, ArtkitWorkspace& workspace, BatchSink& sink) const = 0;
};

// Runs the batch: returns the exit status.
int run_batch(const BatchOptions& options, const BatchWork& work, UsageError usage_error);
