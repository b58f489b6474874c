// Checking program text as basforge reads it: every error basforge would
// stop on, and warnings for what a ZX81 refuses or does differently from
// what the text suggests, each with its physical line and column.
#ifndef BASFORGE_CHECK_H
#define BASFORGE_CHECK_H

#include <string>
#include <vector>

namespace basforge {

struct Problem {
    int line = 0;    // physical input line; 0 for the file as a whole
    int column = 0;  // 1-based, in characters; 0 with line 0
    enum Kind { kError, kWarning, kNote } kind = kError;
    std::string message;
};

// The settings a check runs with (basforge's options that shape reading).
struct CheckSettings {
    bool labels = false;
    int start_line = 10;
    int line_step = 2;
    bool extended = false;
    bool utf8 = false;
};

// Checks the program in the file (nullptr: standard input) and returns its
// problems in the order of the text, the whole-file ones last.  Resets the
// converter's run state.
std::vector<Problem> CheckProgram(const char* file, const CheckSettings& settings);

// "error", "warning" or "note".
const char* KindName(Problem::Kind kind);

// One problem in the GNU format editors read: FILE:LINE:COLUMN: KIND: TEXT
// (FILE: KIND: TEXT for the file as a whole).
std::string FormatProblem(const std::string& file, const Problem& problem);

}  // namespace basforge

#endif
