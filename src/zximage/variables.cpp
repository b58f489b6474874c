// The variables area, as the ROM lays it out: a first byte whose top three
// bits are the kind and whose low five the letter (its code less 0x20),
// then the contents.
#include "variables.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bytes.h"
#include "charset.h"
#include "listing.h"
#include "zx81.h"

namespace basforge {

namespace {

constexpr std::uint8_t kEndMarker = var::kEnd;
constexpr std::uint8_t kStringKind = var::kString, kNumberKind = var::kNumber, kNumberArrayKind = var::kNumberArray,
                       kLongNumberKind = var::kLongNumber, kCharArrayKind = var::kCharArray, kForKind = var::kForLoop;

// A name's character: a letter or (after the first) a digit.
bool NameCharacter(std::uint8_t code, std::string* name) {
    if (IsLetterCode(code))
        *name += static_cast<char>('A' + (code - ch::A));
    else if (IsDigitCode(code))
        *name += static_cast<char>('0' + (code - ch::DIGIT_0));
    else
        return false;
    return true;
}

Number5 FiveAt(const std::uint8_t* p) { return {p[0], p[1], p[2], p[3], p[4]}; }

// One variable at area[at]; false where the bytes are none.
bool ReadOne(const std::uint8_t* area, std::size_t size, std::size_t at, Variable* v) {
    const std::size_t left = size - at;
    const std::uint8_t first = area[at];
    const std::uint8_t kind = first & var::kKindMask;
    std::string letter;
    if (!NameCharacter(static_cast<std::uint8_t>((first & var::kLetterMask) + var::kLetterBase), &letter) ||
        letter[0] < 'A')
        return false;
    v->offset = at;
    v->name = letter;
    switch (kind) {
    case kNumberKind:
        if (left < 6) return false;
        v->kind = Variable::kNumber;
        v->numbers = {FiveAt(area + at + 1)};
        v->size = 6;
        return true;
    case kLongNumberKind: {
        std::size_t k = at + 1;
        for (;; ++k) {
            if (k >= size || k - at > 255) return false;
            if (!NameCharacter(area[k] & 0x7F, &v->name)) return false;
            if (area[k] & 0x80) break;
        }
        if (size - k - 1 < 5) return false;
        v->kind = Variable::kNumber;
        v->numbers = {FiveAt(area + k + 1)};
        v->size = k + 6 - at;
        return true;
    }
    case kForKind:
        if (left < 18) return false;
        v->kind = Variable::kForLoop;
        v->numbers = {FiveAt(area + at + 1), FiveAt(area + at + 6), FiveAt(area + at + 11)};
        v->loop_line = Load16(area + at + 16);
        v->size = 18;
        return true;
    case kStringKind: {
        if (left < 3) return false;
        const std::size_t length = Load16(area + at + 1);
        if (length > left - 3) return false;
        v->kind = Variable::kString;
        v->name += "$";
        v->text.assign(area + at + 3, area + at + 3 + length);
        v->size = 3 + length;
        return true;
    }
    case kNumberArrayKind:
    case kCharArrayKind: {
        if (left < 4) return false;
        const std::size_t length = Load16(area + at + 1);
        if (length > left - 3) return false;
        const std::uint8_t* p = area + at + 3;
        const int count = p[0];
        if (count == 0 || length < 1 + 2u * static_cast<unsigned>(count)) return false;
        std::size_t elements = 1;
        for (int d = 0; d < count; ++d) {
            const int dim = Load16(p + 1 + 2 * d);
            if (dim == 0) return false;
            v->dims.push_back(dim);
            elements *= static_cast<std::size_t>(dim);
            if (elements > length) return false;
        }
        const std::size_t each = kind == kNumberArrayKind ? 5 : 1;
        if (length != 1 + 2u * static_cast<unsigned>(count) + elements * each) return false;
        const std::uint8_t* data = p + 1 + 2 * count;
        if (kind == kNumberArrayKind) {
            v->kind = Variable::kNumberArray;
            for (std::size_t e = 0; e < elements; ++e) v->numbers.push_back(FiveAt(data + 5 * e));
        } else {
            v->kind = Variable::kCharArray;
            v->name += "$";
            v->text.assign(data, data + elements);
        }
        v->size = 3 + length;
        return true;
    }
    default: return false;
    }
}

}  // namespace

bool ReadVariables(const std::uint8_t* area, std::size_t size, std::vector<Variable>* vars, std::size_t* end) {
    vars->clear();
    std::size_t at = 0;
    while (at < size && area[at] != kEndMarker) {
        Variable v;
        if (!ReadOne(area, size, at, &v)) break;
        at += v.size;
        vars->push_back(std::move(v));
    }
    *end = at;
    return at < size && area[at] == kEndMarker;
}

double NumberValue(const Number5& n) {
    if (n[0] == 0) return 0.0;
    const std::uint32_t mantissa = static_cast<std::uint32_t>((n[1] | 0x80) << 24 | n[2] << 16 | n[3] << 8 | n[4]);
    const double value = std::ldexp(static_cast<double>(mantissa), n[0] - 128 - 32);
    return (n[1] & 0x80) ? -value : value;
}

namespace {

// The decimal digits of m times factor to the power times.
std::string Digits(std::uint32_t m, unsigned factor, int times) {
    std::vector<std::uint32_t> limbs{m % 1000000000u, m / 1000000000u};  // base 10^9, lowest first
    for (int k = 0; k < times; ++k) {
        std::uint64_t carry = 0;
        for (std::uint32_t& limb : limbs) {
            const std::uint64_t v = static_cast<std::uint64_t>(limb) * factor + carry;
            limb = static_cast<std::uint32_t>(v % 1000000000u);
            carry = v / 1000000000u;
        }
        if (carry) limbs.push_back(static_cast<std::uint32_t>(carry));
    }
    while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
    std::string out = std::to_string(limbs.back());
    for (std::size_t k = limbs.size() - 1; k-- > 0;) {
        const std::string part = std::to_string(limbs[k]);
        out += std::string(9 - part.size(), '0') + part;
    }
    return out;
}

}  // namespace

std::string NumberBytes(const Number5& n) {
    char text[20];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X", n[0], n[1], n[2], n[3], n[4]);
    return text;
}

std::string ExactNumber(const Number5& n) {
    if (n[0] == 0) return "0";
    const std::uint32_t mantissa = static_cast<std::uint32_t>((n[1] | 0x80) << 24 | n[2] << 16 | n[3] << 8 | n[4]);
    const int power = n[0] - 128 - 32;  // the value is mantissa * 2^power
    const std::string sign = (n[1] & 0x80) ? "-" : "";
    if (power >= 0) return sign + Digits(mantissa, 2, power);
    // mantissa / 2^k is mantissa * 5^k / 10^k: k decimals.
    const int k = -power;
    std::string digits = Digits(mantissa, 5, k);
    if (digits.size() <= static_cast<std::size_t>(k))
        digits.insert(0, static_cast<std::size_t>(k) + 1 - digits.size(), '0');
    std::string whole = digits.substr(0, digits.size() - static_cast<std::size_t>(k)),
                fraction = digits.substr(whole.size());
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return sign + whole + (fraction.empty() ? "" : "." + fraction);
}

std::string PrintedNumber(const Number5& n) {
    double x = NumberValue(n);
    if (x == 0) return "0";
    std::string out = x < 0 ? "-" : "";
    x = std::fabs(x);
    // Eight significant digits, and the power of ten of the first, as the
    // ROM's PRINT makes them: the value rounded half up to nine digits, and
    // those again to eight (so 0.8414709848 prints 0.84147099, and
    // 2147483648 prints 2147483700).  The value's first ten digits, cut,
    // not rounded, decide both (25 digits of it: far past any carry).
    char text[48];
    std::snprintf(text, sizeof text, "%.24e", x);
    long long ten = 0;
    int taken = 0;
    for (const char* c = text; *c && *c != 'e' && taken < 10; ++c)
        if (*c >= '0' && *c <= '9') ten = ten * 10 + (*c - '0'), ++taken;
    int exponent = std::atoi(std::strchr(text, 'e') + 1);
    long long nine = (ten + 5) / 10, eight = (nine + 5) / 10;
    if (eight >= 100000000) eight /= 10, ++exponent;  // 9.99999995 is 10.000000
    std::string digits = std::to_string(eight);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    if (exponent >= 13 || exponent < -5) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        return out + "E" + (exponent < 0 ? "-" : "+") + std::to_string(std::abs(exponent));
    }
    if (exponent < 0) {
        // Below 1: a 0 before the point only from 0.1 on.
        return out + (exponent == -1 ? "0." : ".") + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0');
    return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

}  // namespace basforge

namespace basforge {

std::string NumberText(const Number5& n, int rule) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "{%02X %02X %02X %02X %02X}", n[0], n[1], n[2], n[3], n[4]);
    if (n[0] == 0) return n == Number5{} ? "0" : hex;
    const double x = std::fabs(NumberValue(n));
    const std::string sign = (n[1] & 0x80) ? "-" : "";
    std::string best;
    for (int digits = 0; digits <= 17; ++digits) {
        char text[40];
        // Digits 0: a whole number written out.
        if (digits == 0 && !(x == std::floor(x) && x < 1e12)) continue;
        if (digits == 0)
            std::snprintf(text, sizeof text, "%.0f", x);
        else
            std::snprintf(text, sizeof text, "%.*G", digits, x);
        // As a literal is written: the exponent without a + or leading 0s.
        std::string literal = text;
        const std::size_t e = literal.find('E');
        if (e != std::string::npos) {
            std::string power = literal.substr(e + 1);
            const bool minus = power[0] == '-';
            if (power[0] == '+' || power[0] == '-') power.erase(0, 1);
            while (power.size() > 1 && power[0] == '0') power.erase(0, 1);
            literal = literal.substr(0, e) + "E" + (minus ? "-" : "") + power;
        }
        Number5 back{};
        const auto* p = reinterpret_cast<const std::uint8_t*>(literal.c_str());
        if (NumberExtent(p) != static_cast<int>(literal.size()) ||
            !HiddenNumber(p, static_cast<int>(literal.size()), back.data(), rule))
            continue;
        if (!sign.empty() && back[0]) back[1] = static_cast<std::uint8_t>(back[1] | 0x80);
        if (back == n && (best.empty() || literal.size() < best.size())) best = literal;
    }
    return best.empty() ? hex : sign + best;
}

}  // namespace basforge

