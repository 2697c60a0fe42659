#include "device/DeviceIdGenerator.h"

#include <gtest/gtest.h>

#include <array>

namespace kelvara::sim {

namespace {

bool isCapitalLetters(const std::string &text)
{
    for (char c : text) {
        if (c < 'A' || c > 'Z') {
            return false;
        }
    }
    return true;
}

TEST(DeviceIdGenerator, MakesTheAskedNumberOfCapitalLetters)
{
    for (int count : { 1, 10, 37 }) {
        const std::string id = GenerateDeviceID(count);
        EXPECT_EQ(id.size(), static_cast<std::size_t>(count));
        EXPECT_TRUE(isCapitalLetters(id)) << id;
    }
}

TEST(DeviceIdGenerator, MakesEmptyTextForNoLetters)
{
    EXPECT_EQ(GenerateDeviceID(0), "");
    EXPECT_EQ(GenerateDeviceID(-1), "");
    DeviceIdGenerator generator;
    EXPECT_EQ(generator.generate(-10), "");
}

TEST(DeviceIdGenerator, TwoGeneratorsGiveDifferentIdentifiers)
{
    // Two generators stand for two program starts; equal identifiers would mean a fixed start state
    // (the chance of two equal fresh identifiers is 26^-10).
    DeviceIdGenerator first;
    DeviceIdGenerator second;
    EXPECT_NE(first.generate(10), second.generate(10));
}

TEST(DeviceIdGenerator, DrawsEveryLetterAboutEquallyOften)
{
    DeviceIdGenerator generator;
    std::array<int, 26> counts{};
    for (int i = 0; i < 1000; ++i) {
        for (char c : generator.generate(10)) {
            ASSERT_TRUE(c >= 'A' && c <= 'Z');
            ++counts[static_cast<std::size_t>(c - 'A')];
        }
    }
    // About 385 each out of 10000; the bounds lie more than eight standard deviations away.
    for (std::size_t letter = 0; letter < counts.size(); ++letter) {
        EXPECT_GT(counts[letter], 220) << static_cast<char>('A' + letter);
        EXPECT_LT(counts[letter], 550) << static_cast<char>('A' + letter);
    }
}

} // namespace

} // namespace kelvara::sim
