/*
 * Runs artkit's commands over .ART files and PNGs. info and check load each named file through
 * look_at_each, and topng decodes one .ART file into an indexed, RGBA, thumbnail or mask PNG.
 * frompng either maps a PNG's colours to a stored palette or quantizes it. All work on one file
 * uses an ArtkitWorkspace, whose buffers are reused from file to file and whose output, reference
 * picture and frompng samples are allocated only on first use. Messages and outputs go through a
 * FileSink, so the per-file functions serve DirectSink and any other sink alike; the run_
 * functions wrap one call with a fresh workspace and DirectSink.
 */
#include "artkit/artkit_commands.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "conversions/art_info.hpp"
#include "conversions/picture_png.hpp"
#include "conversions/png_io.hpp"
#include "conversions/thumbnail.h"
#include "messages/messages.hpp"
#include "messages/printable_name.hpp"

namespace {

// Without --alpha-mask, frompng says that the PNG's transparency is dropped.
constexpr const char* ALPHA_IGNORED_TEXT = "its transparency is ignored: --alpha-mask makes the mask from it";

// Allocates the largest picture, owned with artfile_picture_free as its deleter. A null result is
// turned into std::bad_alloc, so a workspace never holds a null main or reference picture.
ArtkitWorkspace::PicturePointer new_picture() {
  ArtkitWorkspace::PicturePointer picture(new_largest_picture(), artfile_picture_free);
  if (picture == nullptr) throw std::bad_alloc();
  return picture;
}

// Loads into the workspace's single input buffer and main picture, so each file loaded replaces
// the one before.
bool load_art_file(const char* name, ArtkitWorkspace& workspace, artfile_info& info, std::uint64_t& file_size,
                   FileSink& sink) {
  return load_art_file(name, *workspace.art_input, workspace.picture.get(), info, file_size, sink);
}

// Encodes and writes one PNG; false after a message.
bool save_png(const char* name, const PngImage& image, FileSink& sink) {
  PngBytes png{};
  const std::string problem = encode_picture_png(image, png);
  if (!problem.empty()) {
    sink.report(name, problem);
    return false;
  }
  // The encoded bytes are freed whether or not the write succeeded; the write's result is what the
  // caller gets.
  const bool written = sink.write(name, png.bytes, png.size);
  free_png_bytes(png);
  return written;
}

// Reads the named PNG file, no more of it than decode_png takes; false after a message.
bool read_png_file(const char* name, PngFile& png, FileSink& sink) {
  std::string reason;
  // The read follows the sink's rule for special files and its place for the name; only a failure
  // is reported, with the reader's reason appended.
  if (read_png_file(name, png, reason, sink.special_files(), sink.place_of(name))) return true;
  sink.report(name, "cannot read the file: " + reason);
  return false;
}

// Picks which file a frompng failure is reported against: a mask fault names the mask PNG, an
// output fault the .ART file, and any other fault the input PNG.
const char* name_at_fault(const FrompngOutcome& outcome, const char* png_name, const char* art_name,
                          const char* mask_name) {
  switch (outcome.fault) {
    case FROMPNG_MASK_FAULT: return mask_name;
    case FROMPNG_OUTPUT_FAULT: return art_name;
    default: return png_name;
  }
}

// Loads --palette's REF, a .ART file or an indexed PNG, into `reference`; a .ART file's picture
// goes to the workspace's reference picture. False after a message.
bool load_reference(const char* name, ArtkitWorkspace& workspace, artfile_reference& reference, FileSink& sink) {
  FileStart file;
  // Reads REF into the workspace's .ART input buffer, replacing whatever was loaded there. Callers
  // do this only after their own inputs are read into separate buffers.
  if (!read_art_file(name, *workspace.art_input, 0, file, sink.special_files())) {
    sink.report(name, file.refused ? NOT_REGULAR_FILE_MESSAGE : FILE_MISSING_MESSAGE);
    return false;
  }
  const std::uint8_t* const bytes = workspace.art_input->bytes;
  constexpr std::uint8_t PNG_FIRST_BYTE = 0x89;
  std::string problem;
  // The first byte decides the format. An empty file, or one not starting with 0x89, is taken as
  // .ART; anything else is read again in full as a PNG.
  if (file.held == 0 || bytes[0] != PNG_FIRST_BYTE) {
    problem = palette_of_art(bytes, file.held, *workspace.reference_picture(), reference);
  } else {
    PngFile png;
    if (!read_png_file(name, png, sink)) return false;
    problem = palette_of_png(png.bytes.get(), png.size, reference);
  }
  if (!problem.empty()) sink.report(name, problem);
  return problem.empty();
}

}  // namespace

