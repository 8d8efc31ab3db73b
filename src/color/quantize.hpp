// Colour reduction in 15-bit space, stage by stage:
//
//   histogram.hpp      a picture's opaque pixels counted per bin, with their mean colours
//   choose_colors.hpp  at most N Color15 entries for a histogram (Wu's split, then refinement)
//   matcher.hpp        the nearest entry to a colour, by the error as shown
//   map_pixels.hpp     rows of pixels to indices, with or without dithering
//
// Every error here is the squared distance, in 8-bit RGB, between an original pixel and the
// colour the hardware shows for its entry (ShownSquared in distance.hpp). Nothing depends on
// time, addresses or threads: the same input gives the same output.
#pragma once

#include "color/choose_colors.hpp"
#include "color/histogram.hpp"
#include "color/map_pixels.hpp"
#include "color/matcher.hpp"
