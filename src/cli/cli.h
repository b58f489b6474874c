// The command-line library: what every command shares around its work.
// Running a command's main with its failure printed, reading its options,
// writing outputs so that a failure never leaves a changed or truncated
// file, reading image files whole, and what differs between systems
// (files by UTF-8 name, the arguments and console, the environment).  The commands use it, and the debug adapter (which opens
// the program and the ROM a client names); the other libraries do no
// input or output of their own.
#ifndef BASFORGE_CLI_H
#define BASFORGE_CLI_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "basforge.h"

namespace basforge {

// Writes size bytes of data to the file name ("-": standard output) so that
// the file is afterwards the complete new one or exactly the old one.
enum class WriteResult { kWritten, kOpenFailed, kWriteFailed };
WriteResult WriteFileSafely(const char* name, const std::uint8_t* data, std::size_t size);
// The exit status of a command that has written to standard output: status,
// or 1 after the message "TOOL: standard output: cannot write" when anything
// written there was lost (a full disk, a closed stream).
int StatusAfterOutput(const char* tool, int status);

// Every command takes --version (its name and version, status 0) and
// --help (read as its -h: argv[1] then points into *kept), as its first
// argument: true when the run is over, with *status.
struct Arguments;
bool VersionOrHelp(int argc, char* argv[], int* status, Arguments* kept);

// How a command's body ends: with an exit status, or with a failure,
// which RunCommand prints and ends with the command's failure status (a
// failure of no message: after a usage text on standard error).
struct Outcome {
    Outcome(int exit_status) : status(exit_status) {}                       // NOLINT: a status is an outcome
    Outcome(Failure failed) : failure(std::move(failed)) {}                 // NOLINT: so is a failure
    Outcome(std::optional<Failure> failed) : failure(std::move(failed)) {}  // NOLINT: a failure, or status 0
    int status = 0;
    std::optional<Failure> failure;
};

// A command's main, as its steps: body(argc, argv) after StartCommand, its
// failure printed in its words, ending with failure_status.
int RunCommand(int argc, char* argv[], Outcome (*body)(int, char**), int failure_status = 1);

// ------------------------------------------------------------ the options
// An option a command takes ("-o", "--keys"), and whether the word after
// it is its value.
struct OptionSpec {
    const char* name;
    bool takes_value = false;
};
// Where a command's file names stand among its options.
enum class Operands {
    kLast,      // after the options: an option after a file name is refused
    kAnywhere,  // anywhere among them (basforge-run game.p --keys RUN)
};
// A command line read against a command's options, one option at a time:
// letters may be joined (-lu) with a value-taking one last (-uo FILE); a
// long option stands alone, its value the next word or after = (--keys=RUN);
// "-" is a file name (a standard stream), and "--" ends the options.  The
// failures (an option not known, one lacking its value, an option after a
// file name, a value that is no number in range) come in one wording for
// every command, "TOOL: ...".
//   CommandLine line(kTool, argc, argv, {{"-h"}, {"-o", true}}, Operands::kLast);
//   while (line.Next()) if (line.Is("-o")) output = line.Value(); ...
//   if (line.Failure()) return *line.Failure();
class CommandLine {
  public:
    CommandLine(const char* tool, int argc, char* const argv[], std::vector<OptionSpec> options, Operands where);
    // Steps to the next option: false at the end of the options or at a
    // failure.
    bool Next();
    bool Is(const char* name) const { return option_ == name; }
    const std::string& Option() const { return option_; }
    const char* Value() const { return value_; }
    // The option's value as a whole number from low to high into *value;
    // false, a failure ("TOOL: --ram must be a number from 1 to 16, not
    // `x'", or "TOOL: " and refusal), for any other text.
    bool Number(int low, int high, int* value, const char* refusal = nullptr);
    // The file names, in order, once Next has returned false.
    const std::vector<const char*>& Files() const { return files_; }
    const std::optional<basforge::Failure>& Failure() const { return failure_; }

