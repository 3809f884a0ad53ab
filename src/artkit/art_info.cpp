/*
 * Turns the library's record of where a .ART file stops into words for messages: a row number for
 * the two row cases, an empty string when the file is whole.
 */
#include "artkit/art_info.hpp"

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
