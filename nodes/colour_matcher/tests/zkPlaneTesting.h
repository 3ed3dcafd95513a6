#pragma once

// Comparing rendered host planes in the node tests.

#include "Qv/Image/ImagePlane.h"

#include <gtest/gtest.h>

namespace ColourTesting {

// Every sample of actual within tolerance of expected (the same box and channels), failing at the first that is
// not with its channel and pixel.
inline void ExpectPlanesNear(Qv::Image::ImagePlane const& actual, Qv::Image::ImagePlane const& expected,
                             float tolerance)
{
    Qv::Image::Box const& b = expected.bounds();
    ASSERT_EQ(actual.bounds(), b);
    ASSERT_EQ(actual.nComps(), expected.nComps());
    for (int c = 0; c < expected.nComps(); ++c)
        for (int y = b.y(); y < b.t(); ++y)
            for (int x = b.x(); x < b.r(); ++x)
                ASSERT_NEAR(actual.at(x, y, c), expected.at(x, y, c), tolerance) << c << ": " << x << ", " << y;
}

} // namespace ColourTesting
