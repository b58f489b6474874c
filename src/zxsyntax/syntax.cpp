// The ROM's line check: one left-to-right walk of a pointer over the codes,
// which stops at the first one that does not fit.  Statements by their
// operand sequences, expressions by an operator stack with the ROM's
// priorities and its number/string type checks.
#include "syntax.h"

#include <cmath>
#include <vector>

#include "basforge.h"

namespace basforge {

namespace {

// ZX81 character codes the check looks at.
constexpr std::uint8_t kSpace = ch::SPACE, kQuote = ch::QUOTE, kDollar = ch::DOLLAR, kOpen = ch::OPEN,
                       kClose = ch::CLOSE, kGreater = ch::GREATER, kLess = ch::LESS, kEquals = ch::EQUALS,
                       kPlus = ch::PLUS, kMinus = ch::MINUS, kTimes = ch::TIMES, kDivide = ch::DIVIDE,
                       kSemicolon = ch::SEMICOLON, kComma = ch::COMMA, kPoint = ch::POINT, kDigit0 = ch::DIGIT_0,
                       kDigit9 = ch::DIGIT_9, kLetterA = ch::A, kLetterZ = ch::Z, kLetterE = ch::E, kRnd = 0x40,
                       kInkey = 0x41, kPi = 0x42;

bool IsDigitCode(std::uint8_t c) { return c >= kDigit0 && c <= kDigit9; }
bool IsLetterCode(std::uint8_t c) { return c >= kLetterA && c <= kLetterZ; }
bool IsCommand(std::uint8_t c) { return c >= tok::kFirstStatement; }
bool IsFunction(std::uint8_t c) { return c >= tok::CODE && c <= tok::CHR_S; }

enum Type { kNumber, kString };

// A pending operator: its priority, the ROM's operator number, the type it
// wants on its right and the type it gives.
struct Op {
    int priority;
    int number;
    Type expects;
    Type gives;
};

// The binary operators after a number: priority and number.
bool BinaryOp(std::uint8_t c, Op* op) {
    switch (c) {
    case kMinus: *op = {6, 3, kNumber, kNumber}; return true;
    case kTimes: *op = {8, 4, kNumber, kNumber}; return true;
    case kDivide: *op = {8, 5, kNumber, kNumber}; return true;
    case tok::POWER: *op = {10, 6, kNumber, kNumber}; return true;
    case tok::OR: *op = {2, 7, kNumber, kNumber}; return true;
    case tok::AND: *op = {3, 8, kNumber, kNumber}; return true;
    case tok::AT_MOST: *op = {5, 9, kNumber, kNumber}; return true;
    case tok::AT_LEAST: *op = {5, 10, kNumber, kNumber}; return true;
    case tok::NOT_EQUAL: *op = {5, 11, kNumber, kNumber}; return true;
    case kGreater: *op = {5, 12, kNumber, kNumber}; return true;
    case kLess: *op = {5, 13, kNumber, kNumber}; return true;
    case kEquals: *op = {5, 14, kNumber, kNumber}; return true;
    case kPlus: *op = {6, 15, kNumber, kNumber}; return true;
    default: return false;
    }
}

// A function as a pending operator (priority 16): CODE VAL LEN take a
// string, STR$ CHR$ give one.
Op FunctionOp(std::uint8_t c) {
    const int number = 25 + (c - tok::CODE);
    const Type expects = c <= tok::LEN ? kString : kNumber;
    const Type gives = c >= tok::STR_S ? kString : kNumber;
    return {16, number, expects, gives};
}

// What a numeric value was read as, for a '(' right after it.
enum class Kind { kLiteral, kRndPi, kLongName, kArray, kOther };

struct Value {
    Type type = kNumber;
    Kind kind = Kind::kOther;
    int extra = 0;  // the long name's first letter, or the array's subscripts
};

// What a string that runs to the end of the line is refused for.
constexpr const char kClosingQuote[] = "a closing quote: the string runs to the end of the line";

// Thrown where the ROM stops: the walk ends at once.
struct Refused {
    const char* expected;
    int not_a_statement;
};

class Walker {
  public:
    Walker(const std::uint8_t* body, int length, std::vector<Op>* stack)
        : body_(body), length_(length), stack_(*stack) {
        stack_.clear();
    }

    int pos() const { return pos_; }

    void Line() {
        Look();
        if (AtEnd()) return;
        Statement();
    }

  private:
    const std::uint8_t* body_;
    int length_;
    std::vector<Op>& stack_;  // the pending operators of every expression open, each above its own bottom
    int pos_ = 0;

