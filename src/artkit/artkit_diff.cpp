// artkit diff: whether two .ART files hold the same picture as the reader holds it, and what differs.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "artfile.h"
#include "artkit/artkit_commands.hpp"
#include "artkit/artkit_files.hpp"
#include "conversions/picture_png.hpp"
#include "messages/messages.hpp"
#include "messages/printable_name.hpp"

namespace {

// How many differences of each kind are named.
constexpr int NAMED_DIFFERENCES = 5;

// Loads the named file into `picture`; false after the reader's message.
bool load_picture(const char* name, ArtFileBuffer& buffer, artfile_picture* picture) {
  // Only the picture is kept: the file's info and size are filled and dropped.
  DirectSink sink;
  artfile_info info{};
  std::uint64_t file_size = 0;
  return load_art_file(name, buffer, picture, info, file_size, sink);
}

std::string entry_text(const std::uint8_t (&entry)[3]) {
  return "(" + std::to_string(entry[0]) + ", " + std::to_string(entry[1]) + ", " + std::to_string(entry[2]) + ")";
}

// "palette: N entries differ: i (r, g, b) and (r, g, b), ...", or "" when none does.
std::string palette_difference(const artfile_picture& first, const artfile_picture& second) {
  // Every differing entry is counted, but only the first NAMED_DIFFERENCES in index order are
  // named; with 7 differing, 5 are named and ", ..." ends the line.
  int count = 0;
  std::string named;
  for (int i = 0; i < ARTFILE_PALETTE_ENTRIES; ++i) {
    // An entry is equal only when all three of its bytes match.
    if (std::equal(first.palette[i], first.palette[i] + 3, second.palette[i])) continue;
    if (count < NAMED_DIFFERENCES) {
      named += (count == 0 ? " " : ", ") + std::to_string(i) + " " + entry_text(first.palette[i]) + " and " +
               entry_text(second.palette[i]);
    }
    ++count;
  }
  if (count == 0) return "";
  return "palette: " + std::to_string(count) + (count == 1 ? " entry differs:" : " entries differ:") + named +
         (count > NAMED_DIFFERENCES ? ", ..." : "");
}

// "NAME: N differ within x X0 to X1, y Y0 to Y1: (x, y) a and b, ...", or "" when the planes agree
// within the picture.
std::string plane_difference(const char* name, const std::uint8_t* first, const std::uint8_t* second, int width,
                             int height) {
  int count = 0;
  // The bounds start inverted so the first difference sets all four; they are read only when count
  // is above zero.
  int left = width, right = -1, top = height, bottom = -1;
  std::string named;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Row-major index computed in std::size_t so y times width is not formed in int.
      const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
      if (first[i] == second[i]) continue;
      if (count < NAMED_DIFFERENCES) {
        named += (count == 0 ? " (" : ", (") + std::to_string(x) + ", " + std::to_string(y) + ") " +
                 std::to_string(first[i]) + " and " + std::to_string(second[i]);
      }
      ++count;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (count == 0) return "";
  // Differences at (3, 2) and (7, 5) give "within x 3 to 7, y 2 to 5", the smallest box holding
  // every difference.
  return std::string(name) + ": " + std::to_string(count) + (count == 1 ? " differs" : " differ") + " within x " +
         std::to_string(left) + " to " + std::to_string(right) + ", y " + std::to_string(top) + " to " +
         std::to_string(bottom) + ":" + named + (count > NAMED_DIFFERENCES ? ", ..." : "");
}

std::vector<std::string> differences(const artfile_picture& first, const artfile_picture& second) {
  std::vector<std::string> lines;
  // The planes are indexed with the first picture's width and height, so they are compared only
  // when both pictures have the same size; otherwise only the palette is.
  const bool same_size = first.width == second.width && first.height == second.height;
  if (!same_size) {
    lines.push_back("size: " + std::to_string(first.width) + " x " + std::to_string(first.height) + " and " +
                    std::to_string(second.width) + " x " + std::to_string(second.height) +
                    "; pixels and mask not compared");
  }
  lines.push_back(palette_difference(first, second));
  if (same_size) {
    lines.push_back(plane_difference("pixels", first.pixels, second.pixels, first.width, first.height));
    lines.push_back(plane_difference("mask", first.mask, second.mask, first.width, first.height));
  }
  // Each check returns "" when it finds nothing, so removing those leaves an empty list exactly
  // when the pictures agree.
  lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
  return lines;
}

}  // namespace

int run_diff(const char* first_name, const char* second_name) {
  // Both pictures are made at the largest size so either file fits; a failed allocation is caught
  // below.
  artfile_picture* first = new_largest_picture();
  artfile_picture* second = new_largest_picture();
  int status = ARTKIT_TROUBLE;
  if (first == nullptr || second == nullptr) {
    std::fprintf(stderr, "artkit: %s\n", OUT_OF_MEMORY_MESSAGE);
  } else if (const auto buffer = std::make_unique<ArtFileBuffer>();
             load_picture(first_name, *buffer, first) && load_picture(second_name, *buffer, second)) {
    const std::vector<std::string> lines = differences(*first, *second);
    if (lines.empty()) {
      std::printf("%s and %s hold the same picture\n", printable_name(first_name).c_str(),
                  printable_name(second_name).c_str());
    } else {
      std::printf("%s and %s differ\n", printable_name(first_name).c_str(), printable_name(second_name).c_str());
      for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    }
    // ARTKIT_DONE for the same picture, ARTKIT_DIFFERENT otherwise.
    status = lines.empty() ? ARTKIT_DONE : ARTKIT_DIFFERENT;
  }
  // Both are freed on every path, including after a failed load.
  artfile_picture_free(first);
  artfile_picture_free(second);
  return status;
}
