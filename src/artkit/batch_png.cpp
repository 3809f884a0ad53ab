// topng and frompng with -o DIR: many files to and from PNG on the batch runner.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "artkit/artkit_batch.hpp"
#include "artkit/batch_runner.hpp"
#include "conversions/art_info.hpp"
#include "messages/printable_name.hpp"
#include "platform/file_system.hpp"

namespace {

class TopngWork : public BatchWork {
 public:
  explicit TopngWork(const TopngBatchOptions& options) : options_(options) {}

  bool takes(const std::string& name, const std::vector<std::string>&) const override {
    return has_suffix(name, ART_SUFFIX);
  }

  // x/a.art: DIR/x/a.png, and DIR/x/a.mask.png.
  void plan(BatchJob& job, const std::string& output_folder) const override {
    job.outputs = {joined(output_folder, with_suffix(job.relative, ART_SUFFIX, PNG_SUFFIX))};
    if (options_.mask) job.outputs.push_back(joined(output_folder, with_suffix(job.relative, ART_SUFFIX, MASK_SUFFIX)));
  }

  FileOutcome convert(const BatchJob& job, ArtkitWorkspace& workspace, BatchSink& sink) const override {
    TopngOptions options;
    options.mask_name = options_.mask ? job.outputs[1].c_str() : nullptr;
    options.rgba = options_.rgba;
    std::uint64_t bytes_read = 0;
    if (!topng_file(job.input.c_str(), job.outputs[0].c_str(), options, workspace, sink, bytes_read)) {
      return {FileResult::failed, 0, ""};
    }
    if (options_.mask && sink.written().size() == 1 && file_status(job.outputs[1]).kind != FileKind::missing) {
      sink.report(job.input, "has no mask plane, but " + printable_name(job.outputs[1]) +
                                 " is there from before and is left as it was: frompng --mask would take it as "
                                 "the mask");
    }
    return {FileResult::converted, bytes_read == ART_FILE_SIZE_UNKNOWN ? 0 : bytes_read, ""};
  }

 private:
  const TopngBatchOptions& options_;
};

class FrompngWork : public BatchWork {
 private:
  // The name under the REF folder of the .ART file named `art_name` but for the case of its
  // suffix; `art_name` itself when there is none.
  std::string reference_name(const std::string& art_name) const {
    if (file_status(joined(options_.palette, art_name)).kind != FileKind::missing) return art_name;
    const auto separator = std::find_if(art_name.rbegin(), art_name.rend(), is_path_separator).base();
    const std::string folder(art_name.begin(), separator);
    const std::string stem(separator, art_name.end() - static_cast<long>(std::strlen(ART_SUFFIX)));
    std::vector<FolderEntry> entries;
    if (!folder_entries(joined(options_.palette, folder), entries)) return art_name;
    // Of several (a.ART and a.Art), the first in name order.
    const std::string* first = nullptr;
    for (const FolderEntry& entry : entries) {
      const std::string& name = entry.name;
      const bool matches =
          name.size() == stem.size() + 4 && name.compare(0, stem.size(), stem) == 0 && has_suffix(name, ART_SUFFIX);
      if (matches && (first == nullptr || name < *first)) first = &name;
    }
    return first != nullptr ? folder + *first : art_name;
  }

 public:
  FrompngWork(const FrompngBatchOptions& options, bool palette_folder)
      : options_(options), palette_folder_(palette_folder) {}

  // PNGs, but for a.mask.png beside a.png, which is a.png's mask.
  bool takes(const std::string& name, const std::vector<std::string>& names) const override {
    if (!has_suffix(name, PNG_SUFFIX)) return false;
    return !has_suffix(name, MASK_SUFFIX) ||
           !std::binary_search(names.begin(), names.end(), with_suffix(name, MASK_SUFFIX, PNG_SUFFIX));
  }

  // x/a.png: DIR/x/a.art, its mask x/a.mask.png and its REF FOLDER/x/a.art. A REF named with
  // ".ART" in another case (as DOS wrote names) is found too, and the output is named as it is.
  void plan(BatchJob& job, const std::string& output_folder) const override {
    std::string art_name = with_suffix(job.relative, PNG_SUFFIX, ART_SUFFIX);
    if (!options_.palette.empty()) {
      if (palette_folder_) art_name = reference_name(art_name);
      job.reference = palette_folder_ ? joined(options_.palette, art_name) : options_.palette;
    }
    job.outputs = {joined(output_folder, art_name)};
    if (options_.mask) {
      const std::string mask = with_suffix(job.input, PNG_SUFFIX, MASK_SUFFIX);
      if (file_status(mask).kind != FileKind::missing) job.mask_input = mask;
    }
  }

  FileOutcome convert(const BatchJob& job, ArtkitWorkspace& workspace, BatchSink& sink) const override {
    FrompngOptions options;
    options.mask_name = job.mask_input.empty() ? nullptr : job.mask_input.c_str();
    options.palette_name = job.reference.empty() ? nullptr : job.reference.c_str();
    options.nearest = options_.nearest;
    options.alpha_mask = options_.alpha_mask;
    options.storage = options_.storage;
    std::uint64_t bytes_read = 0;
    if (!frompng_file(job.input.c_str(), job.outputs[0].c_str(), options, workspace, sink, bytes_read)) {
      return {FileResult::failed, 0, ""};
    }
    return {FileResult::converted, bytes_read, ""};
  }

 private:
  const FrompngBatchOptions& options_;
  bool palette_folder_;
};

}  // namespace

int run_topng_batch(const BatchOptions& batch, const TopngBatchOptions& options, UsageError usage_error) {
  return run_batch(batch, TopngWork(options), usage_error);
}

int run_frompng_batch(const BatchOptions& batch, const FrompngBatchOptions& options, UsageError usage_error) {
  bool palette_folder = false;
  if (!options.palette.empty()) {
    const FileStatus palette = file_status(options.palette);
    if (palette.kind == FileKind::missing) {
      return usage_error("cannot find " + printable_name(options.palette) + ": " + std::strerror(palette.error));
    }
    palette_folder = palette.kind == FileKind::folder;
  }
  return run_batch(batch, FrompngWork(options, palette_folder), usage_error);
}
