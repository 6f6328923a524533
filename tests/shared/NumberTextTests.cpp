/*
 * Checks how text() writes floating-point numbers: with at least one decimal, with digits that
 * read back as the same value, and with a float's digits kept apart from a double's.
 */
#include "shared/Common/NumberText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

TEST(NumberText, NumbersKeepOneDecimalAtLeast) {
    EXPECT_EQ(text(48000.0), "48000.0");
    EXPECT_EQ(text(0.0), "0.0");
    EXPECT_EQ(text(4.0), "4.0");
    EXPECT_EQ(text(0.012), "0.012");
    EXPECT_EQ(text(44100.5), "44100.5");
    EXPECT_EQ(text(-2.0), "-2.0");
}

TEST(NumberText, ReadsBackAsTheSameValue) {
    for (double number : {0.1, 1.0 / 3.0, 90.00009000090001, 1e-9, 1e300, -123456.789}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(std::strtod(text(number).c_str(), nullptr), number);
    }
    EXPECT_EQ(text(std::numeric_limits<double>::quiet_NaN()), "nan");
    EXPECT_EQ(text(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(NumberText, FloatsPrintTheirOwnShortestForm) {
    EXPECT_EQ(text(0.1f), "0.1");
    EXPECT_EQ(text(0.25f), "0.25");
    EXPECT_EQ(text(0.0f), "0.0");
    // Widening keeps the float's error, and the double's text has to show it, since "0.1" would
    // read back as a different double.
    EXPECT_EQ(text(static_cast<double>(0.1f)), "0.10000000149011612");
}