    // ---------------------------------------------------------- the pointer
    bool AtEnd() const { return pos_ >= length_; }
    std::uint8_t Code() const { return AtEnd() ? kNewline : body_[pos_]; }
    // The ROM inserts hidden numbers after its check: they are not there.
    void SkipHidden() {
        while (pos_ < length_ && body_[pos_] == kNumberMark) pos_ = pos_ + 6 < length_ ? pos_ + 6 : length_;
    }
    void Look() {
        while (!AtEnd() && body_[pos_] == kSpace) {
            ++pos_;
            SkipHidden();
        }
    }
    void RawStep() {
        ++pos_;
        SkipHidden();
    }
    void Step() {
        RawStep();
        Look();
    }
    [[noreturn]] void Refuse(const char* expected, int not_a_statement = -1) {
        throw Refused{expected, not_a_statement};
    }

    void End() {
        Look();
        if (!AtEnd()) Refuse("the end of the line: a ZX81 line holds one complete statement");
    }
    void Separator(std::uint8_t code, const char* expected) {
        Look();
        if (Code() != code) Refuse(expected);
        Step();
    }

    // ---------------------------------------------------------- statements
    void Statement() {
        const int at = pos_;
        const std::uint8_t command = Code();
        Step();
        if (!IsCommand(command)) Refuse("a statement keyword (PRINT, LET, GOTO ...) to start the statement", at);
        Command(command);
    }

    void Command(std::uint8_t command) {
        switch (command) {
        case tok::LET: {
            const Type type = Variable().type;
            Separator(kEquals, "`=' after the variable");
            if (Expression().type != type)
                Refuse(type == kNumber ? "a number: the variable is numeric" : "a string: the variable is a string");
            End();
            return;
        }
        case tok::GOTO:
        case tok::GOSUB:
        case tok::PAUSE:
            Number();
            End();
            return;
        case tok::IF:
            Number("a number (or a comparison) as the condition");
            Separator(tok::THEN, "THEN after the condition");
            Look();
            if (AtEnd()) return;  // nothing after THEN: the ROM takes it
            Statement();
            return;
        case tok::STOP:
        case tok::RETURN:
        case tok::NEW:
        case tok::CONT:
        case tok::CLEAR:
        case tok::CLS:
        case tok::SCROLL:
        case tok::SLOW:
        case tok::FAST:
        case tok::COPY: End(); return;
        case tok::FOR:
            ControlVariable();
            Separator(kEquals, "`=' after the control variable");
            Number();
            Separator(tok::TO, "TO after the first value");
            Number();
            Look();
            if (Code() == tok::STEP) {
                Step();
                Number();
            }
            End();
            return;
        case tok::NEXT:
            ControlVariable();
            End();
            return;
        case tok::PRINT:
        case tok::LPRINT: PrintList(); return;
        case tok::INPUT:
            Variable();
            End();
            return;
        case tok::DIM: Dim(); return;
        case tok::REM:
            pos_ = length_;  // everything up to NEWLINE
            return;
        case tok::RUN:
        case tok::LIST:
        case tok::LLIST:
        case tok::RAND:
            Look();
            if (AtEnd()) return;
            Number();
            End();
            return;
        case tok::POKE:
        case tok::PLOT:
        case tok::UNPLOT:
            Number();
            Separator(kComma, "`,' between the two values");
            Number();
            End();
            return;
        case tok::SAVE:
        case tok::LOAD:
            // A string; nothing after it is looked at.
            if (Expression().type != kString) Refuse("a string: the program's name");
            pos_ = length_;
            return;
        default: Refuse("a statement keyword");
        }
    }

    void PrintList() {
        Look();
        if (AtEnd()) return;
        for (;;) {
            if (Code() == kComma || Code() == kSemicolon) {
                Step();
                if (AtEnd()) return;
                continue;
            }
            if (Code() == tok::AT) {
                Step();
                Number();
                Separator(kComma, "`,' between AT's line and column");
                Number();
            } else if (Code() == tok::TAB) {
                Step();
                Number();
            } else {
                Expression();
            }
            Look();
            if (Code() == kComma || Code() == kSemicolon) continue;
            if (!AtEnd()) Refuse("`;' or `,' between two items, or the end of the line");
            return;
        }
    }

    // A single letter, not a string, not subscripted.
    void ControlVariable() {
        Look();
        if (!IsLetterCode(Code())) Refuse("a control variable of one letter");
        Step();
        if (Code() == kOpen) Refuse("a control variable of one letter, not an array element");
        if (Code() == kDollar) {
            Step();
            Refuse("a numeric control variable of one letter");
        }
        if (IsLetterCode(Code()) || IsDigitCode(Code())) {
            while (IsLetterCode(Code()) || IsDigitCode(Code())) Step();
            Refuse("a control variable of one letter");
        }
    }

