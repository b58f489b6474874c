// Checking program text as basforge reads it: every error basforge would
// stop on, and warnings for what a ZX81 refuses or does differently from
// what the text suggests, each with its physical line and column.
#ifndef BASFORGE_CHECK_H
#define BASFORGE_CHECK_H

#include <cstddef>
#include <string>
#include <vector>

#include "basforge.h"

namespace basforge {

struct Problem {
    int line = 0;    // physical input line; 0 for the file as a whole
    int column = 0;  // 1-based, in characters; 0 with line 0
    enum Kind { kError, kWarning, kNote } kind = kError;
    std::string message;
    bool as_typed = false;          // an error of the ZX81's own check of a typed line, not one basforge stops on
    What what = What::kOther;       // for a caller with words of its own (basforge.h)
    std::vector<std::string> args;  //   and the arguments of the message
};

// Checks program text (a file's, an editor's unsaved buffer, the web
// page's) as basforge reads it with those settings, and returns its
// problems in the order of the text, the whole-file ones last.
std::vector<Problem> CheckText(const Settings& settings, const char* text, std::size_t size);

// "error", "warning" or "note".
const char* KindName(Problem::Kind kind);

// One problem in the GNU format editors read: FILE:LINE:COLUMN: KIND: TEXT
// (FILE: KIND: TEXT for the file as a whole).
std::string FormatProblem(const std::string& file, const Problem& problem);

}  // namespace basforge

#endif
