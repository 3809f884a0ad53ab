// The .ART file layout and its constants: the format library describes it once.
#pragma once

#include "artfile/art_format.hpp"