    void Dim() {
        Look();
        if (!IsLetterCode(Code())) Refuse("an array name of one letter");
        Step();
        if (Code() == kDollar) {
            Step();
            if (Code() != kOpen) Refuse("`(' after the array name");
        } else if (Code() != kOpen) {
            while (IsLetterCode(Code()) || IsDigitCode(Code())) Step();
            Refuse("an array name of one letter followed by `('");
        }
        Subscripts();
        End();
    }

    // ---------------------------------------------------------- names
    // A variable reference, with its subscripts or slices.
    Value Variable() {
        Look();
        if (!IsLetterCode(Code())) Refuse("a variable");
        const std::uint8_t first = Code();
        Step();
        Value v;
        if (Code() == kOpen) {
            v.kind = Kind::kArray;
            v.extra = Subscripts();
            return v;
        }
        if (Code() == kDollar) {
            Step();
            v.type = kString;
            if (Code() == kOpen) StringSubscripts();
            return v;
        }
        if (!IsLetterCode(Code()) && !IsDigitCode(Code())) return v;  // one letter
        while (IsLetterCode(Code()) || IsDigitCode(Code())) Step();
        v.kind = Kind::kLongName;
        v.extra = first;
        return v;
    }

    // A(...) and DIM's bracket: numbers separated by commas, then ')';
    // returns their count.
    int Subscripts() {
        Step();  // past '('
        int count = 0;
        for (;;) {
            Number();
            ++count;
            Look();
            if (Code() == kComma) {
                Step();
                continue;
            }
            if (Code() != kClose) Refuse("`,' or `)' after a subscript");
            Step();
            return count;
        }
    }

    // A$(...): subscripts, empty ones allowed, ending in a slice or not.
    void StringSubscripts() {
        Step();  // past '('
        for (;;) {
            if (Code() == kClose) break;
            if (Code() == tok::TO) {
                AfterTo();
                break;
            }
            Number();
            Look();
            if (Code() == kComma) {
                Step();
                continue;
            }
            if (Code() == tok::TO) {
                AfterTo();
                break;
            }
            if (Code() != kClose) Refuse("`,', TO or `)' in the string's subscripts");
            break;
        }
        Step();  // past ')'
        while (Code() == kOpen) Slice();
    }

    // ( n ), ( n TO m ), ( TO m ), ( n TO ), ( ): after a string value.
    void Slice() {
        Step();  // past '('
        if (Code() != kClose) {
            if (Code() == tok::TO) {
                AfterTo();
            } else {
                Number();
                Look();
                if (Code() == tok::TO)
                    AfterTo();
                else if (Code() != kClose)
                    Refuse("TO or `)' in the slice");
            }
        }
        Step();  // past ')'
    }

    // The pointer on TO: what may follow it up to the ')'.
    void AfterTo() {
        Step();
        if (Code() == kClose) return;
        Number();
        Look();
        if (Code() != kClose) Refuse("`)' after the slice");
    }

    // ---------------------------------------------------------- expressions
    void Number(const char* expected = "a number, not a string") {
        if (Expression().type != kNumber) Refuse(expected);
    }

    // The ROM computes a literal's value as it reads it (from its codes: a
    // space or a hidden number between two literals of the text joins them
    // into one here, as on the ZX81); from 2^127 up it refuses the line.
    void NumberLiteral() {
        static constexpr double kTooBig = 170141183460469231731687303715884105728.0;  // 2^127
        static constexpr const char* kRange = "a smaller number: a ZX81's numbers end below 1.7014118E38";
        double value = 0;
        while (IsDigitCode(Code())) {
            value = value * 10 + (Code() - kDigit0);
            if (value >= kTooBig) Refuse(kRange);
            Step();
        }
        if (Code() == kPoint) {
            Step();
            for (double scale = 0.1; IsDigitCode(Code()); scale /= 10) {
                value += (Code() - kDigit0) * scale;
                Step();
            }
        }
        if (Code() == kLetterE) {
            Step();
            const bool negative = Code() == kMinus;
            if (Code() == kPlus || Code() == kMinus) Step();
            int exponent = 0;
            for (; IsDigitCode(Code()); Step())
                exponent = exponent < 10000 ? exponent * 10 + (Code() - kDigit0) : exponent;
            if (!negative && value != 0 && value * std::pow(10.0, exponent) >= kTooBig) Refuse(kRange);
        }
    }

