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
    num = std::fabs(num);
    if (num == 0) {
        *pexp = 0;
        *pman = 0;
        return 1;
    }
    if (!std::isfinite(num)) return 0;
    int e;
    std::frexp(num, &e);
    --e;  // now 2^e <= num < 2^(e+1), exactly, powers of two included
    if (e < -129 || e > 126) return 0;
    double fraction = std::floor((std::ldexp(num, -e) - 1.0) * 2147483648.0 + 0.5);
    if (fraction >= 2147483648.0) {
        // Rounded up to the next power of two: carry into the exponent
        // rather than store half the value.
        fraction = 0;
        if (++e > 126) return 0;
    }
    *pexp = e + 129;
    *pman = static_cast<std::uint32_t>(fraction);
    return 1;
}

// The nearest double to the literal's text.  Whole numbers of up to 15
// digits are exact doubles and are summed directly; the rest go to strtod
// (out-of-range text gives HUGE_VAL or 0, as the range test expects).
double LiteralValue(const std::uint8_t* p, int len) {
    if (len <= 15) {
        double whole = 0;
        int i = 0;
        while (i < len && IsDigit(p[i])) whole = whole * 10 + (p[i++] - '0');
        if (i == len) return whole;
    }
    char text[kWorkLineSize];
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

int EncodeNumber(const std::uint8_t* p, std::uint8_t* out, int room, int* written) {
    const int len = NumberExtent(p);
    if (len + 6 > room) Fail("line %d: line too big\n", iInputLineNum);
    int n = 0;
    for (int i = 0; i < len; ++i) out[n++] = ASCIIToZXChar(p[i], iInputLineNum);
    out[n++] = kNumberMark;
    if (!HiddenNumber(p, len, out + n)) Fail("line %d: exponent out of range (number too big)\n", iInputLineNum);
    *written += n + 5;
    return len;
}

}  // namespace basforge
