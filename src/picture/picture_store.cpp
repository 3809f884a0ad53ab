#include "picture/picture_store.hpp"

#include <cstdlib>
#include <cstring>

PictureStore picture{};

bool obtain_picture_planes() {
  if (picture.pixels == nullptr) picture.pixels = static_cast<std::uint8_t*>(std::malloc(PLANE_BYTES));
  if (picture.mask == nullptr) picture.mask = static_cast<std::uint8_t*>(std::malloc(PLANE_BYTES));
  return picture.pixels != nullptr && picture.mask != nullptr;
}

artfile_picture store_picture_view() {
  artfile_picture view{};
  view.width = picture.width;
  view.height = picture.height;
  std::memcpy(view.palette, picture.palette, sizeof view.palette);
  view.pixels = picture.pixels;
  view.mask = picture.mask;
  return view;
}