namespace basforge {

std::string QuotedText(const std::vector<std::uint8_t>& codes, std::size_t from, std::size_t count) {
    std::string out = "\"";
    for (std::size_t k = from; k < from + count && k < codes.size(); ++k) out += DisplayCharText(codes[k]);
    return out + "\"";
}

namespace {

std::string Elements(const Variable& v, std::size_t dim, std::size_t* at, const NumberFormat& number) {
    const bool chars = v.kind == Variable::kCharArray;
    if (chars && dim + 1 == v.dims.size()) {
        const std::string text = QuotedText(v.text, *at, static_cast<std::size_t>(v.dims[dim]));
        *at += static_cast<std::size_t>(v.dims[dim]);
        return text;
    }
    std::string out;
    for (int k = 0; k < v.dims[dim]; ++k) {
        if (k) out += ", ";
        const bool strings = chars && dim + 2 == v.dims.size();
        if (dim + 1 < v.dims.size())
            out += strings ? Elements(v, dim + 1, at, number) : "(" + Elements(v, dim + 1, at, number) + ")";
        else if (*at < v.numbers.size())
            out += number(v.numbers[(*at)++]);
    }
    return out;
}

}  // namespace

std::string VariableName(const Variable& v) {
    std::string dims;
    for (const int d : v.dims) dims += (dims.empty() ? "(" : ",") + std::to_string(d);
    return v.name + (dims.empty() ? "" : dims + ")");
}

std::string VariableValue(const Variable& v, const NumberFormat& number) {
    std::size_t at = 0;
    switch (v.kind) {
    case Variable::kNumber: return number(v.numbers[0]);
    case Variable::kString: return QuotedText(v.text, 0, v.text.size());
    case Variable::kNumberArray:
    case Variable::kCharArray: return Elements(v, 0, &at, number);
    case Variable::kForLoop:
        return number(v.numbers[0]) + " (FOR " + v.name + " ... TO " + number(v.numbers[1]) + " STEP " +
               number(v.numbers[2]) + ", NEXT goes on at line " + std::to_string(v.loop_line) + ")";
    }
    return "";
}

}  // namespace basforge
