// Number literals: where they start and end, and the ZX81's five-byte form.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "run.h"
#include <string>

namespace basforge {

namespace {
bool IsSign(std::uint8_t c) { return c == '+' || c == '-'; }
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
    // A point starts a literal even with no digit after it: the ZX81 reads
    // ".", ".E5" as the number 0.
    if (IsDigit(p[0]) || p[0] == '.') return true;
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
    int e = biased - 1023;                         // 2^e <= num < 2^(e+1), exactly, powers of two included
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
    const std::string text(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
    return std::strtod(text.c_str(), nullptr);
}

// ---------------------------------------------------------------- the ZX81's own
// The ROM reads a literal with its calculator: each digit, place value and
// power of ten goes through a multiplication, division or addition that
// rounds in its own way.  These are those three operations, bit for bit.
namespace {

// A value as the calculator holds it: m * 2^(e - 160) with 2^31 <= m < 2^32,
// or zero when e is 0.
struct RomFloat {
    int e;
    std::uint32_t m;
};

constexpr RomFloat kRomZero{0, 0};

// The operations set overflow instead of giving a report 6.

// A whole number below 2^32, exactly.
RomFloat RomInteger(std::uint32_t v) {
    if (v == 0) return kRomZero;
    int shift = 0;
    while (!(v & 0x80000000u)) {
        v <<= 1;
        ++shift;
    }
    return {160 - shift, v};
}

// The end of a multiplication or division: the range rule on the exponent
// before rounding, then half up on the one round bit.
RomFloat RomFinish(int e, std::uint64_t m, unsigned round, bool& rom_overflow) {
    if (e >= 256) {
        rom_overflow = true;
        return kRomZero;
    }
    if (e == 0) return {1, 0x80000000u};  // the smallest number, not rounded
    if (e < 0) return kRomZero;
    m += round;
    if (m >> 32) {
        m = 0x80000000u;
        if (++e >= 256) rom_overflow = true;
    }
    return {e, static_cast<std::uint32_t>(m)};
}

RomFloat RomMul(RomFloat a, RomFloat b, bool& rom_overflow) {
    if (a.e == 0 || b.e == 0) return kRomZero;
    const std::uint64_t product = std::uint64_t{a.m} * b.m;
    if (product >> 63) return RomFinish(a.e + b.e - 128, product >> 32, (product >> 31) & 1, rom_overflow);
    return RomFinish(a.e + b.e - 129, (product >> 31) & 0xFFFFFFFFu, (product >> 30) & 1, rom_overflow);
}

// The ROM's division leaves the round bit 0 when the dividend's mantissa is
// the smaller: its loop skips the 34th quotient bit.
RomFloat RomDiv(RomFloat a, RomFloat b, bool& rom_overflow) {
    if (a.e == 0) return kRomZero;
    if (a.m >= b.m) {
        const std::uint64_t q = (std::uint64_t{a.m} << 32) / b.m;
        return RomFinish(a.e - b.e + 129, q >> 1, q & 1, rom_overflow);
    }
    return RomFinish(a.e - b.e + 128, (std::uint64_t{a.m} << 32) / b.m, 0, rom_overflow);
}

// Aligns the smaller operand rounding half up on the last bit shifted out,
// adds, and halves a carry again rounding up on the bit it drops.
RomFloat RomAdd(RomFloat a, RomFloat b, bool& rom_overflow) {
    if (a.e == 0) return b;
    if (b.e == 0) return a;
    if (a.e < b.e) std::swap(a, b);
    const int d = a.e - b.e;
    std::uint64_t aligned = b.m;
    if (d > 32)
        aligned = 0;
    else if (d > 0)
        aligned = (aligned >> d) + ((aligned >> (d - 1)) & 1);
    std::uint64_t sum = a.m + aligned;
    int e = a.e;
    if (sum >> 32) {
        sum = (sum >> 1) + (sum & 1);
        if (++e >= 256) rom_overflow = true;
    }
    return {e, static_cast<std::uint32_t>(sum)};
}

// The digits from p on as the ROM's integer reader adds them up: x * 10 + d
// for each digit.
RomFloat RomDigits(const std::uint8_t*& p, const std::uint8_t* end, bool& rom_overflow) {
    const RomFloat ten = RomInteger(10);
    RomFloat x = kRomZero;
    for (; p < end && IsDigit(*p) && !rom_overflow; ++p)
        x = RomAdd(RomInteger(static_cast<std::uint32_t>(*p - '0')), RomMul(x, ten, rom_overflow), rom_overflow);
    return x;
}

// The literal's value as the ZX81 computes it when the line is typed, or
// false where the ROM refuses it (report 6).
bool RomLiteralValue(const std::uint8_t* p, int len, RomFloat* value) {
    const std::uint8_t* end = p + len;
    bool rom_overflow = false;
    if (p < end && IsSign(*p)) ++p;  // a sign before the digits is not the literal's
    RomFloat x = RomDigits(p, end, rom_overflow);
    if (p < end && *p == '.') {
        // Each place value is the one before divided by ten.
        const RomFloat ten = RomInteger(10);
        RomFloat place = RomInteger(1);
        for (++p; p < end && IsDigit(*p); ++p) {
            place = RomDiv(place, ten, rom_overflow);
            x = RomAdd(x, RomMul(RomInteger(static_cast<std::uint32_t>(*p - '0')), place, rom_overflow), rom_overflow);
        }
    }
    if (p < end && (*p == 'e' || *p == 'E') && !rom_overflow) {
        ++p;
        const bool negative = p < end && *p == '-';
        if (p < end && IsSign(*p)) ++p;
        // The count is exact on the ZX81; past a few hundred the value has
        // overflowed or reached zero long before, so a cap changes nothing.
        long count = 0;
        for (; p < end && IsDigit(*p); ++p) count = std::min(count * 10 + (*p - '0'), 100000L);
        const RomFloat ten = RomInteger(10), ten_million = RomInteger(10000000);
        while (count > 0 && x.e != 0 && !rom_overflow) {
            const RomFloat factor = count >= 7 ? ten_million : ten;
            count -= count >= 7 ? 7 : 1;
            x = negative ? RomDiv(x, factor, rom_overflow) : RomMul(x, factor, rom_overflow);
        }
    }
    *value = x;
    return !rom_overflow;
}

// The nearest-rounding rule: the literal's exact decimal value rounded to
// the nearest five-byte number, as a double gives it.
bool NearestHiddenNumber(const std::uint8_t* p, int len, std::uint8_t* five) {
    int exponent;
    std::uint32_t mantissa;
    if (!dbl2zx81(LiteralValue(p, len), &exponent, &mantissa)) return false;
    five[0] = static_cast<std::uint8_t>(exponent);
    for (int k = 1; k <= 4; ++k) five[k] = static_cast<std::uint8_t>(mantissa >> (32 - 8 * k));
    return true;
}

bool ZX81HiddenNumber(const std::uint8_t* p, int len, std::uint8_t* five) {
    RomFloat x;
    if (!RomLiteralValue(p, len, &x)) return false;
    five[0] = static_cast<std::uint8_t>(x.e);
    five[1] = static_cast<std::uint8_t>((x.m >> 24) & 0x7F);  // bit 7 is the sign, always +
    five[2] = static_cast<std::uint8_t>(x.m >> 16);
    five[3] = static_cast<std::uint8_t>(x.m >> 8);
    five[4] = static_cast<std::uint8_t>(x.m);
    return true;
}

}  // namespace

bool HiddenNumber(const std::uint8_t* p, int len, std::uint8_t* five, int rule) {
    return rule == kZX81Rule ? ZX81HiddenNumber(p, len, five) : NearestHiddenNumber(p, len, five);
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

int Run::EncodeNumber(const std::uint8_t* p, std::uint8_t* out, int room, int* written) {
    const int len = NumberExtent(p);
    if (len + 6 > room) FailLine(iInputLineNum, "line too big");
    int n = 0;
    for (int i = 0; i < len; ++i) out[n++] = ASCIIToZXChar(p[i], iInputLineNum);
    out[n++] = kNumberMark;
    const int given = UseExtended ? GivenHiddenNumber(p + len, out + n) : 0;
    if (!given && !HiddenNumber(p, len, out + n, iNumberRule))
        FailLine(iInputLineNum, "exponent out of range (number too big)");
    *written += n + 5;
    return len + given;
}

}  // namespace basforge
