// Many files converted on threads: artkit convert, and topng and frompng with -o DIR.
#pragma once

#include <string>
#include <vector>

#include "artfile.h"
#include "artkit/artkit_commands.hpp"

// What every many-files command takes.
struct BatchOptions {
  std::vector<std::string> paths;  // files and folders, as given
  bool recursive = false;          // walk folders for the command's files
  std::string output_folder;       // empty: each file is replaced in place (convert only)
  unsigned threads = 0;            // 0: one per core
  bool dry_run = false;            // write nothing; say on standard output what each file would become
  bool no_sync = false;            // outputs not flushed to the disk (output_file.hpp)
  bool quiet = false;              // only the per-file problems
  bool verbose = false;            // also a line per file converted
};

struct ConvertOptions {
  std::uint32_t storage = ARTFILE_STORE_SMALLEST;  // both planes: ARTFILE_STORE_...
  bool lossy = false;  // in place, convert files whose conversion changes more than their storage
};

struct TopngBatchOptions {
  bool mask = false;  // also NAME.mask.png beside NAME.png, for files with a mask plane
  bool rgba = false;
  std::int32_t size = 0;  // > 0: RGBA fitted within size x size (TopngOptions)
};

struct FrompngBatchOptions {
  std::string palette;  // empty, a REF file for every PNG, or a folder of REFs by relative name
  // --quantize: its request and --fixed, as the single-file form takes them (fixed_name points
  // into fixed); the rest of those options are not set here.
  FrompngOptions quantizing;
  std::string fixed;
  bool shared_palette = false;  // one palette made of all the PNGs' colours
  bool nearest = false;
  bool mask = false;  // NAME.mask.png beside NAME.png is its mask, where there is one
  bool alpha_mask = false;
  std::uint32_t storage = ARTFILE_STORE_SMALLEST;
};

// Reports a wrong command line and returns its status.
using UsageError = int (*)(const std::string& problem);

// Each runs the whole batch and returns the exit status. A command line that names files that
// cannot be converted together (missing paths, folders without recursive, clashing outputs, one
// file twice, an output that is another input) is a usage error, reported through `usage_error`
// before anything is read or written. They install nothing: the caller has set up deferred
// interruption handling, and they die of a recorded interruption after printing the summary.
int run_convert(const BatchOptions& batch, const ConvertOptions& options, UsageError usage_error);
int run_topng_batch(const BatchOptions& batch, const TopngBatchOptions& options, UsageError usage_error);
int run_frompng_batch(const BatchOptions& batch, const FrompngBatchOptions& options, UsageError usage_error);
