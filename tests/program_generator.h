// Random program text from the pieces of real ones, for the tests that
// compare the commands with each other on many programs.
#ifndef BASFORGE_TESTS_PROGRAM_GENERATOR_H
#define BASFORGE_TESTS_PROGRAM_GENERATOR_H

#include <cctype>
#include <cstring>
#include <random>
#include <string>

namespace testing_support {

// Random programs from the pieces of real ones: keywords in mixed case,
// names, strings with escapes and inverse video, numbers of every form, REM.
class ProgramGenerator {
  public:
    explicit ProgramGenerator(unsigned seed) : rng_(seed) {}

    std::string Program() {
        std::string text;
        int number = 0;
        for (int n = Pick(1, 12); n > 0; --n) {
            number += Pick(1, 300);
            text += std::to_string(number) + " " + Statement() + "\n";
        }
        return text;
    }

  private:
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    template <std::size_t N>
    const char* OneOf(const char* const (&items)[N]) {
        return items[Pick(0, N - 1)];
    }

    std::string MixCase(std::string word) {
        for (char& c : word)
            if (Pick(0, 1)) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return word;
    }

    std::string Name() {
        static const char* const names[] = {"a",   "b",        "x1",  "total", "form", "score",  "n",
                                            "pip", "a$",       "z9",  "sto",   "x13",  "ab12",   "p2q3",
                                            "x10", "score100", "a1b", "q0",    "n123", "y2k2000"};
        return MixCase(OneOf(names));
    }

    std::string Number() {
        static const char* const numbers[] = {"0",    "1",    "10",        "65535",    "0.5",           ".25",  "1.5e3",
                                              "2e-3", "1e10", "123456789", "3.14159",  "0.1",           "7",    "1E38",
                                              "100",  "5.",   ".5e3",      "1e",       "1e+",           "007",  "1.2.3",
                                              "+5",   "-.5",  "2E+2",      "0.000001", "9.99999999999", "1E-38"};
        return OneOf(numbers);
    }

    // Any printable character that converts where it stands: in a string all
    // but the five with no ZX81 code and ~, the escape and inverse prefixes
    // and the quote; in REM text all but those five and %.
    std::string Printable(bool in_rem) {
        for (;;) {
            const char c = static_cast<char>(Pick(0x20, 0x7E));
            const bool stops = std::strchr("!&'@", c) || c == '%' || (!in_rem && std::strchr("~\\\"", c));
            if (!stops) return std::string(1, c);
        }
    }

    std::string String() {
        static const char* const pieces[] = {
            "a", "hello", " ", "  ", "\\::", "\\' ", "\\.:", "\\##", "\\~~", "\\!!", "%a",    "%b", "% ", "%\"", "#",
            "$", "(1)",   "?", ";",  ":",    ",",    ".",    "<>",   "=",    "+-*/", "print", "to", "9",  "x13", "1e5"};
        std::string s = "\"";
        for (int n = Pick(0, 5); n > 0; --n) s += Pick(0, 2) ? OneOf(pieces) : Printable(false);
        if (Pick(0, 4) == 0) s += "\\\"";  // a quote image, last: it unsettles the string tracking
        return s + "\"";
    }

    std::string Expression() {
        static const char* const functions[] = {"int ",  "abs ", "sgn ",  "sqr ", "len ", "val ", "code ", "chr$ ",
                                                "str$ ", "not ", "peek ", "usr ", "sin ", "exp ", "ln "};
        static const char* const operators[] = {"+",  "-",  "*", "/", "**",    "=",   "<>",
                                                "<=", ">=", "<", ">", " and ", " or "};
        std::string e;
        for (int n = Pick(1, 3); n > 0; --n) {
            if (!e.empty()) e += MixCase(OneOf(operators));
            switch (Pick(0, 5)) {
            case 0: e += Name(); break;
            case 1: e += MixCase(OneOf(functions)) + Number(); break;
            case 2: e += MixCase(Pick(0, 1) ? "rnd" : "pi"); break;
            case 3: e += "(" + Name() + "+" + Number() + ")"; break;
            default: e += Number();
            }
        }
        return e;
    }

    std::string Statement() {
        switch (Pick(0, 11)) {
        case 0: return MixCase("print ") + Expression() + ";" + String();
        case 1:
            return MixCase("let ") + Name() + "=" + Expression() + (Pick(0, 3) ? "" : "+" + Name() + " " + Number());
        case 2:
            return MixCase("if ") + Expression() + MixCase(" then ") + MixCase(Pick(0, 1) ? "goto " : "go to ") +
                   Number();
        case 3:
            return MixCase("for ") + "i=" + Number() + MixCase(" to ") + Expression() + MixCase(" step ") + Number();
        case 4:
            return MixCase("print at ") + Number() + "," + Number() + ";" + String() + ";" + MixCase("tab ") + Number();
        case 5: {
            static const char* const text[] = {"hello", " two  spaces", "print goto", "#$()",
                                               "a\\b",  "1.5e3",        "\"q\"",      ":;,."};
            std::string rem = MixCase("rem") + (Pick(0, 1) ? " " : "  ") + OneOf(text);
            for (int n = Pick(0, 4); n > 0; --n) rem += Printable(true);
            return rem;
        }
        case 6: return MixCase(Pick(0, 1) ? "gosub " : "go sub ") + Number();
        case 7: return MixCase("poke ") + Number() + "," + Expression();
        case 8: return MixCase("input ") + Name();
        case 9: {
            static const char* const words[] = {"cls",  "return", "stop", "fast", "slow",  "rand", "randomize",
                                                "cont", "scroll", "new",  "copy", "llist", "clear"};
            return MixCase(OneOf(words));
        }
        case 10: return MixCase("plot ") + Number() + "," + Number() + ":" + MixCase("next ") + Name();
        default: return MixCase("print ") + String() + ";" + Name() + ";" + MixCase("inkey$");
        }
    }

    std::mt19937 rng_;
};

}  // namespace testing_support

#endif
