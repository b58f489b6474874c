// Test helpers: temporary folders, files, running the built tools, and hex.
#ifndef BASFORGE_TESTS_SUPPORT_H
#define BASFORGE_TESTS_SUPPORT_H

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

// Skips the test on a system without a POSIX shell and devices (Windows),
// saying what it needs.
#ifdef _WIN32
#define NEEDS_POSIX(what) GTEST_SKIP() << what << " needs a POSIX system: the test is skipped"
#else
#define NEEDS_POSIX(what) (void)0
#endif

namespace testing_support {

// What the commands say of a folder given as their input: a POSIX system
// opens it and fails to read it, Windows does not open it.
#ifdef _WIN32
constexpr const char* kFolderInput = "Could not open input file.\n";
constexpr const char* kFolderImage = "Is a directory\n";
#else
constexpr const char* kFolderInput = "Could not read input file.\n";
constexpr const char* kFolderImage = "cannot read: Is a directory\n";
#endif

// A fresh folder under /tmp, removed with everything in it on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    long peak_kb = 0;  // the most memory it held at once, in KiB (0 where the system does not say)
};

// Runs exe with args in folder dir; standard input comes from the file
// stdin_path ("" for /dev/null).  Standard output and error are captured.
RunResult RunTool(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
                  const std::string& stdin_path = "");

// Runs a shell command line in dir (for pipes); output captured as above.
// POSIX systems only: a test that needs it starts with NEEDS_POSIX.
RunResult RunShell(const std::string& command, const std::string& dir);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool FileExists(const std::string& path);

// The ZX81 ROM where basforge-run finds one ($BASFORGE_ROM, then the
// per-user and system places), else the development copy beside the
// project (../shared/zx81/zx81.rom); "" when there is none.  A test that
// needs it skips with kNoRom.
std::string RomFile();
constexpr const char* kNoRom = "no ZX81 ROM (put zx81.rom in ~/.local/share/basforge/ or set BASFORGE_ROM)";

// "F5 0B 2D" for the bytes, upper-case hex separated by spaces.
std::string Hex(const std::uint8_t* data, std::size_t size);
std::string Hex(const std::string& bytes);

// The program area of an image: from 0x407D up to D_FILE.
std::string ProgramArea(const std::string& image);

// Two-byte little-endian system variable at a ZX81 address.
int SysVar16(const std::string& image, int address);

// A golden case's sibling file: case.bas beside case.p, case.err, case.args.
std::string Sibling(const std::string& path, const char* extension);

// The converter options of a golden case: the words of its .args file, if any.
std::vector<std::string> CaseArgs(const std::string& bas_path);

// Whether a case is written in the extended text form (-e among its options).
bool ExtendedCase(const std::string& bas_path);

// ------------------------------------------------------------ golden cases
// The one runner of golden files: the cases are the files with the
// extension in the folders, sorted; each is run by a command with the
// arguments of its sibling .args file, and what it gives is compared with
// sibling files.
std::vector<std::string> GoldenCases(std::initializer_list<const char*> folders, const char* extension);
// What a command run in dir on a golden case gave: the case's own
// arguments first, then extra, then the case's file (its name alone, for a
// dir that is the case's folder, with by_name).
RunResult RunGoldenCase(const std::string& exe, const std::string& input, const std::vector<std::string>& extra,
                        const std::string& dir, bool by_name = false);
// "" when got is what the file expected holds (missing: nothing); else
// where they first differ: for text, the line number and both lines; for
// bytes, the offset and a window of hexadecimal around it.
std::string GoldenDifference(const std::string& expected_file, const std::string& got, bool bytes = false);

// A string of count random decimal digits.
std::string RandomDigits(std::mt19937& random, int count);

// Program text whose area holds 32766 + last_rem_text bytes: 63 REM records
// of 520 bytes, then a REM with last_rem_text bytes of text (1 fills it exactly).
std::string FillProgramArea(int last_rem_text);

// size random bytes (seeded), the first of them first.
std::string Junk(unsigned seed, std::size_t size, char first);

// Labels mode text of n label lines and a STOP.
std::string Labels(int n);

}  // namespace testing_support

#endif
