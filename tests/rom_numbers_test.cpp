// Hidden numbers as the ZX81 computes them: every literal typed into its
// ROM (tests/fixtures/rom_numbers.txt, made by type_rom_numbers.py), the
// distance from the nearest rule, and #!numbers through both commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "basforge.h"
#include "image_check.h"
#include "listing.h"
#include "support.h"

using namespace testing_support;

namespace {

const std::uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.c_str()); }

// The hidden bytes of the literal under the rule, or "refused".
std::string Hidden(const std::string& literal, int rule) {
    std::uint8_t five[5];
    if (!basforge::HiddenNumber(Bytes(literal), static_cast<int>(literal.size()), five, rule)) return "refused";
    return Hex(five, 5);
}

TEST(ZX81Numbers, EveryLiteralTypedOnTheROMGivesItsBytes) {
    std::ifstream fixture(FIXTURES_DIR "/rom_numbers.txt");
    ASSERT_TRUE(fixture) << "no fixture";
    int seen = 0, refused = 0, unlike_nearest = 0;
    for (std::string line; std::getline(fixture, line); ++seen) {
        const std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::string literal = line.substr(0, tab), rom = line.substr(tab + 1);
        ASSERT_EQ(basforge::NumberExtent(Bytes(literal)), static_cast<int>(literal.size())) << literal;
        EXPECT_EQ(Hidden(literal, basforge::kZX81Rule), rom) << literal;
        refused += rom == "refused";
        unlike_nearest += Hidden(literal, basforge::kNearestRule) != rom;
    }
    // Varied enough to matter: thousands of literals, a fair share of them
    // stored unlike the nearest value, and the ROM's refusals.
    EXPECT_GE(seen, 3000);
    EXPECT_GE(unlike_nearest, 500);
    EXPECT_GE(refused, 30);
}

TEST(ZX81Numbers, EdgesOfTheRange) {
    struct {
        const char* literal;
        const char* bytes;
    } cases[] = {
        {"1E-39", "00 00 00 00 00"},       // below the smallest number: zero
        {"2E-39", "01 00 00 00 00"},       // the smallest number
        {"0E99999999", "00 00 00 00 00"},  // zero however far it is scaled
        {"5E99999999", "refused"},        {"5E-99999999", "00 00 00 00 00"},
        {"-.5", "7F 7F FF FF FF"},  // a sign is not the literal's
        {"1.5e3", "8B 3B 80 00 00"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hidden(c.literal, basforge::kZX81Rule), c.bytes) << c.literal;
}

// The value of five hidden bytes, and the unit of their last place.
double Value(const std::string& hex, double* unit) {
    unsigned b[5];
    std::istringstream in(hex);
    for (unsigned& x : b) in >> std::hex >> x;
    const double mantissa = static_cast<double>((b[1] | 0x80u) << 24 | b[2] << 16 | b[3] << 8 | b[4]);
    *unit = std::ldexp(1.0, static_cast<int>(b[0]) - 160);
    return b[0] == 0 ? 0 : mantissa * *unit;
}

// Random literals of every shape: the ZX81's value lies within 8 units of
// the last place of the nearest value, the widest distance measured over
// 3,000,000 random literals (long fractions, each of whose digits adds a
// rounding, scaled by exponents whose divisions truncate).
TEST(ZX81Numbers, NeverFarFromTheNearestValue) {
    constexpr double kBound = 8;
    std::mt19937 random(1982);
    auto digits = [&](int count) { return testing_support::RandomDigits(random, count); };
    double widest = 0;
    for (int round = 0; round < 200000; ++round) {
        std::string text = digits(static_cast<int>(random() % 20));
        if (random() % 2) text += "." + digits(static_cast<int>(random() % 40));
        if (text.empty() || text == ".") text += "3";
        if (random() % 2) text += (random() % 2 ? "E-" : "E") + std::to_string(random() % 39);
        const std::string rom = Hidden(text, basforge::kZX81Rule), nearest = Hidden(text, basforge::kNearestRule);
        if (rom == "refused" || nearest == "refused" || nearest.rfind("00", 0) == 0) continue;
        double unit, ignored;
        const double distance = std::fabs(Value(rom, &ignored) - Value(nearest, &unit)) / unit;
        widest = std::max(widest, distance);
        ASSERT_LE(distance, kBound) << text << ": " << rom << " against " << nearest;
    }
    std::cout << "widest distance: " << widest << " units of the last place\n";
}

// ------------------------------------------------------------ both commands

std::string Convert(const std::string& text) {
    basforge::Settings settings;
    settings.UseExtended = 1;
    const basforge::Conversion converted = basforge::ConvertText(settings, text.data(), text.size());
    return std::string(converted.image.begin(), converted.image.end());
}

std::string ListExtended(const std::string& image) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(image.data());
    basforge::ImageLayout layout;
    std::string problem;
    EXPECT_TRUE(basforge::CheckLoadable(data, image.size(), &layout, &problem)) << problem;
    bool proven = false;
    const std::string text = basforge::ListImageExtended(data, image.size(), layout, &proven, &problem);
    EXPECT_TRUE(proven) << problem << "\n" << text;
    return text;
}

// #!numbers switches the rule for the lines after it; the lister writes it
// where the other rule leaves fewer hidden values to spell out, so lines
// typed on a ZX81 list with none, and every listing converts back.
TEST(ZX81Numbers, DirectiveAndListing) {
    const std::string mixed =
        "10 PRINT .5,0.1\n"
        "#!numbers zx81\n"
        "20 PRINT .5,0.1,2.5E-5\n"
        "30 PRINT 7\n"
        "#!numbers nearest\n"
        "40 PRINT .5\n";
    const std::string image = Convert(mixed);
    const std::string program = ProgramArea(image);
    EXPECT_NE(program.find("\x7E\x80\x00\x00\x00\x00", 0, 6), std::string::npos);  // .5 nearest
    EXPECT_NE(program.find("\x7E\x7F\x7F\xFF\xFF\xFF", 0, 6), std::string::npos);  // .5 on a ZX81
    EXPECT_NE(program.find("\x7E\x71\x51\xB7\x17\x58", 0, 6), std::string::npos);  // 2.5E-5 on a ZX81

    // Line 30 is the same under both rules, so the lister keeps the ZX81's
    // until line 40 needs the nearest again.
    const std::string listed = ListExtended(image);
    EXPECT_EQ(listed, mixed);

    // A line with hidden values neither rule gives keeps them as escapes.
    const std::string odd = "#!numbers zx81\n10 PRINT .5\\x7E\\x80\\x00\\x00\\x00\\x01\n";
    EXPECT_EQ(ListExtended(Convert(odd)), "10 PRINT .5\\x7E\\x80\\x00\\x00\\x00\\x01\n");
}

}  // namespace