// The buffers are left uninitialised: memory is taken as pages are written.
ArtkitWorkspace::ArtkitWorkspace()
    : art_input(new ArtFileBuffer), picture(new_picture()), reference_picture_(nullptr, artfile_picture_free) {}

// Allocated once, on the first call; later calls return the same buffer of ARTFILE_MAX_FILE_BYTES.
std::uint8_t* ArtkitWorkspace::art_output() {
  if (art_output_ == nullptr) art_output_.reset(new std::uint8_t[ARTFILE_MAX_FILE_BYTES]);
  return art_output_.get();
}

artfile_picture* ArtkitWorkspace::reference_picture() {
  // Also made on first use only, so commands that never load a .ART reference never allocate a
  // second picture.
  if (reference_picture_ == nullptr) reference_picture_ = new_picture();
  return reference_picture_.get();
}

// Bundles the lazily made sample buffer with the main picture and the output buffer. A frompng
// conversion therefore works in the same picture that load_art_file fills.
FrompngWorkspace ArtkitWorkspace::frompng() {
  if (frompng_samples_ == nullptr) frompng_samples_.reset(new std::uint8_t[FROMPNG_SAMPLE_BYTES]);
  return {frompng_samples_.get(), picture.get(), art_output()};
}

bool load_art_file(const char* name, ArtFileBuffer& buffer, artfile_picture* picture, artfile_info& info,
                   std::uint64_t& file_size, FileSink& sink) {
  FileStart file;
  const FileInFolder* const place = sink.place_of(name);
  // Chooses the message: none when the read succeeded, "not a regular file" when it was refused,
  // "became a link" for ELOOP only when read through a folder place, and "missing" otherwise.
  const char* message = read_art_file(name, buffer, 0, file, sink.special_files(), place) ? nullptr
                        : file.refused                                                    ? NOT_REGULAR_FILE_MESSAGE
                        : place != nullptr && file.error == ELOOP                         ? BECAME_LINK_MESSAGE
                                                                                          : FILE_MISSING_MESSAGE;
  if (message == nullptr) {
    info.struct_size = sizeof info;
    const artfile_status status = artfile_decode(buffer.bytes, file.held, picture, &info);
    // A decode failure becomes a message too, so read and decode failures share the single report
    // below.
    if (status != ARTFILE_OK) message = status_message(status);
  }
  if (message != nullptr) {
    sink.report(name, message);
    return false;
  }
  // A device or pipe that ended before the room is whole: its size is what was read.
  file_size = file.size_known ? file.size : file.held < sizeof buffer.bytes ? file.held : ART_FILE_SIZE_UNKNOWN;
  return true;
}

void DirectSink::report(const std::string& name, const std::string& text) {
  std::fprintf(stderr, "artkit: %s: %s\n", printable_name(name).c_str(), text.c_str());
}

bool DirectSink::write(const std::string& name, const std::uint8_t* bytes, std::size_t size) {
  // A failed write is reported here, so callers of write must not report it again.
  if (write_output(name.c_str(), bytes, size)) return true;
  report(name, "cannot write the file");
  return false;
}

namespace {

// Loads each named file in turn and hands it to `look`, which says whether the file passes; the
// status of the whole run.
template <typename Look>
int look_at_each(const std::vector<const char*>& names, Look look) {
  // One workspace and sink serve every name. A failure marks the status but does not stop the
  // remaining files.
  ArtkitWorkspace workspace;
  DirectSink sink;
  int status = ARTKIT_DONE;
  for (const char* name : names) {
    artfile_info info{};
    std::uint64_t file_size = 0;
    // Short-circuit: `look` runs only on files that loaded, and a load failure has already been
    // reported.
    if (!load_art_file(name, workspace, info, file_size, sink) || !look(name, info, file_size, sink)) {
      status = ARTKIT_FAILED;
    }
  }
  return status;
}

}  // namespace

int run_info(const std::vector<const char*>& names) {
  bool first = true;
  // `first` is captured by reference, so each file's block after the first is preceded by a blank
  // line.
  return look_at_each(names, [&first](const char* name, const artfile_info& info, std::uint64_t file_size, FileSink&) {
    std::printf("%sfile: %s\n%s", first ? "" : "\n", printable_name(name).c_str(),
                art_info_text(info, file_size).c_str());
    first = false;
    return true;
  });
}

int run_check(const std::vector<const char*>& names) {
  return look_at_each(names, [](const char* name, const artfile_info& info, std::uint64_t, FileSink& sink) {
    // A file passes only when it ends after its last row; otherwise the report says where it ends.
    if (info.end == ARTFILE_ENDS_AFTER_LAST_ROW) return true;
    sink.report(name, "ends early " + art_file_end_text(info));
    return false;
  });
}