  private:
    bool Fail(const std::string& why);
    const char* tool_;
    int argc_;
    char* const* argv_;
    std::vector<OptionSpec> options_;
    Operands where_;
    int at_ = 1;              // the word read next
    std::size_t letter_ = 0;  // within joined letters, the next one's place; 0: none
    bool options_ended_ = false;
    std::string option_;
    const char* value_ = nullptr;
    std::vector<const char*> files_;
    std::optional<basforge::Failure> failure_;
};

// ------------------------------------------------------ the system
// What differs between systems lives in one file for each (platform_*.cpp).
// Opens the file with the UTF-8 name as std::fopen does; null on failure.
std::FILE* OpenFile(const char* name, const char* mode);
// The arguments as StartCommand re-read them, kept for as long as main
// runs.
struct Arguments {
    std::vector<std::string> words;
    std::vector<char*> pointers;
    std::string help = "-h";  // what --help is read as
};
// Readies a command's process at the start of main: on Windows, the
// arguments become UTF-8, the standard streams binary and the console
// shows UTF-8; elsewhere nothing changes.
void StartCommand(int& argc, char**& argv, Arguments* kept);
// What ends a folder's part of a path.
#ifdef _WIN32
constexpr const char* kPathSeparators = "/\\:";
#else
constexpr const char* kPathSeparators = "/";
#endif
// Whether a file of the UTF-8 name exists; whether two names are one file
// (by two paths or through a link; false when either does not exist).
bool FileExists(const char* name);
bool SameFile(const char* a, const char* b);

// The environment variable name in UTF-8 into *value; false if it is unset.
bool GetEnvironment(const char* name, std::string* value);
// Where the user's ZX81 ROM is looked for, in order: the place given, else
// $BASFORGE_ROM, the per-user place ($XDG_DATA_HOME/basforge/zx81.rom,
// ~/.local/share/basforge/zx81.rom; %APPDATA%\basforge\zx81.rom on
// Windows) and the system places.  *asked: the first place is one the user
// named (given or $BASFORGE_ROM), so that its absence is worth a word.
std::vector<std::string> RomPlaces(const char* given, bool* asked);
// Reads the ROM from the first of RomPlaces(given) that holds a file: ""
// with its bytes in *rom and the place in *place, or why not (the place
// the user named cannot be read, or a file too big for a ROM).  With no
// place holding a file, "" and *rom empty.  (The ZX81 session checks that
// it is the ZX81's.)
std::string ReadRom(const char* given, std::vector<std::uint8_t>* rom, std::string* place);
// The per-user place as the messages name it.
#ifdef _WIN32
constexpr const char* kPersonalRomPlace = "%APPDATA%\\basforge\\";
#else
constexpr const char* kPersonalRomPlace = "~/.local/share/basforge/";
#endif

// ---------------------------------------------------- the tools' files
// Reads a whole image file (nullptr: standard input) into *image; the
// failure "<tool>: <file>: ..." when it cannot be read or is too big.
std::optional<Failure> ReadImageFile(const char* tool, const char* name, std::vector<std::uint8_t>* image);

// Reads the rest of the open file into *data, the tools' one way to read
// a whole file: false when it cannot be read or holds more than most bytes
// (*too_big; an endless input, a device, ends there).
bool ReadBounded(std::FILE* file, std::size_t most, std::vector<std::uint8_t>* data, bool* too_big);

// The same for a program's text, up to kMostProgramText bytes, far past
// any ZX81 program's.
constexpr std::size_t kMostProgramText = 64u << 20;
bool ReadProgramText(std::FILE* file, std::string* text, bool* too_big);

// The failure, to be met before anything is read or written, when the
// output names the input's file ("TOOL: FILE: it is the input: give -o
// another file"): a command whose output is of another kind than its input
// would replace the input with it.  Either may be null or "-" (a stream).
std::optional<Failure> RefuseOutputOverInput(const char* tool, const char* input, const char* output);

// Writes a tool's output whole (name "-": standard output), or the failure
// "<tool>: <file>: cannot ..."; a failed write changes nothing.
std::optional<Failure> WriteToolOutput(const char* tool, const char* name, const std::uint8_t* data, std::size_t size);

}  // namespace basforge

#endif
