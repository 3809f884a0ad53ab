// topng and frompng with -o DIR: many files to and from PNG on the batch runner.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "artkit/artkit_batch.hpp"
#include "artkit/batch_runner.hpp"
#include "conversions/art_info.hpp"
#include "messages/printable_name.hpp"
#include "platform/file_system.hpp"
#include "platform/interruption.hpp"
#include "quantize/quantize.hpp"

namespace {

class TopngWork : public BatchWork {
 public:
  explicit TopngWork(const TopngBatchOptions& options) : options_(options) {}

  bool takes(const std::string& name, const FolderListing&) const override { return has_suffix(name, ART_SUFFIX); }

  // x/a.art: DIR/x/a.png, and DIR/x/a.mask.png.
  void plan(BatchJob& job, const std::string& output_folder) const override {
    job.outputs = {joined(output_folder, with_suffix(job.relative, ART_SUFFIX, PNG_SUFFIX))};
    if (options_.mask) job.outputs.push_back(joined(output_folder, with_suffix(job.relative, ART_SUFFIX, MASK_SUFFIX)));
  }

  FileOutcome convert(const BatchJob& job, ArtkitWorkspace& workspace, BatchSink& sink) const override {
    TopngOptions options;
    options.mask_name = options_.mask ? job.outputs[1].c_str() : nullptr;
    options.rgba = options_.rgba;
    options.size = options_.size;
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

// What the survey finds of a PNG: a mask beside it, and the case of its REF's suffix.
constexpr std::uint8_t MASK_BESIDE = 1;
constexpr int REF_CASE_SHIFT = 1;  // then a bit for each letter of ".art" in upper case

// ".art" with the letters that `upper` has set (bit 0: a, 1: r, 2: t) in upper case, and back.
std::string art_suffix_in_case(unsigned upper) {
  std::string suffix = ART_SUFFIX;
  for (std::size_t letter = 0; letter < 3; ++letter) {
    if ((upper >> letter & 1) != 0) suffix[1 + letter] = static_cast<char>(suffix[1 + letter] - 'a' + 'A');
  }
  return suffix;
}
unsigned upper_letters_of_suffix(const std::string& name) {
  unsigned upper = 0;
  for (std::size_t letter = 0; letter < 3; ++letter) {
    const char c = name[name.size() - 3 + letter];
    upper |= static_cast<unsigned>(c >= 'A' && c <= 'Z') << letter;
  }
  return upper;
}

// Looks up each PNG's mask and REF once. Each folder of REFs is listed once, and of its names only
// those ending in ".ART" in another case than ".art" are kept, sorted, while the files are looked
// at.
class FrompngSurvey : public FileSurvey {
 public:
  FrompngSurvey(const FrompngBatchOptions& options, bool palette_folder)
      : options_(options), palette_folder_(palette_folder) {}

  std::uint8_t look(const std::string& input, const std::string& relative) override {
    unsigned found = 0;
    if (options_.mask && file_status(with_suffix(input, PNG_SUFFIX, MASK_SUFFIX)).kind != FileKind::missing) {
      found |= MASK_BESIDE;
    }
    if (palette_folder_) found |= reference_case(with_suffix(relative, PNG_SUFFIX, ART_SUFFIX)) << REF_CASE_SHIFT;
    return static_cast<std::uint8_t>(found);
  }

 private:
  // The case of the suffix of the REF named `art_name` under the folder of REFs but for the case
  // of its suffix: 0 when `art_name` itself is there, or no REF is.
  unsigned reference_case(const std::string& art_name) {
    if (file_status(joined(options_.palette, art_name)).kind != FileKind::missing) return 0;
    const auto separator = std::find_if(art_name.rbegin(), art_name.rend(), is_path_separator).base();
    const std::vector<std::string>& names = other_case_names(std::string(art_name.begin(), separator));
    const std::string stem(separator, art_name.end() - static_cast<long>(std::strlen(ART_SUFFIX)));
    // Of several (a.ART and a.Art), the first in name order; each lies between stem.ART and stem.art.
    const std::string last = stem + ART_SUFFIX;
    for (auto name = std::lower_bound(names.begin(), names.end(), stem + art_suffix_in_case(7));
         name != names.end() && *name <= last; ++name) {
      if (name->size() == last.size()) return upper_letters_of_suffix(*name);
    }
    return 0;
  }

  const std::vector<std::string>& other_case_names(const std::string& folder) {
    const auto [place, added] = other_case_names_.try_emplace(folder);
    if (!added) return place->second;
    FolderListing entries;
    folder_entries(joined(options_.palette, folder), entries);  // one that cannot be read has none
    std::vector<std::string>& names = place->second;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::string name(entries.name(i));
      if (has_suffix(name, ART_SUFFIX) && upper_letters_of_suffix(name) != 0) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  const FrompngBatchOptions& options_;
  bool palette_folder_;
  std::map<std::string, std::vector<std::string>> other_case_names_;  // by folder under the folder of REFs
};

// Takes no message: a file's conversion says what is wrong with it.
class SilentSink : public FileSink {
 public:
  void report(const std::string&, const std::string&) override {}
  bool write(const std::string&, const std::uint8_t*, std::size_t) override { return false; }
  SpecialFiles special_files() const override { return SpecialFiles::refused; }
};

class FrompngWork : public BatchWork {
 public:
  // `shared` receives the palette of --shared-palette.
  FrompngWork(const FrompngBatchOptions& options, bool palette_folder, quantize::Palette& shared)
      : options_(options), palette_folder_(palette_folder), shared_(shared) {}

  // --shared-palette's first pass: every PNG's colours, as its conversion fits it, in one tally
  // (PNGs that cannot be read or decoded are left out, and their conversions fail), and the
  // palette made of it.
  void before_conversions(const BatchInputs& inputs) const override {
    if (!options_.shared_palette) return;
    ArtkitWorkspace workspace;
    SilentSink silent;
    QuantizeRequest request = options_.quantizing.request;
    if (options_.quantizing.fixed_name != nullptr) take_fixed_entries(options_.quantizing, workspace, request, silent);
    quantize::ColourTally tally;
    PngFile& png = workspace.png;
    png.limit = QUANTIZE_FILE_BYTES_LIMIT;
    for (std::size_t i = 0; i < inputs.size() && !interruption_requested(); ++i) {
      std::string reason;
      if (read_png_file(std::string(inputs.input(i)), png, reason, SpecialFiles::refused)) {
        tally_png_colours(png.bytes.get(), png.size, request, tally);
      }
    }
    shared_ = quantize::shared_palette(tally, request.options);
  }

  std::unique_ptr<FileSurvey> survey() const override {
    return std::make_unique<FrompngSurvey>(options_, palette_folder_);
  }

  // PNGs, but for a.mask.png beside a.png, which is a.png's mask.
  bool takes(const std::string& name, const FolderListing& names) const override {
    if (!has_suffix(name, PNG_SUFFIX)) return false;
    return !has_suffix(name, MASK_SUFFIX) || !names.has(with_suffix(name, MASK_SUFFIX, PNG_SUFFIX));
  }

  // x/a.png: DIR/x/a.art, its mask x/a.mask.png and its REF FOLDER/x/a.art. A REF named with
  // ".ART" in another case (as DOS wrote names) is found too, and the output is named as it is.
  void plan(BatchJob& job, const std::string& output_folder) const override {
    const std::string art_name =
        with_suffix(job.relative, PNG_SUFFIX, art_suffix_in_case(job.found >> REF_CASE_SHIFT).c_str());
    if (!options_.palette.empty())
      job.reference = palette_folder_ ? joined(options_.palette, art_name) : options_.palette;
    job.outputs = {joined(output_folder, art_name)};
    if ((job.found & MASK_BESIDE) != 0) job.mask_input = with_suffix(job.input, PNG_SUFFIX, MASK_SUFFIX);
  }

  FileOutcome convert(const BatchJob& job, ArtkitWorkspace& workspace, BatchSink& sink) const override {
    FrompngOptions options = options_.quantizing;
    if (options_.shared_palette) options.request.shared_palette = &shared_;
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
  quantize::Palette& shared_;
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
  quantize::Palette shared;
  return run_batch(batch, FrompngWork(options, palette_folder, shared), usage_error);
}