namespace {

// topng --size: the picture's colours, in workspace.rgba, fitted within size x size.
PngImage fitted_image(const artfile_picture& picture, std::int32_t size, ArtkitWorkspace& workspace) {
  std::int32_t width = 0;
  std::int32_t height = 0;
  pixconv_thumbnail_size(picture.width, picture.height, size, &width, &height);
  const std::size_t stride = 4 * static_cast<std::size_t>(width);
  // The thumbnail buffer holds width x height pixels at 4 bytes each, resized to the fitted
  // dimensions.
  workspace.thumbnail.resize(stride * static_cast<std::size_t>(height));
  // Scales from workspace.rgba, which the caller must already have filled at the picture's full
  // size.
  if (pixconv_scale_rgba(workspace.rgba.data(), picture.width, picture.height, workspace.thumbnail.data(), width,
                         height, stride, 4) == 0) {
    throw std::bad_alloc();  // the only failure left: the arguments are in range
  }
  // The image keeps the picture's other properties but takes the fitted width and height.
  PngImage image = png_image_of_picture(picture, IMAGE_RGBA, workspace.thumbnail.data());
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  return image;
}

}  // namespace

bool topng_file(const char* art_name, const char* png_name, const TopngOptions& options, ArtkitWorkspace& workspace,
                FileSink& sink, std::uint64_t& bytes_read) {
  artfile_info info{};
  if (!load_art_file(art_name, workspace, info, bytes_read, sink)) return false;
  const artfile_picture& picture = *workspace.picture;
  // Pictures that cannot be made into a PNG are refused before anything is written.
  const std::string pixels_problem = png_pixels_problem(picture);
  if (!pixels_problem.empty()) {
    sink.report(art_name, pixels_problem);
    return false;
  }
  // An early end is only reported; the conversion still goes on.
  if (info.end != ARTFILE_ENDS_AFTER_LAST_ROW) {
    sink.report(art_name, "ends early " + art_file_end_text(info) + "; converted as pixconv reads it");
  }
  if (options.rgba || options.size > 0) {
    // The bytes the picture came from, decoded again straight to colours: a file that ends early
    // is taken whole, one that does not up to its last row.
    const std::size_t stride = 4 * static_cast<std::size_t>(picture.width);
    // A 320-pixel-wide picture gives a stride of 1280 bytes, and with 200 rows a buffer of 256000
    // bytes.
    workspace.rgba.resize(stride * static_cast<std::size_t>(picture.height));
    artfile_decode_pixels(workspace.art_input->bytes, static_cast<std::size_t>(info.used_bytes), ARTFILE_RGBA8,
                          workspace.rgba.data(), stride, workspace.rgba.size());
    PngImage image = png_image_of_picture(picture, IMAGE_RGBA, workspace.rgba.data());
    // On the RGBA path, the thumbnail replaces the full-size image; a single PNG is written and
    // any mask name is not used.
    if (options.size > 0) image = fitted_image(picture, options.size, workspace);
    return save_png(png_name, image, sink);
  }
  // The indexed PNG is written before the mask, and a failure here means the mask is not
  // attempted.
  if (!save_png(png_name, png_image_of_picture(picture, IMAGE_INDEXED, picture.pixels), sink)) return false;
  if (options.mask_name == nullptr) return true;
  // A missing mask plane is a note, not a failure: the command still succeeds.
  if (!info.has_mask) {
    sink.note(art_name, "has no mask plane; " + printable_name(options.mask_name) + " is not written");
    return true;
  }
  return save_png(options.mask_name, png_image_of_picture(picture, IMAGE_GREY, picture.mask), sink);
}

int run_topng(const char* art_name, const char* png_name, const TopngOptions& options) {
  ArtkitWorkspace workspace;
  DirectSink sink;
  std::uint64_t bytes_read = 0;
  return topng_file(art_name, png_name, options, workspace, sink, bytes_read) ? ARTKIT_DONE : ARTKIT_FAILED;
}

