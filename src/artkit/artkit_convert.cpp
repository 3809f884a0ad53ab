// artkit convert: many .ART files rewritten as pixconv writes them.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "artkit/artkit_batch.hpp"
#include "artkit/batch_runner.hpp"
#include "conversions/art_info.hpp"
#include "conversions/frompng_conversion.hpp"
#include "messages/messages.hpp"
#include "platform/file_system.hpp"

namespace {

// What converting changes beyond the storage of the planes; "" when nothing.
std::string changes_of(const artfile_info& info, const FileStart& file) {
  std::vector<std::string> changes;
  // Only one of the two size changes can apply: a file that ends early is padded, and only a file
  // that reaches its last row is checked for trailing bytes, e.g. size 1000 with 900 used bytes
  // gives "100 bytes after the last row are dropped"; an unknown size skips that check.
  if (info.end != ARTFILE_ENDS_AFTER_LAST_ROW) {
    changes.push_back("it ends early " + art_file_end_text(info) + " and is padded");
  } else if (file.size_known && file.size > info.used_bytes) {
    changes.push_back(std::to_string(file.size - info.used_bytes) + " bytes after the last row are dropped");
  }
  if (info.palette_bytes_off_grid > 0) {
    changes.push_back(std::to_string(info.palette_bytes_off_grid) + " palette bytes lose their low 2 bits");
  }
  std::string text;
  // Joins the changes with ", " and puts no separator before the first, so two changes read "A, B"
  // and none gives "".
  for (const std::string& change : changes) text += (text.empty() ? "" : ", ") + change;
  return text;
}

// How an encoded file stores its planes, from its header.
std::string storage_of(const std::uint8_t* bytes, std::size_t size) {
  artfile_header header{};
  // The header's struct_size is set to its own size before artfile_read_header fills it, as is
  // done for artfile_info.
  header.struct_size = sizeof header;
  artfile_read_header(bytes, size, &header);
  std::string text = std::string("pixels ") + (header.pixels_packed != 0 ? "packed" : "raw");
  // mask_packed is read only when has_mask is nonzero.
  return text + (header.has_mask == 0 ? ", no mask" : header.mask_packed != 0 ? ", mask packed" : ", mask raw");
}

FileOutcome failed() { return {FileResult::failed, 0, ""}; }

class ConvertWork : public BatchWork {
 public:
  explicit ConvertWork(const ConvertOptions& options) : options_(options) {}

  bool takes(const std::string& name, const FolderListing&) const override { return has_suffix(name, ART_SUFFIX); }

  void plan(BatchJob& job, const std::string& output_folder) const override {
    // With no output folder the single output is the input path itself, so the file is rewritten
    // where it is; otherwise it keeps its relative path under the output folder.
    job.outputs = {output_folder.empty() ? job.input : joined(output_folder, job.relative)};
  }

  bool converts_in_place() const override { return true; }

  FileOutcome convert(const BatchJob& job, ArtkitWorkspace& workspace, BatchSink& sink) const override {
    FileStart file;
    // Taken before the read because read_art_file fills this same buffer, and decoding then uses
    // only the file.held bytes of it.
    const std::uint8_t* const input = workspace.art_input->bytes;
    if (!read_art_file(job.input, *workspace.art_input, job.input_size, file, sink.special_files(), job.place())) {
      // A refused file is reported as not regular, ELOOP while opening through a folder handle as
      // a link that appeared, and any other failure as missing.
      sink.report(job.input, file.refused                                    ? NOT_REGULAR_FILE_MESSAGE
                             : job.place() != nullptr && file.error == ELOOP ? BECAME_LINK_MESSAGE
                                                                             : FILE_MISSING_MESSAGE);
      return failed();
    }
    artfile_info info{};
    info.struct_size = sizeof info;
    const artfile_status decoded = artfile_decode(input, file.held, workspace.picture.get(), &info);
    if (decoded != ARTFILE_OK) {
      sink.report(job.input, status_message(decoded));
      return failed();
    }
    std::size_t size = 0;
    std::uint8_t* const output = workspace.art_output();
    // The encoded length is written to size and is bounded by ARTFILE_MAX_FILE_BYTES, the same
    // room the workspace's output has.
    const artfile_encode_options storage = both_planes(options_.storage);
    const artfile_status encoded =
        artfile_encode(workspace.picture.get(), &storage, output, ARTFILE_MAX_FILE_BYTES, &size);
    if (encoded != ARTFILE_OK) {
      sink.report(job.input, status_message(encoded));
      return failed();
    }
    const std::string changes = changes_of(info, file);
    // A conversion that changes more than storage is held back only when rewriting in place
    // without --lossy; with an output folder, in_place is false and the file is always written.
    const bool leave = !changes.empty() && job.in_place && !options_.lossy;
    if (sink.options().dry_run) {
      sink.write(job.outputs.front(), output, size);
      // The reported storage is read back from the encoded bytes rather than from the options, and
      // the detail travels in the outcome instead of through report.
      std::string detail = ", " + storage_of(output, size) + (changes.empty() ? "" : "; " + changes);
      return {leave ? FileResult::left : FileResult::converted, file.size,
              leave ? detail + "; left as it is without --lossy" : detail};
    }
    if (leave) {
      sink.report(job.input, "left as it is, as " + changes + "; --lossy converts it");
      return {FileResult::left, file.size, ""};
    }
    // A failed write returns failed() with no size counted.
    if (!sink.write(job.outputs.front(), output, size)) return failed();
    // Under --lossy, or into an output folder, the lossy changes are still reported after a
    // successful write.
    if (!changes.empty()) sink.report(job.input, "converted, but " + changes);
    return {FileResult::converted, file.size, ""};
  }

 private:
  // Held by reference, so the ConvertOptions passed in must outlive this object.
  const ConvertOptions& options_;
};

}  // namespace

int run_convert(const BatchOptions& batch, const ConvertOptions& options, UsageError usage_error) {
  return run_batch(batch, ConvertWork(options), usage_error);
}
