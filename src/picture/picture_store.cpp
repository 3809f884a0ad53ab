#include "picture/picture_store.hpp"

#include <cstdlib>

PictureStore picture{};

bool obtain_picture_planes() {
  if (picture.pixels == nullptr) picture.pixels = static_cast<std::uint8_t*>(std::malloc(PLANE_BYTES));
  if (picture.mask == nullptr) picture.mask = static_cast<std::uint8_t*>(std::malloc(PLANE_BYTES));
  return picture.pixels != nullptr && picture.mask != nullptr;
}
