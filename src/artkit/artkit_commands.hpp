// What artkit does: describe, check, compare, and convert to and from PNG. Each returns the exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "artfile.h"
#include "artkit/artkit_files.hpp"
#include "conversions/frompng_conversion.hpp"
#include "conversions/quantize_conversion.hpp"

inline constexpr int ARTKIT_DONE = 0;
inline constexpr int ARTKIT_FAILED = 1;     // some file could not be read, converted or written, or check found one
inline constexpr int ARTKIT_BAD_USAGE = 2;  // the command line makes no sense
inline constexpr int ARTKIT_DIFFERENT = 1;  // diff: the pictures differ
inline constexpr int ARTKIT_TROUBLE = 2;    // diff: a file cannot be read

// The memory that work on one file at a time takes, reused from file to file. A command owns
// one; each thread of a many-files command has its own, so that no two threads share a buffer.
class ArtkitWorkspace {
 public:
  ArtkitWorkspace();  // throws std::bad_alloc
  using PicturePointer = std::unique_ptr<artfile_picture, void (*)(artfile_picture*)>;
  std::unique_ptr<ArtFileBuffer> art_input;
  PicturePointer picture;
  PngFile png;                          // a PNG read
  PngFile mask_png;                     // a mask PNG read
  std::vector<std::uint8_t> rgba;       // topng --rgba's samples
  std::vector<std::uint8_t> thumbnail;  // topng --size's samples
  // Made at their first use, so that a thread holds only what its command needs.
  std::uint8_t* art_output();            // room for ARTFILE_MAX_FILE_BYTES: the .ART file written
  artfile_picture* reference_picture();  // frompng --palette's REF, when a .ART file
  // frompng's conversion: room for its samples, and the picture and art_output above.
  FrompngWorkspace frompng();

 private:
  std::unique_ptr<std::uint8_t[]> art_output_;
  PicturePointer reference_picture_;
  std::unique_ptr<std::uint8_t[]> frompng_samples_;
};

// Where one file's messages and outputs go. The single-file commands print and write at once; a
// many-files command shares standard error between threads and, for a dry run, writes nothing.
class FileSink {
 public:
  virtual ~FileSink() = default;
  // A problem with the named file, or what its conversion changed.
  virtual void report(const std::string& name, const std::string& text) = 0;
  // Something worth knowing that is not a problem (the single-file commands print it too).
  virtual void note(const std::string& name, const std::string& text) { report(name, text); }
  // Makes the bytes the named output's contents; reports a failure itself. True when written.
  virtual bool write(const std::string& name, const std::uint8_t* bytes, std::size_t size) = 0;
  // What reads do with a file that is not a regular file.
  virtual SpecialFiles special_files() const { return SpecialFiles::taken; }
  // Where the named input is held open (a walked file in its folder's handle); null: by its path.
  virtual const FileInFolder* place_of(const std::string& name) const {
    (void)name;
    return nullptr;
  }
};

// Prints each message as "artkit: NAME: TEXT" and writes outputs at once ("-": standard output).
class DirectSink : public FileSink {
 public:
  void report(const std::string& name, const std::string& text) override;
  bool write(const std::string& name, const std::uint8_t* bytes, std::size_t size) override;
};

// Loads the named .ART file into `picture` as pixconv's reader does and describes it, with the
// whole file's size (ART_FILE_SIZE_UNKNOWN for a device or pipe not read to its end); false after
// the reader's message.
bool load_art_file(const char* name, ArtFileBuffer& buffer, artfile_picture* picture, artfile_info& info,
                   std::uint64_t& file_size, FileSink& sink);

int run_info(const std::vector<const char*>& names);
int run_check(const std::vector<const char*>& names);

struct TopngOptions {
  const char* mask_name = nullptr;  // also the mask plane, as an 8-bit greyscale PNG
  bool rgba = false;                // one RGBA PNG instead of the indexed one
  std::int32_t size = 0;            // > 0: the RGBA PNG fitted within size x size (a thumbnail)
};
// topng for one file; true when it was converted and every output written. `bytes_read` gets the
// input's size.
bool topng_file(const char* art_name, const char* png_name, const TopngOptions& options, ArtkitWorkspace& workspace,
                FileSink& sink, std::uint64_t& bytes_read);
int run_topng(const char* art_name, const char* png_name, const TopngOptions& options);

struct FrompngOptions {
  const char* mask_name = nullptr;                 // the mask from this 8-bit greyscale PNG
  const char* palette_name = nullptr;              // colours mapped to this .ART file's or indexed PNG's palette
  bool nearest = false;                            // colours in no entry take the nearest one
  bool alpha_mask = false;                         // the mask from the PNG's transparency
  std::uint32_t storage = ARTFILE_STORE_SMALLEST;  // both planes: ARTFILE_STORE_...
  // --quantize: a palette made for the picture instead of the above (but storage).
  bool quantize = false;
  QuantizeRequest request;
  const char* fixed_name = nullptr;  // --fixed REF: its entries first to last kept at their indexes
  int fixed_first = 0;
  int fixed_last = -1;  // -1: to REF's last entry
};
// frompng for one file; true when it was converted and written. `bytes_read` gets the PNG's size.
bool frompng_file(const char* png_name, const char* art_name, const FrompngOptions& options, ArtkitWorkspace& workspace,
                  FileSink& sink, std::uint64_t& bytes_read);
int run_frompng(const char* png_name, const char* art_name, const FrompngOptions& options);
// --fixed's entries of REF, into the request's fixed entries; false after a message.
bool take_fixed_entries(const FrompngOptions& options, ArtkitWorkspace& workspace, QuantizeRequest& request,
                        FileSink& sink);

// Status 0 when the two files hold the same picture, 1 when not (what differs on standard
// output), 2 when one cannot be read.
int run_diff(const char* first_name, const char* second_name);
