// The command line: the option scanner, the options and the usage text.
#include <cstring>

#include "basforge.h"

namespace basforge {

int optind = 1;
const char* optarg = nullptr;
int optopt = 0;

namespace {
unsigned int optpos = 1;
}

namespace {
void ResetOptionScanner() {
    optind = 1;
    optpos = 1;
    optarg = nullptr;
    optopt = 0;
}
}  // namespace

// Options end at the first element that is not an option (no reordering, no
// "--" marker); an option's argument is always the whole next element.
int getopt(int argc, char* const argv[], const char* optstring) {
    if (optind >= argc) return -1;
    const char* element = argv[optind];
    if (element[0] != '-' || element[1] == '\0') return -1;

    const int letter = static_cast<unsigned char>(element[optpos]);
    const char* spec = std::strchr(optstring, letter);
    optopt = letter;
    const bool takes_arg = spec && spec[1] == ':';

    // Step past this letter, to the next element once this one is used up.
    auto advance = [&](int elements) {
        optpos = 1;
        optind += elements;
    };
    if (!spec) {
        if (element[++optpos] == '\0') advance(1);
        return '?';
    }
    if (takes_arg) {
        if (optind + 1 >= argc) {
            advance(1);
            return '?';
        }
        optarg = argv[optind + 1];
        advance(2);
        return letter;
    }
    if (element[++optpos] == '\0') advance(1);
    return letter;
}

bool OptionNumber(const char* text, int low, int high, int* value) {
    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (!IsDigit(static_cast<unsigned char>(*p))) return false;
    // Values far outside every range saturate.
    long long v = 0;
    for (; IsDigit(static_cast<unsigned char>(*p)); ++p) v = v < 1000000000 ? v * 10 + (*p - '0') : v;
    if (*p) return false;
    if (negative) v = -v;
    if (v < low || v > high) return false;
    *value = static_cast<int>(v);
    return true;
}

void ShowUsage() {
    std::printf("\nusage: basforge [-h] [-i incr] [-l] [-o output-file] [-s line] [input-file]\n\n");
    std::printf("        -h      show this help information.\n");
    std::printf("        -i      in labels mode, set line number increment. (default = 2).\n");
    std::printf("        -l      use labels rather than line numbers.\n");
    std::printf("        -o      specify output file (default `%s').\n", "out.p");
    std::printf("        -s      in labels mode, set starting line number (default = 10).\n");
}

namespace {

// A file name whole; a name longer than any the system accepts stops the
// run rather than opening a truncated, different name.
std::string FileName(const char* name) {
    if (std::strlen(name) >= static_cast<std::size_t>(kFileNameSize)) Fail("File name too long.\n");
    return name;
}

}  // namespace

Settings ParseOptions(int argc, char* const argv[]) {
    ResetOptionScanner();
    Settings settings;
    int c;
    while ((c = getopt(argc, argv, "a:ehi:ln:o:rs:u")) != -1) {
        switch (c) {
        case 'h':
            ShowUsage();
            std::fflush(stdout);
            FailQuietly();
        case 'i':
            if (!OptionNumber(optarg, 1, 9990, &settings.iLineInc)) Fail("Label line incr. must be in the range 1 to 9990.\n");
            break;
        case 'l':
            settings.UseLabels = 1;
            break;
        case 'e':
            settings.UseExtended = 1;  // the extended text form; the usage text stays as it is
            break;
        case 'u':
            settings.UseUtf8 = 1;  // UTF-8 input; the usage text stays as it is
            break;
        case 'o':
            settings.sOutFile = FileName(optarg);
            break;
        case 's':
            if (!OptionNumber(optarg, 0, 9999, &settings.iStartLineNum)) Fail("Label start line must be in the range 0 to 9999.\n");
            break;
        case 'a':
        case 'n':
        case 'r':
        case ':':
            break;  // accepted for compatibility; no effect
        default:
            switch (optopt) {
            case 'i': Fail("The `i' option takes a line increment argument.\n");
            case 'o': Fail("The `o' option takes a filename argument.\n");
            case 's': Fail("The `s' option takes a line number argument.\n");
            default: Fail("Option `%c' not recognised.\n", optopt);
            }
        }
    }
    if (optind < argc - 1) {
        ShowUsage();
        std::fflush(stdout);
        FailQuietly();
    }
    if (optind == argc - 1) settings.sInFile = FileName(argv[optind]);
    return settings;
}

}  // namespace basforge
