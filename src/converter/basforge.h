// basforge: ZX81 BASIC text to .P image converter.
//
// The converter as a library: the settings a run is given, failures as
// values, reading options and numbers, and the conversion of program text
// in memory.  The character rules are in charset.h, the ZX81's tables in
// zx81.h; a run as a value, its stages and the state it owns in run.h,
// for the tools built on its stages.
#ifndef BASFORGE_BASFORGE_H
#define BASFORGE_BASFORGE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "charset.h"
#include "zx81.h"

namespace basforge {

// ---------------------------------------------------------------- settings
// How a literal's hidden value is computed: rounded to the nearest
// five-byte number, or exactly as the ZX81's ROM computes it when the line
// is typed.  The extended form's #!numbers directive switches between them.
enum NumberRule { kNearestRule = 0, kZX81Rule = 1 };

// What a run is given: the command line's settings, as a value.  Every run
// starts from its settings with all run state fresh.
struct Settings {
    int UseLabels = 0;               // -l: labels mode
    int iStartLineNum = 10;          // -s: labels mode's first line number
    int iLineInc = 2;                // -i: labels mode's step
    int UseExtended = 0;             // -e: the extended text form
    int UseUtf8 = 0;                 // -u: UTF-8 input, the ZX81's characters as themselves
    int iNumberRule = kNearestRule;  // the rule a run starts with (#!numbers may change it)
    std::string sInFile;             // "": standard input
    std::string sOutFile = "out.p";  // "-": standard output
};

// ---------------------------------------------------------------- failures
// A failure (or a warning) as data: where it happened and what it is.  The
// converter's default handler prints Text(), the words basforge has always
// printed; other tools read the fields.
// What a failure or a problem is, for a caller that words some of them its
// own way (the web page has no command line to point at); basforge's own
// words are always the message, and the arguments those words hold.
enum class What {
    kOther,
    kNumbersPastEnd,   // labels mode's numbers pass 9999 (args: the step)
    kFitsCollapsed,    // fits 1K once collapsed (args: what it needs, where it reaches, 1K's end)
    kLooksLikeLabels,  // no line starts with a number: the text may be labels mode's
    kTouchingKeyword,  // a keyword against a letter stays letters (THENPRINT)
    kOpenString,       // a string runs to the end of its line
    kNotAStatement,    // the ZX81 refuses a line where a statement's keyword should be
};

struct Failure {
    What what = What::kOther;
    std::vector<std::string> args;
    bool warning = false;
    int input_line = 0;        // the physical line its "line N: " names; 0: it belongs to no line
    int line = 0;              // the physical line and 1-based column of the place it
    int column = 0;            //   concerns (0 with input_line 0)
    int basic_line = -1;       // the BASIC line's number, -1 before the line has one
    bool input_ended = false;  // reading cannot go on after it
    std::string message;       // what, without "line N: ", "warning: " or the line end
    // "line 3: undefined label\n", or the message and a line end; "" for none.
    std::string Text() const;
};

// A failure met where it cannot be returned (deep in a stage of the
// converter): thrown, and caught by the entry point the call came in
// through, which returns it as a value; only a command's main or the web
// page turns it into words.
struct Stopped {
    Failure failure;
};
// A failure that belongs to no line, its message formatted as printf
// formats (a trailing line end dropped): how the libraries and commands
// outside the converter fail, by returning it.
Failure Failed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ------------------------------------------------------------ command line
// The option scanner, as a value: options end at the first element that is
// not an option (no reordering, no "--" marker); an option's argument is
// always the whole next element.
struct OptionScanner {
    int optind = 1;
    const char* optarg = nullptr;
    int optopt = 0;
    // Returns the next option letter, '?' on an error, -1 when the options end.
    int Next(int argc, char* const argv[], const char* optstring);

  private:
    unsigned optpos_ = 1;
};
// The value of a number given to an option into *value: an optional sign
// and decimal digits, nothing else, from low to high; false for any other
// text (which no range check may take for a number) or value.
bool OptionNumber(const char* text, int low, int high, int* value);
// A number of a file or a protocol message (a directive's line, a key
// count, an editor's setting) into *value: decimal digits, or with hex
// 0x and hexadecimal digits; no sign, no blanks; from low to high.  Leading
// zeros are decimal (010 is ten).
bool ReadNumber(const char* text, long low, long high, long* value, bool hex = false);
// The text's lines, each with its line end when keep_ends: a last line
// with no line end is one, an empty text has none.
std::vector<std::string> TextLines(const std::string& text, bool keep_ends);
// basforge's options: the settings, or that the usage text was asked for
// (-h, or more than one file), or the failure.
struct ParsedOptions {
    Settings settings;
    bool usage = false;
    bool start_given = false, step_given = false;  // -s, -i were given (a file header's give way to them)
    std::optional<Failure> failure;
};
ParsedOptions ParseOptions(int argc, char* const argv[]);
// The file header: a text whose first line is "# basforge OPTIONS" (a
// comment to basforge) asks for those options, read as ParseOptions reads
// a command line; a file name among them (as a command line copied into
// the header has) is the file's own and changes nothing.  A first line
// "# basforge" followed by a word that is no option ("# basforge test
// program") is a comment, no header.  Every tool reads it here.
struct FileHeader {
    bool present = false;            // the first line is a header
    std::vector<std::string> words;  // its words, "basforge" first
    ParsedOptions options;           // its options over the defaults; .failure when basforge refuses them
};
FileHeader ReadFileHeader(const char* text, std::size_t size);
// The settings for a text: given's, with what a sound header asks for
// (the switches -l, -e and -u added; its -s and -i where it gives them and
// the command line gives none: start_given, step_given).
Settings WithHeader(const Settings& given, const FileHeader& header, bool start_given, bool step_given);
// The usage text.
extern const char kUsage[];

// ------------------------------------------------------ conversion
// A conversion's outcome: the image, or the failure that stopped it, and
// the warnings met on the way, in order.
struct Conversion {
    std::vector<std::uint8_t> image;
    std::optional<Failure> failure;
    std::vector<Failure> warnings;
};
// Converts the program text in memory (size bytes; it may be empty) with
// the settings; the input file named in them is not read.
Conversion ConvertText(const Settings& settings, const char* text, std::size_t size);

}  // namespace basforge

#endif
