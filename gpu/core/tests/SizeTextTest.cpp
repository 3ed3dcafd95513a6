/*
 * Checks the text for byte counts in decimal units, from zero to beyond the largest unit.
 */
#include "core/zkSizeToHumanReadableString.h"

#include <gtest/gtest.h>

TEST(SizeTextTest, DecimalUnitsPaddedToThreeCharacters)
{
    struct Case {
        unsigned long long bytes;
        char const* expected;
    };
    // Whole numbers are padded to three digits, fractions are not. Above 999 kB the unit moves up
    // early, so 999001 becomes 0.999001 MB. TB is the last unit, so larger counts just grow.
    Case const cases[] = {
        {0, "000 B"},
        {5, "005 B"},
        {999, "999 B"},
        {1000, "001 kB"},
        {1500, "1.5 kB"},
        {2000, "002 kB"},
        {999000, "999 kB"},
        {999001, "0.999001 MB"},
        {1000000, "001 MB"},
        {123456789, "123.457 MB"},
        {999000000, "0.999 GB"},
        {5000000000, "005 GB"},
        {999000000000, "0.999 TB"},
        {42000000000000, "042 TB"},
        {999000000000000, "999 TB"},
        {1234567000000000, "1235 TB"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(Zelkor::Base::SizeToHumanReadableString(c.bytes, Zelkor::Base::eSizeDecimalUnits), c.expected)
            << c.bytes;
}
