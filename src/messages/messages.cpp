/*
 * Maps library statuses to pixconv's own wording, falling back to the library's text.
 */
#include "messages/messages.hpp"

const char* status_message(artfile_status status) {
  switch (status) {
    case ARTFILE_NOT_ART: return "Invalid .ART file";
    case ARTFILE_BAD_SIZE: return "Invalid file size";
    case ARTFILE_NO_MEMORY: return OUT_OF_MEMORY_MESSAGE;
    default: return artfile_status_text(status);
  }
}
