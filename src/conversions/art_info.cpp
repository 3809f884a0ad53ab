/*
 * Turns the library's artfile_info into text for artkit info. art_file_end_text names where the
 * file stops short, or gives an empty string when it does not. art_info_text builds the multi-line
 * report and uses that same end text twice: for the ends_early line and to decide how trailing
 * bytes are counted.
 */
#include "conversions/art_info.hpp"

#include <cstdio>

std::string art_file_end_text(const artfile_info& info) {
  switch (info.end) {
    case ARTFILE_ENDS_AFTER_LAST_ROW: return "";
    case ARTFILE_ENDS_IN_HEADER: return "in the header";
    case ARTFILE_ENDS_IN_PALETTE: return "in the palette";
    case ARTFILE_ENDS_IN_PIXEL_ROWS: return "in pixel row " + std::to_string(info.end_row);
    case ARTFILE_ENDS_IN_MASK_ROWS: return "in mask row " + std::to_string(info.end_row);
  }
  return "";
}

std::string art_info_text(const artfile_info& info, std::uint64_t file_size) {
  const std::string end = art_file_end_text(info);
  const bool size_known = file_size != ART_FILE_SIZE_UNKNOWN;
  // Trailing bytes are file_size minus used_bytes only when the file does not end early. A file
  // that ends early reports 0, even when its size is unknown; "unknown" appears only for an
  // unknown size with no early end. For example, 1000 bytes with 960 used gives 40.
  const std::string trailing =
      size_known || !end.empty() ? std::to_string(end.empty() ? file_size - info.used_bytes : 0) : "unknown";
  char text[512];
  std::snprintf(text, sizeof text,
                "file_size: %s\nwidth: %d\nheight: %d\nmask_plane: %s\npixel_rows: %s\nmask_rows: %s\n"
                "pixel_plane_bytes: %zu\nmask_plane_bytes: %zu\nends_early: %s\ntrailing_bytes: %s\n"
                "palette_bytes_not_multiple_of_4: %u\n",
                size_known ? std::to_string(file_size).c_str() : "unknown", info.width, info.height,
                info.has_mask ? "yes" : "no", info.pixels_packed ? "packed" : "raw",
                !info.has_mask     ? "none"
                : info.mask_packed ? "packed"
                                   : "raw",
                static_cast<std::size_t>(info.pixel_plane_bytes), static_cast<std::size_t>(info.mask_plane_bytes),
                end.empty() ? "no" : end.c_str(), trailing.c_str(), info.palette_bytes_off_grid);
  return text;
}
