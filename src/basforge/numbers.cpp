// Number literals: where they start and end, and the ZX81's five-byte form.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "basforge.h"

namespace basforge {

namespace {
bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool IsSign(std::uint8_t c) { return c == '+' || c == '-'; }
bool IsLetter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

bool ContinuesName(const std::uint8_t* begin, const std::uint8_t* p) {
    if (p == begin) return false;
    if (IsLetter(p[-1])) return true;
    if (!IsDigit(*p)) return false;
    // A digit goes on a name when only digits stand between it and a letter.
    const std::uint8_t* q = p;
    while (q > begin && IsDigit(q[-1])) --q;
    return q > begin && q < p && IsLetter(q[-1]);
}

bool LiteralStartsAt(const std::uint8_t* begin, const std::uint8_t* p) {
    return NumberStartsAt(p) && !ContinuesName(begin, p);
}

bool NumberStartsAt(const std::uint8_t* p) {
    if (IsDigit(p[0])) return true;
    if ((IsSign(p[0]) || p[0] == '.') && IsDigit(p[1])) return true;
    return IsSign(p[0]) && p[1] == '.' && IsDigit(p[2]);
}

// Sign, digits with at most one point, then an optional exponent part whose
// E and sign belong to the literal even when no digit follows them.
int NumberExtent(const std::uint8_t* p) {
    int n = 0;
    if (IsSign(p[n])) ++n;
    while (IsDigit(p[n])) ++n;
    if (p[n] == '.') {
        ++n;
        while (IsDigit(p[n])) ++n;
    }
    if (p[n] == 'e' || p[n] == 'E') {
        ++n;
        if (IsSign(p[n])) ++n;
        while (IsDigit(p[n])) ++n;
    }
    return n;
}

int dbl2zx81(double num, int* pexp, std::uint32_t* pman) {
    // Read straight from the double's bits: value = (1 + m / 2^52) * 2^e.
    std::uint64_t bits;
    std::memcpy(&bits, &num, sizeof bits);
    bits &= ~(std::uint64_t{1} << 63);  // the hidden number is always positive
    if (bits == 0) {
        *pexp = 0;
        *pman = 0;
        return 1;
    }
    const int biased = static_cast<int>(bits >> 52);
    if (biased == 0 || biased == 0x7FF) return 0;  // far too small, or not finite
    int e = biased - 1023;  // 2^e <= num < 2^(e+1), exactly, powers of two included
    if (e < -129 || e > 126) return 0;
    // The fraction after the leading 1, rounded to 31 bits, half up.
    std::uint64_t fraction = ((bits & ((std::uint64_t{1} << 52) - 1)) + (std::uint64_t{1} << 20)) >> 21;
    if (fraction >> 31) {
        // Rounded up to the next power of two: carry into the exponent
        // rather than store half the value.
        fraction = 0;
        if (++e > 126) return 0;
    }
    *pexp = e + 129;
    *pman = static_cast<std::uint32_t>(fraction);
    return 1;
}

// The nearest double to the literal's text.  Where the digits make an
// integer below 2^53 and the power of ten is at most 10^22, both are exact
// doubles and one multiplication or division rounds correctly; the rest go
// to strtod (out-of-range text gives HUGE_VAL or 0, as the range test
// expects).
double LiteralValue(const std::uint8_t* p, int len) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    int i = 0;
    if (IsSign(p[i])) ++i;
    std::uint64_t digits = 0;
    int significant = 0, scale = 0;
    bool point = false;
    for (; i < len && (IsDigit(p[i]) || (p[i] == '.' && !point)); ++i) {
        if (p[i] == '.') {
            point = true;
            continue;
        }
        if (digits == 0 && p[i] == '0') {
            if (point) --scale;  // leading zeros after the point only scale
            continue;
        }
        if (++significant > 15) break;
        digits = digits * 10 + static_cast<std::uint64_t>(p[i] - '0');
        if (point) --scale;
    }
    if (significant <= 15) {
        int exponent = 0;
        bool exact = true;
        if (i < len && (p[i] == 'e' || p[i] == 'E')) {
            ++i;
            const bool negative = i < len && p[i] == '-';
            if (i < len && IsSign(p[i])) ++i;
            for (; i < len && exact; ++i) {
                exponent = exponent * 10 + (p[i] - '0');
                exact = exponent < 1000;
            }
            if (negative) exponent = -exponent;
        }
        const int power = scale + exponent;
        if (exact && i == len && digits == 0) return 0;
        if (exact && i == len && power >= -22 && power <= 22) {
            const double whole = static_cast<double>(digits);
            const double value = power >= 0 ? whole * kPowers[power] : whole / kPowers[-power];
            return p[0] == '-' ? -value : value;
        }
    }
    static char text[kWorkLineSize];
    std::memcpy(text, p, static_cast<std::size_t>(len));
    text[len] = '\0';
    return std::strtod(text, nullptr);
}

bool HiddenNumber(const std::uint8_t* p, int len, std::uint8_t* five) {
    int exponent;
    std::uint32_t mantissa;
    if (!dbl2zx81(LiteralValue(p, len), &exponent, &mantissa)) return false;
    five[0] = static_cast<std::uint8_t>(exponent);
    for (int k = 1; k <= 4; ++k) five[k] = static_cast<std::uint8_t>(mantissa >> (32 - 8 * k));
    return true;
}

int GivenHiddenNumber(const std::uint8_t* p, std::uint8_t* five) {
    if (HexEscapeAt(p) != kNumberMark) return 0;
    for (int k = 0; k < 5; ++k) {
        const int byte = HexEscapeAt(p + 4 + 4 * k);
        if (byte < 0) return 0;
        five[k] = static_cast<std::uint8_t>(byte);
    }
    return 24;
}

int EncodeNumber(const std::uint8_t* p, std::uint8_t* out, int room, int* written) {
    const int len = NumberExtent(p);
    if (len + 6 > room) Fail("line %d: line too big\n", iInputLineNum);
    int n = 0;
    for (int i = 0; i < len; ++i) out[n++] = ASCIIToZXChar(p[i], iInputLineNum);
    out[n++] = kNumberMark;
    const int given = UseExtended ? GivenHiddenNumber(p + len, out + n) : 0;
    if (!given && !HiddenNumber(p, len, out + n))
        Fail("line %d: exponent out of range (number too big)\n", iInputLineNum);
    *written += n + 5;
    return len + given;
}

}  // namespace basforge
