// The ZX81's variables area as it holds it: each variable's kind, name and
// contents, read from the bytes (an image's, or a running machine's), and
// numbers written as the ZX81's PRINT writes them.
#ifndef BASFORGE_VARIABLES_H
#define BASFORGE_VARIABLES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace basforge {

using Number5 = std::array<std::uint8_t, 5>;  // a number as the ZX81 stores it

struct Variable {
    enum Kind { kNumber, kString, kNumberArray, kCharArray, kForLoop };
    Kind kind = kNumber;
    std::string name;                  // as a program writes it: A, TOTAL, A$, B (an array's letter)
    std::vector<int> dims;             // an array's dimensions
    std::vector<Number5> numbers;      // a number; an array's elements; a FOR loop's value, limit, step
    std::vector<std::uint8_t> text;    // a string's or a character array's ZX81 codes
    int loop_line = 0;                 // a FOR loop: the line NEXT goes on at
    std::size_t offset = 0, size = 0;  // where in the area, and its bytes
};

// The variables of the area (the bytes from VARS), up to its end marker
// 0x80: true when every byte up to the marker decodes as variables; else
// false, *vars holding those before the first that does not, *end where
// that one starts.  Never reads past size.
bool ReadVariables(const std::uint8_t* area, std::size_t size, std::vector<Variable>* vars, std::size_t* end);

// The value of the five bytes, exactly (every ZX81 number is a double).
double NumberValue(const Number5& n);
// The number as the ZX81's PRINT writes it: eight significant digits, no
// leading 0 below 0.1 (".05", but "0.5"), E notation from 1E+13 and below
// 1E-5.
std::string PrintedNumber(const Number5& n);

// The five bytes in hexadecimal: "81 00 00 00 00".
std::string NumberBytes(const Number5& n);
// The number's exact decimal value: every digit of the binary fraction.
std::string ExactNumber(const Number5& n);

// The number as the extended form's #!var writes it: the shortest literal
// that the converter stores as these five bytes under the number rule,
// with a minus sign where it is negative; else the bytes in braces.
std::string NumberText(const Number5& n, int rule);

// A variable as a program names it, an array with its dimensions: "T$(3,5)".
std::string VariableName(const Variable& v);
// Its value as basforge-run's --vars and the debuggers show it: a number as
// PRINT shows it; a string in quotes as basforge text writes it; an array's
// elements nested by its dimensions, (1, 2), (3, 4), a character array's
// last dimension as strings; a FOR loop's value with "(FOR I ... TO 10 STEP
// 1, NEXT goes on at line 21)".
// number gives a number's text (a session gives the ROM's own PRINT's).
using NumberFormat = std::function<std::string(const Number5&)>;
std::string VariableValue(const Variable& v, const NumberFormat& number = PrintedNumber);
// The codes from..from+count as a string in basforge text, in quotes.
std::string QuotedText(const std::vector<std::uint8_t>& codes, std::size_t from, std::size_t count);

// The GOSUB return lines on the ZX81's machine stack, the latest first:
// the words from ERR_SP + 2 up to the stack's end marker (high byte 0x3E),
// read through peek; at most limit of them.
template <typename Peek>
std::vector<int> GosubLines(Peek peek, unsigned err_sp, std::size_t limit = 1000) {
    std::vector<int> lines;
    for (unsigned at = err_sp + 2; at + 1 <= 0xFFFF && lines.size() < limit; at += 2) {
        const unsigned high = peek(at + 1);
        if (high == 0x3E) break;
        lines.push_back(static_cast<int>(peek(at) | high << 8));
    }
    return lines;
}

}  // namespace basforge

#endif
