// basforge: ZX81 BASIC text to .P image converter.
//
// The converter as a library: ZX81 codes and character rules, the settings
// a run is given, failures as data, and the conversion of program text from
// a file or from memory.  The stages and the run state behind them are in
// run.h, for the converter's own files and the tools built on its stages.
// Everything lives in namespace basforge so that names such as getopt
// cannot collide with the C library.
#ifndef BASFORGE_BASFORGE_H
#define BASFORGE_BASFORGE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "zx81.h"

namespace basforge {

// ASCII letters, digits and white space, as the text's rules know them
// (whatever the locale).
constexpr bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool IsSpace(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// ---------------------------------------------------------------- ZX81 codes
constexpr std::uint8_t kMarker = 0x01;        // deletion marker in the working line
constexpr std::uint8_t kUtf8Mark = 0x80;      // -u: the next byte is a ZX81 code, read as UTF-8
constexpr std::uint8_t kNewline = 0x76;       // ends line records, display rows, edit line
constexpr std::uint8_t kNumberMark = 0x7E;    // followed by a five-byte number
constexpr std::uint8_t kRemToken = tok::REM;
constexpr std::uint8_t kQuoteImage = tok::QUOTE_IMAGE;
constexpr std::uint8_t kInverse = 0x80;       // ORed into a character code
constexpr std::uint8_t kWorkRnd = tok::RND;      // working-line codes of RND, INKEY$, PI;
constexpr std::uint8_t kWorkInkey = tok::INKEY_S; // the character mapping turns them
constexpr std::uint8_t kWorkPi = tok::PI;         // into 0x40, 0x41, 0x42

// ------------------------------------------------------------------- sizes
constexpr int kReadBufSize = 1024;    // what the line reader may fill, NUL included
constexpr int kMaxLineText = 989;     // the longest program line, in bytes
constexpr int kLineLimit = 2038;      // encoder: no element may start beyond this
// The extended text form (-e) carries whole records of real images, machine
// code in REM lines written as \xHH escapes among them: a line's text may
// then hold four characters for each byte of a full program area, and its
// body fill the program area.
constexpr int kExtReadBufSize = 1 << 18;
constexpr int kExtMaxLineText = kExtReadBufSize - 2;
constexpr int kExtLineLimit = 32767 - 4 - 1;
// The working line can grow when label references become digits: an empty
// name and its one-byte terminator (2 bytes) become up to 4 digits and the
// terminator.  A line of the read limit therefore stays below twice the
// limit and 2560 bytes more; in the extended form a line that would outgrow
// it stops the run.
constexpr int WorkLineSize(int read_limit) { return 2 * read_limit + 2560; }
constexpr int kProgramAreaSize = 32768;   // holds at most 32767 bytes
constexpr int kDisplaySize = 793;         // NEWLINE, then 24 rows of 32 spaces and NEWLINE
constexpr int kImageOverhead = kSysVarsSize + kDisplaySize + 2;  // 911
constexpr int kFileNameSize = 4096;       // the longest path the system accepts, NUL included
constexpr int kMaxLabels = 512;
constexpr int kLabelNameMax = 32;

// ------------------------------------------------ ZX81 tables shared by all tools
// The 22 block-graphics escapes: index 0..10 give codes 0x00..0x0A, 11..21 give 0x80..0x8A.
constexpr int kBlockGraphics = 22;
extern const char lookup[kBlockGraphics][3];
constexpr std::uint8_t BlockCode(int index) {
    return static_cast<std::uint8_t>(index < 11 ? index : index + 117);
}

// The ZX81 code of each ASCII sign that has one (letters and digits aside).
struct SignCode {
    char sign;
    std::uint8_t code;
};
constexpr int kSignCodes = 18;
extern const SignCode sign_codes[kSignCodes];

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
struct Failure {
    bool warning = false;
    int input_line = 0;    // the physical line its "line N: " names; 0: it belongs to no line
    int line = 0;          // the physical line and 1-based column of the place it
    int column = 0;        //   concerns (0 with input_line 0)
    int basic_line = -1;   // the BASIC line's number, -1 before the line has one
    bool input_ended = false;  // reading cannot go on after it
    std::string message;   // what, without "line N: ", "warning: " or the line end
    // "line 3: undefined label\n", or the message and a line end; "" for none.
    std::string Text() const;
};

// A failure met where it cannot be returned (deep in a stage, in a
// reader): thrown, and caught by whatever entry point the call came in
// through, which returns it as a value; only a command's main or the web
// page turns it into words.
struct Stopped {
    Failure failure;
};
// Throws a failure that belongs to no line: the formatted text is its
// message (a trailing line end dropped).
[[noreturn]] void Fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Throws a failure with no message (after a usage text).
[[noreturn]] void FailQuietly();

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
// basforge's options: the settings, or that the usage text was asked for
// (-h, or more than one file), or the failure.
struct ParsedOptions {
    Settings settings;
    bool usage = false;
    std::optional<Failure> failure;
};
ParsedOptions ParseOptions(int argc, char* const argv[]);
// The usage text.
extern const char kUsage[];

// ------------------------------------------------------ escapes
// The byte of a \xHH escape at p (p[0] is the backslash), or -1 if p holds none.
int HexEscapeAt(const std::uint8_t* p);
// The byte that the two hexadecimal digits at p (either case) stand for, or -1.
int HexPairAt(const std::uint8_t* p);
// True for the bytes that, after a backslash, begin a block-graphics escape.
bool StartsBlockGraphic(std::uint8_t c);
// --------------------------------------------------- character set
// The ZX81 code the conversion gives for c, or -1 where it stops the run;
// in_rem asks for REM text, where ~ is the byte 0x7E.
int ZXCodeOf(std::uint8_t c, bool in_rem = false);
// The code of the block-graphics escape pair at p (the two bytes after the
// backslash), or -1.
int BlockGraphicCode(const std::uint8_t* pair);
// UTF-8 text (-u): the Unicode character of a ZX81 code (the quarter
// blocks, greys, inverse quarter blocks, pound sign), or nullptr.
const char* Utf8Glyph(std::uint8_t code);
// The ZX81 code of the UTF-8 character at p and its length in *len, or -1
// when it is none of those.
int Utf8Code(const std::uint8_t* p, int* len);
// The code point of the UTF-8 sequence at p and its length in *len, or -1
// when the bytes are not UTF-8.
int Utf8Decode(const std::uint8_t* p, int* len);
// ------------------------------------------------------ number literals
// True when the text at p has the form of a number literal (p[0], and the
// bytes after it), whatever stands before it: a digit, a point (alone it is
// the number 0, as on a ZX81), or a sign before either.
bool NumberStartsAt(const std::uint8_t* p);
// True when the byte at p belongs to a name begun before it, so that no
// literal starts there: a letter stands just before p, or p is a digit and
// only digits stand between it and a letter (X13, SCORE100).  Nothing
// before begin is read.
bool ContinuesName(const std::uint8_t* begin, const std::uint8_t* p);
// The encoder's start rule: a literal's form at p, not inside a name.
bool LiteralStartsAt(const std::uint8_t* begin, const std::uint8_t* p);
// Length of the longest literal starting at p.
int NumberExtent(const std::uint8_t* p);
// Converts a value; returns 1 and fills *pexp, *pman, or 0 when out of range.
int dbl2zx81(double num, int* pexp, std::uint32_t* pman);
// Extended form: when p holds \x7E and five more \xHH escapes (a literal's
// hidden value given as it is), copies the five bytes and returns the 24
// characters they take; 0 otherwise.
int GivenHiddenNumber(const std::uint8_t* p, std::uint8_t* five);
// The five hidden bytes of the literal text p[0..len) under the rule into
// five; false when its value is out of range (the ZX81's rule: where the
// ROM would refuse the line).
bool HiddenNumber(const std::uint8_t* p, int len, std::uint8_t* five, int rule);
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

// Writes size bytes of data to the file name ("-": standard output) so that
// the file is afterwards the complete new one or exactly the old one.
enum class WriteResult { kWritten, kOpenFailed, kWriteFailed };
WriteResult WriteFileSafely(const char* name, const std::uint8_t* data, std::size_t size);
// The exit status of a command that has written to standard output: status,
// or 1 after the message "TOOL: standard output: cannot write" when anything
// written there was lost (a full disk, a closed stream).
int StatusAfterOutput(const char* tool, int status);

// A command's main, as its steps: body(argc, argv) after StartCommand; a
// failure thrown from it (the command-line library's readers and writers
// throw theirs) is printed in its words and ends with failure_status.
int RunCommand(int argc, char* argv[], int (*body)(int, char**), int failure_status = 1);

// ------------------------------------------------------ the system
// What differs between systems lives in one file for each (platform_*.cpp).
// Opens the file with the UTF-8 name as std::fopen does; null on failure.
std::FILE* OpenFile(const char* name, const char* mode);
// Readies a command's process at the start of main: on Windows, the
// arguments become UTF-8, the standard streams binary and the console
// shows UTF-8; elsewhere nothing changes.
void StartCommand(int& argc, char**& argv);
// What ends a folder's part of a path.
#ifdef _WIN32
constexpr const char* kPathSeparators = "/\\:";
#else
constexpr const char* kPathSeparators = "/";
#endif
// The environment variable name in UTF-8 into *value; false if it is unset.
bool GetEnvironment(const char* name, std::string* value);

}  // namespace basforge

#endif
