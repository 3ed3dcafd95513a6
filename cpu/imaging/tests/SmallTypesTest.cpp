/*
 * Checks the small value types by turning them into text and back: boost archives for vectors,
 * rectangles and pixels, stream operators for vectors and boxes. The archive checks share one
 * helper, which writes and reads through the same string stream. The last test covers normalising
 * a vector and a box before it holds anything.
 */
#include "imaging/zkBox.h"
#include "imaging/zkPixel.h"
#include "imaging/zkVector.h"

#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace Zelkor {
// Stands in the pixel's own namespace because boost finds it there by argument-dependent lookup.
template <class Archive> void serialize(Archive& archive, ZkPixRGBF& pixel, unsigned)
{
    archive& pixel.c[0] & pixel.c[1] & pixel.c[2];
}
} // namespace Zelkor

namespace {

template <class T> T roundTrip(const T& value)
{
    std::stringstream text;
    {
        // The inner scope ends the output archive before reading starts, as its text is complete
        // only once it is destroyed.
        boost::archive::text_oarchive out(text);
        out << value;
    }
    T back{};
    boost::archive::text_iarchive in(text);
    in >> back;
    return back;
}

} // namespace

TEST(SmallTypes, ArchiveRoundTrips)
{
    const GvVec2 v2(1.5f, -2.25f);
    EXPECT_EQ(roundTrip(v2), v2);
    const GvVec4 v4(1, 2.5f, -3, 1);
    EXPECT_EQ(roundTrip(v4), v4);
    const ZkRectI rect{-3, 4, 1919, 1079};
    EXPECT_EQ(roundTrip(rect), rect);
    const Zelkor::ZkPixRGBF rgb{{0.25f, 0.5f, 1.0f}};
    EXPECT_EQ(roundTrip(rgb), rgb);
}

TEST(SmallTypes, TextForms)
{
    std::ostringstream out;
    out << GvVec2(1.5f, 2) << '|' << GvVec3(1, 2, 3) << '|' << GvVec4(1, 2, 3, 4);
    EXPECT_EQ(out.str(), "1.5 2|1 2 3|1 2 3 4");

    const GvBox3 box{-1, 4, -2, 5, 0.5f, 6};
    std::ostringstream boxText;
    boxText << box;
    // The initialiser goes axis by axis (-1 to 4, -2 to 5, 0.5 to 6), while the text gives the
    // three minima, two spaces, then the three maxima.
    EXPECT_EQ(boxText.str(), "-1 -2 0.5  4 5 6");
    std::istringstream in(boxText.str());
    GvBox3 back;
    in >> back;
    EXPECT_EQ(back, box);

    const GvBox2 box2{0, 1, 2, 3};
    std::ostringstream box2Text;
    box2Text << box2;
    EXPECT_EQ(box2Text.str(), "0 2 1 3");
    std::istringstream in2(box2Text.str());
    GvBox2 back2;
    in2 >> back2;
    EXPECT_EQ(back2, box2);
}

TEST(SmallTypes, NormaliseAndEmptyBoxes)
{
    GvVec2 v(3, 4);
    EXPECT_FLOAT_EQ(v.Normalise(), 5.0f);
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_FLOAT_EQ(v.y, 0.8f);
    GvVec2 zero;
    EXPECT_EQ(zero.Normalise(), 0.0f);
    EXPECT_EQ(zero, GvVec2(0, 0));
    const GvBox2 init;
    // A default box is inverted, which marks it as empty.
    EXPECT_GT(init.xmin, init.xmax);
}
