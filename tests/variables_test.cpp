// Numbers as the ZX81's PRINT writes them, against the genuine ROM's own
// screen (each literal was PRINTed by the ROM under zx81run, from the
// hidden bytes basforge stores for it), their exact values against
// Python's exact fractions, and the variables area read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basforge.h"
#include "charset.h"
#include "support.h"
#include "variables.h"

namespace {

using basforge::Number5;

Number5 Stored(const std::string& literal) {
    Number5 five{};
    EXPECT_TRUE(basforge::HiddenNumber(reinterpret_cast<const std::uint8_t*>(literal.c_str()),
                                       static_cast<int>(literal.size()), five.data(), basforge::kNearestRule))
        << literal;
    return five;
}

TEST(Variables, NumbersAsTheROMPrintsThem) {
    const struct {
        const char* literal;
        const char* printed;
    } cases[] = {
        {"0", "0"},
        {"1", "1"},
        {"0.5", "0.5"},
        {"12345678", "12345678"},
        {"123456789", "123456790"},
        {"1234567890", "1234567900"},
        {"1E8", "100000000"},
        {"1E10", "10000000000"},
        {"99999999", "99999999"},
        {"0.1", "0.1"},
        {"0.01", ".01"},
        {"0.001", ".001"},
        {"0.00001", ".00001"},
        {"0.000001", "1E-6"},
        {"1.5E-7", "1.5E-7"},
        {"1E-30", "1E-30"},
        {"1E38", "1E+38"},
        {"1.7E38", "1.7E+38"},
        {"123.456", "123.456"},
        {"100", "100"},
        {"1E15", "1E+15"},
        {"12345678.9", "12345679"},
        {"0.00012345678", ".00012345678"},
        {"4.5E9", "4500000000"},
        {"999999999", "1000000000"},
        {"1E12", "1000000000000"},
        {"1E13", "1E+13"},
        {"5E-6", "5E-6"},
        {"9.9E-6", "9.9E-6"},
        {"9.99999999E-6", ".00001"},
        {"0.099999999", ".099999999"},
        {"12345678901", "12345679000"},
        {"1.23E13", "1.23E+13"},
        {"0.9999999999", "1"},
        {"99999999.5", "100000000"},
        {"1E-38", "1E-38"},
        {"1.23456789E-5", ".000012345679"},
        {"7E-5", ".00007"},
        {"2E12", "2000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(basforge::PrintedNumber(Stored(c.literal)), c.printed) << c.literal;
    // A negative number: its sign bit.
    Number5 minus = Stored("0.05");
    minus[1] |= 0x80;
    EXPECT_EQ(basforge::PrintedNumber(minus), "-.05");
}

TEST(Variables, ExactValues) {
    EXPECT_EQ(basforge::ExactNumber({0x7D, 0x4C, 0xCC, 0xCC, 0xCD}), "0.10000000000582076609134674072265625");
    EXPECT_EQ(basforge::ExactNumber({0x81, 0x06, 0x0A, 0x91, 0xC1}), "1.0471975510008633136749267578125");
    EXPECT_EQ(basforge::ExactNumber({0x00, 0x00, 0x00, 0x00, 0x00}), "0");
    EXPECT_EQ(basforge::ExactNumber({0x88, 0x80, 0x00, 0x00, 0x00}), "-128");
    EXPECT_EQ(basforge::ExactNumber({0xA1, 0x00, 0x00, 0x00, 0x00}), "4294967296");
}

// One of each kind, as the ROM lays them out, then the end marker; and
// areas that stop being variables.
TEST(Variables, TheAreaReadBack) {
    const std::vector<std::uint8_t> area = {
        0x66, 0x81, 0x00, 0x00, 0x00, 0x00,              // A = 1
        0xB3, 0x34, 0xB9, 0x82, 0x00, 0x00, 0x00, 0x00,  // NOT = 2: a long name, N, O, T
        0x4B, 0x02, 0x00, 0x2D, 0x2E,                    // F$ = "HI"
        0x86, 0x0D, 0x00, 0x01, 0x02, 0x00,              // A(2)
        0x81, 0x00, 0x00, 0x00, 0x00, 0x82, 0x00, 0x00, 0x00, 0x00, 0xC7,
        0x09, 0x00, 0x02, 0x02, 0x00, 0x02, 0x00, 0x26, 0x27, 0x28, 0x29,  // B$(2,2)
        0xEE, 0x81, 0,    0,    0,    0,    0x84, 0x20, 0,    0,    0,
        0x81, 0,    0,    0,    0,    0x15, 0x00,  // FOR I, TO 10, loop line 21
        0x80,
    };
    std::vector<basforge::Variable> vars;
    std::size_t end = 0;
    ASSERT_TRUE(basforge::ReadVariables(area.data(), area.size(), &vars, &end));
    ASSERT_EQ(vars.size(), 6u);
    EXPECT_EQ(vars[0].name, "A");
    EXPECT_EQ(vars[1].name, "NOT");
    EXPECT_EQ(basforge::PrintedNumber(vars[1].numbers[0]), "2");
    EXPECT_EQ(vars[2].name, "F$");
    EXPECT_EQ(vars[2].text, (std::vector<std::uint8_t>{0x2D, 0x2E}));
    EXPECT_EQ(vars[3].kind, basforge::Variable::kNumberArray);
    EXPECT_EQ(vars[3].dims, std::vector<int>{2});
    EXPECT_EQ(basforge::PrintedNumber(vars[3].numbers[1]), "2");
    EXPECT_EQ(vars[4].name, "B$");
    EXPECT_EQ(vars[4].dims, (std::vector<int>{2, 2}));
    EXPECT_EQ(vars[5].kind, basforge::Variable::kForLoop);
    EXPECT_EQ(basforge::PrintedNumber(vars[5].numbers[1]), "10");
    EXPECT_EQ(vars[5].loop_line, 21);
    EXPECT_EQ(end, area.size() - 1);
    // Cut anywhere inside a variable, or a byte of no kind: the variables
    // before it, never a read past the end.
    for (std::size_t cut = 0; cut < area.size() - 1; ++cut) {
        std::vector<std::uint8_t> part(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(basforge::ReadVariables(part.data(), part.size(), &vars, &end)) << cut;
        EXPECT_LE(end, cut);
    }
    const std::vector<std::uint8_t> odd = {0x66, 0x81, 0, 0, 0, 0, 0x01, 0x80};
    EXPECT_FALSE(basforge::ReadVariables(odd.data(), odd.size(), &vars, &end));
    EXPECT_EQ(vars.size(), 1u);
    EXPECT_EQ(end, 6u);
}

}  // namespace
