/*
 * Holds the program's single picture in a global and lends it to the library as an artfile_picture
 * view that shares its planes.
 */
#include "picture/picture_store.hpp"

#include <cstdlib>
#include <cstring>

PictureStore picture{};

bool obtain_picture_planes() {
  // Each plane is allocated only while it is null, so repeated calls keep the same memory and
  // retry only a plane that failed.
  if (picture.pixels == nullptr) picture.pixels = static_cast<std::uint8_t*>(std::malloc(PLANE_BYTES));
  if (picture.mask == nullptr) picture.mask = static_cast<std::uint8_t*>(std::malloc(PLANE_BYTES));
  return picture.pixels != nullptr && picture.mask != nullptr;
}

artfile_picture store_picture_view() {
  artfile_picture view{};
  view.struct_size = sizeof view;
  view.width = picture.width;
  view.height = picture.height;
  view.plane_capacity = PLANE_BYTES;
  // A load leaves zeros past the picture in a mask plane it read, ones where there was none.
  const std::size_t area = picture.width > 0 && picture.height > 0
                               ? static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height)
                               : 0;
  // If the picture fills the plane, nothing is searched and has_mask_plane stays false.
  if (area <= PLANE_BYTES) view.has_mask_plane = std::memchr(picture.mask + area, 0, PLANE_BYTES - area) != nullptr;
  std::memcpy(view.palette, picture.palette, sizeof view.palette);
  view.pixels = picture.pixels;
  view.mask = picture.mask;
  return view;
}