    // An operand: prefix operators are pushed, the primary read; *bracketed
    // tells that it ended with a ')' (the code after it is taken as it is).
    Value Operand(bool* bracketed) {
        *bracketed = false;
        for (;;) {
            Look();
            const std::uint8_t c = Code();
            if (c == kMinus) {
                stack_.push_back({9, 24, kNumber, kNumber});
            } else if (c == tok::NOT) {
                stack_.push_back({4, 44, kNumber, kNumber});
            } else if (IsFunction(c)) {
                stack_.push_back(FunctionOp(c));
            } else {
                break;
            }
            Step();
        }
        const std::uint8_t c = Code();
        Value v;
        if (c == kRnd || c == kPi) {
            v.kind = Kind::kRndPi;
            Step();
        } else if (c == kInkey) {
            v.type = kString;
            Step();
        } else if (IsDigitCode(c) || c == kPoint) {
            v.kind = Kind::kLiteral;
            NumberLiteral();
        } else if (IsLetterCode(c)) {
            v = Variable();
        } else if (c == kOpen) {
            RawStep();
            v.type = Expression().type;
            if (Code() != kClose) Refuse("`)' to close the bracket");
            ++pos_;                   // raw: a space after it ends the expression
            v.kind = Kind::kLiteral;  // a '(' after it ends the expression too
            *bracketed = true;
        } else if (c == kQuote) {
            ++pos_;
            while (!AtEnd() && body_[pos_] != kQuote) ++pos_;
            if (AtEnd()) Refuse(kClosingQuote);
            Step();
            v.type = kString;
        } else {
            Refuse("a value: a number, a string, a variable or a function");
        }
        return v;
    }

    // The expression at the pointer, as the ROM scans it with its own stack.
    Value Expression() {
        const std::size_t bottom = stack_.size();
        bool pushed = false;  // an operator has been pushed in this expression
        Op last{};            // the one pushed last
        for (;;) {
            const std::size_t before = stack_.size();
            bool bracketed;
            Value v = Operand(&bracketed);
            if (stack_.size() > before) {
                pushed = true;
                last = stack_.back();
            }
            if (bracketed && Code() == kSpace) {
                // ends at once, below
            } else {
                if (!bracketed) Look();
                while (v.type == kString && Code() == kOpen) {
                    Slice();
                    v.kind = Kind::kOther;
                    bracketed = false;
                }
            }
            // The operator after the operand, or p = 0: the end.
            Op op{};
            const std::uint8_t c = Code();
            bool is_op = BinaryOp(c, &op);
            if (!is_op && c == kOpen && v.type == kNumber) {
                switch (v.kind) {
                case Kind::kRndPi:
                    if (pushed) {
                        op = last;
                        is_op = true;
                    }
                    break;
                case Kind::kLongName:
                    op = {2 * v.extra, 32, kString, kNumber};
                    is_op = true;
                    break;
                case Kind::kArray:
                    op = {256 - v.extra, 0, kString, kNumber};
                    is_op = true;
                    break;
                default: break;
                }
            }
            const int p = is_op ? op.priority : 0;
            // Apply what binds at least as tightly; its right operand's type is checked now.
            while (stack_.size() > bottom && stack_.back().priority >= p) {
                if (v.type != stack_.back().expects)
                    Refuse(stack_.back().expects == kNumber ? "a number: a string came before this"
                                                            : "a string: a number came before this");
                v.type = stack_.back().gives;
                v.kind = Kind::kOther;
                stack_.pop_back();
            }
            if (p == 0) {
                Look();
                return v;
            }
            if (v.type == kString) {
                const int m = op.number + 8;
                if (m < 16) Refuse("an operator that takes a string (+, a comparison or AND) after the string");
                if (m == 16)
                    op = {op.priority, m, kNumber, kString};
                else if (m == 23)
                    op = {op.priority, m, kString, kString};
                else
                    op = {op.priority, m, kString, kNumber};
            }
            stack_.push_back(op);
            pushed = true;
            last = op;
            Step();
        }
    }
};

}  // namespace

bool CheckLineSyntax(const std::uint8_t* body, int length, SyntaxError* error) {
    std::vector<Op> stack;
    Walker walker(body, length, &stack);
    try {
        walker.Line();
        return true;
    } catch (const Refused& refused) {
        error->at = walker.pos() < length ? walker.pos() : length;
        error->expected = refused.expected;
        error->not_a_statement = refused.not_a_statement;
        error->open_string = refused.expected == kClosingQuote;
        return false;
    }
}

}  // namespace basforge