// --fixed's entries of REF, into the request's fixed entries; false after a message.
bool take_fixed_entries(const FrompngOptions& options, ArtkitWorkspace& workspace, QuantizeRequest& request,
                        FileSink& sink) {
  artfile_reference reference{};
  if (!load_reference(options.fixed_name, workspace, reference, sink)) return false;
  const int entries = static_cast<int>(reference.entries);
  // A fixed_last of -1 means REF's last entry. With 16 entries, first 2 and last -1, entries 2 to
  // 15 are kept, 14 in all, and this must not exceed --colors.
  const int last = options.fixed_last < 0 ? entries - 1 : options.fixed_last;
  if (last >= entries) {
    sink.report(options.fixed_name,
                "has " + std::to_string(entries) + " palette entries; --fixed asks for entry " + std::to_string(last));
    return false;
  }
  const int kept = last - options.fixed_first + 1;
  if (kept > request.options.entries) {
    sink.report(options.fixed_name, "--fixed keeps " + std::to_string(kept) + " entries, more than --colors " +
                                        std::to_string(request.options.entries));
    return false;
  }
  // Each kept entry is marked fixed and its three colour values are copied to the same index in
  // the request.
  for (int i = options.fixed_first; i <= last; ++i) {
    const auto e = static_cast<std::size_t>(i);
    request.options.fixed[e] = true;
    for (std::size_t c = 0; c < 3; ++c) request.options.fixed_palette[e][c] = reference.palette[e][c];
  }
  return true;
}

namespace {

// frompng --quantize for one file; true when it was converted and written.
bool quantize_file(const char* png_name, const char* art_name, const FrompngOptions& options,
                   ArtkitWorkspace& workspace, FileSink& sink, std::uint64_t& bytes_read) {
  PngFile png;
  // The byte limit is set before reading, so the read stops at QUANTIZE_FILE_BYTES_LIMIT.
  png.limit = QUANTIZE_FILE_BYTES_LIMIT;
  if (!read_png_file(png_name, png, sink)) return false;
  bytes_read = png.size;
  // The request is copied, so options stay unchanged from file to file; storage always comes from
  // the options.
  QuantizeRequest request = options.request;
  request.storage = options.storage;
  // REF is loaded again for each file, after the PNG is read.
  if (options.fixed_name != nullptr && !take_fixed_entries(options, workspace, request, sink)) return false;
  const QuantizeOutcome outcome = convert_png_quantized(png.bytes.get(), png.size, request);
  if (!outcome.message.empty()) {
    sink.report(png_name, outcome.message);
    return false;
  }
  if (!outcome.note.empty()) sink.note(png_name, outcome.note);
  return sink.write(art_name, outcome.art.data(), outcome.art.size());
}

}  // namespace

bool frompng_file(const char* png_name, const char* art_name, const FrompngOptions& options, ArtkitWorkspace& workspace,
                  FileSink& sink, std::uint64_t& bytes_read) {
  if (options.quantize) return quantize_file(png_name, art_name, options, workspace, sink, bytes_read);
  const char* mask_name = options.mask_name;
  const PngFile& png = workspace.png;
  // The mask PNG is read only when a mask is named and the main PNG was read.
  if (!read_png_file(png_name, workspace.png, sink) ||
      (mask_name != nullptr && !read_png_file(mask_name, workspace.mask_png, sink))) {
    return false;
  }
  bytes_read = png.size;
  FrompngMapping mapping;
  mapping.palette_name = options.palette_name;
  mapping.nearest = options.nearest;
  mapping.alpha_mask = options.alpha_mask;
  // The reference lives on this stack frame, and mapping points to it only for the conversion call
  // below.
  artfile_reference reference{};
  if (options.palette_name != nullptr) {
    if (!load_reference(options.palette_name, workspace, reference, sink)) return false;
    mapping.reference = &reference;
  }
  const PngFile* const mask = mask_name != nullptr ? &workspace.mask_png : nullptr;
  const FrompngOutcome outcome =
      convert_png_to_art(png.bytes.get(), png.size, mask != nullptr ? mask->bytes.get() : nullptr,
                         mask != nullptr ? mask->size : 0, options.storage, mapping, workspace.frompng());
  if (outcome.fault != FROMPNG_NO_FAULT) {
    sink.report(name_at_fault(outcome, png_name, art_name, mask_name), outcome.message);
    return false;
  }
  // Notes and the ignored-transparency text go through report, which for DirectSink prints them
  // like problems.
  if (!outcome.note.empty()) sink.report(png_name, outcome.note);
  if (outcome.alpha_ignored) sink.report(png_name, ALPHA_IGNORED_TEXT);
  return sink.write(art_name, outcome.art_bytes, outcome.art_size);
}

int run_frompng(const char* png_name, const char* art_name, const FrompngOptions& options) {
  ArtkitWorkspace workspace;
  DirectSink sink;
  std::uint64_t bytes_read = 0;
  return frompng_file(png_name, art_name, options, workspace, sink, bytes_read) ? ARTKIT_DONE : ARTKIT_FAILED;
}
