// The command line: the option scanner, the options and the usage text.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "basforge.h"
#include "run.h"

namespace basforge {

int OptionScanner::Next(int argc, char* const argv[], const char* optstring) {
    if (optind >= argc) return -1;
    const char* element = argv[optind];
    if (element[0] != '-' || element[1] == '\0') return -1;

    const int letter = static_cast<unsigned char>(element[optpos_]);
    const char* spec = std::strchr(optstring, letter);
    optopt = letter;
    const bool takes_arg = spec && spec[1] == ':';

    // Step past this letter, to the next element once this one is used up.
    auto advance = [&](int elements) {
        optpos_ = 1;
        optind += elements;
    };
    if (!spec) {
        if (element[++optpos_] == '\0') advance(1);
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
    if (element[++optpos_] == '\0') advance(1);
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

std::vector<std::string> TextLines(const std::string& text, bool keep_ends) {
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        lines.push_back(text.substr(from, end - from + (keep_ends && end < text.size() ? 1 : 0)));
        from = end + 1;
    }
    return lines;
}

bool ReadNumber(const char* text, long low, long high, long* value, bool hex) {
    const char* p = text;
    const int base = hex && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') ? 16 : 10;
    if (base == 16) p += 2;
    auto digit = [base](char c) {
        if (IsDigit(static_cast<unsigned char>(c))) return c - '0';
        const int lower = c | 0x20;
        return base == 16 && lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
    };
    if (digit(*p) < 0) return false;
    // Values past 32 bits saturate (a long may have no more).
    long long v = 0;
    for (; digit(*p) >= 0; ++p) v = std::min(v * base + digit(*p), 0x7FFFFFFFLL);
    if (*p || v < low || v > high) return false;
    *value = static_cast<long>(v);
    return true;
}

const char kUsage[] =
    "\nusage: basforge [-h] [-i incr] [-l] [-o output-file] [-s line] [input-file]\n\n"
    "        -h      show this help information.\n"
    "        -i      in labels mode, set line number increment. (default = 2).\n"
    "        -l      use labels rather than line numbers.\n"
    "        -o      specify output file (default `out.p').\n"
    "        -s      in labels mode, set starting line number (default = 10).\n";

namespace {

// A file name whole; a name longer than any the system accepts stops the
// run rather than opening a truncated, different name.
std::string FileName(const char* name) {
    if (std::strlen(name) >= static_cast<std::size_t>(kFileNameSize)) Fail("File name too long.\n");
    return name;
}

// Reads the options into *out; false when the usage text is asked for.
bool ReadOptions(int argc, char* const argv[], ParsedOptions* out) {
    OptionScanner scan;
    Settings& settings = out->settings;
    int c;
    while ((c = scan.Next(argc, argv, "a:ehi:ln:o:rs:u")) != -1) {
        const char* optarg = scan.optarg;
        switch (c) {
        case 'h': return false;
        case 'i':
            if (!OptionNumber(optarg, 1, 9990, &settings.iLineInc))
                Fail("Label line incr. must be in the range 1 to 9990.\n");
            out->step_given = true;
            break;
        case 'l': settings.UseLabels = 1; break;
        case 'e':
            settings.UseExtended = 1;  // the extended text form; the usage text stays as it is
            break;
        case 'u':
            settings.UseUtf8 = 1;  // UTF-8 input; the usage text stays as it is
            break;
        case 'o': settings.sOutFile = FileName(optarg); break;
        case 's':
            if (!OptionNumber(optarg, 0, 9999, &settings.iStartLineNum))
                Fail("Label start line must be in the range 0 to 9999.\n");
            out->start_given = true;
            break;
        case 'a':
        case 'n':
        case 'r':
        case ':': break;  // accepted for compatibility; no effect
        default:
            switch (scan.optopt) {
            case 'i': Fail("The `i' option takes a line increment argument.\n");
            case 'o': Fail("The `o' option takes a filename argument.\n");
            case 's': Fail("The `s' option takes a line number argument.\n");
            default: Fail("Option `%c' not recognised.\n", scan.optopt);
            }
        }
    }
    if (scan.optind < argc - 1) return false;
    if (scan.optind == argc - 1) settings.sInFile = FileName(argv[scan.optind]);
    return true;
}

}  // namespace

FileHeader ReadFileHeader(const char* text, std::size_t size) {
    FileHeader header;
    const char* end = static_cast<const char*>(std::memchr(text, '\n', size));
    std::string first(text, end ? static_cast<std::size_t>(end - text) : size);
    if (!first.empty() && first.back() == '\r') first.pop_back();
    if (first.rfind("# basforge", 0) != 0 ||
        (first.size() > 10 && !std::isspace(static_cast<unsigned char>(first[10]))))
        return header;
    for (std::size_t at = 1; at < first.size();) {
        while (at < first.size() && std::isspace(static_cast<unsigned char>(first[at]))) ++at;
        std::size_t stop = at;
        while (stop < first.size() && !std::isspace(static_cast<unsigned char>(first[stop]))) ++stop;
        if (stop > at) header.words.push_back(first.substr(at, stop - at));
        at = stop;
    }
    // "# basforge test program": words, but no options: a comment.
    if (header.words.size() > 1 && header.words[1][0] != '-') return header;
    header.present = true;
    std::vector<char*> argv;
    for (std::string& w : header.words) argv.push_back(&w[0]);
    header.options = ParseOptions(static_cast<int>(argv.size()), argv.data());
    if (header.options.usage && !header.options.failure) {
        Failure usage;
        usage.message = "the file header asks for the usage text (-h, or more than one file)";
        header.options.failure = usage;
    }
    return header;
}

Settings WithHeader(const Settings& given, const FileHeader& header, bool start_given, bool step_given) {
    if (!header.present || header.options.failure) return given;
    const Settings& asked = header.options.settings;
    Settings settings = given;
    settings.UseLabels |= asked.UseLabels;
    settings.UseExtended |= asked.UseExtended;
    settings.UseUtf8 |= asked.UseUtf8;
    if (header.options.start_given && !start_given) settings.iStartLineNum = asked.iStartLineNum;
    if (header.options.step_given && !step_given) settings.iLineInc = asked.iLineInc;
    return settings;
}

ParsedOptions ParseOptions(int argc, char* const argv[]) {
    ParsedOptions parsed;
    try {
        parsed.usage = !ReadOptions(argc, argv, &parsed);
    } catch (const Stopped& stop) {
        parsed.failure = stop.failure;
    }
    return parsed;
}

}  // namespace basforge
