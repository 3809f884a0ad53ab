// artkit convert: many .ART files rewritten as pixconv writes them, on several threads.
#pragma once

#include <string>
#include <vector>

#include "artfile.h"

struct ConvertOptions {
  std::vector<std::string> paths;  // files and folders, as given
  bool recursive = false;          // walk folders for .art files
  std::string output_folder;       // empty: each file is replaced in place
  unsigned threads = 0;            // 0: one per core
  artfile_mode mode = ARTFILE_SMALLEST;
  bool lossy = false;    // in place, convert files whose conversion changes more than their storage
  bool dry_run = false;  // write nothing; say on standard output what each file would become
  bool quiet = false;    // only the per-file problems
  bool verbose = false;  // also a line per file converted
};

// Runs the conversion; returns the exit status. A command line that names files that cannot be
// converted together (missing paths, folders without recursive, clashing outputs, one file twice)
// is a usage error, reported through `usage_error` before anything is read or written.
// Installs nothing: the caller has set up deferred interruption handling, and this dies of a
// recorded interruption after printing its summary.
int run_convert(const ConvertOptions& options, int (*usage_error)(const std::string& problem));
