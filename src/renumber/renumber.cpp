// Renumbering: the converter reads the text (so that a line, a keyword and
// a label are what basforge takes them for), and the text is then edited
// only where numbers and labels stand.
#include "renumber.h"

#include <algorithm>
#include <map>
#include <set>

#include "listing.h"
#include "run.h"

namespace basforge {

namespace {

// What renumbering needs of one program line, in bytes of the physical lines.
struct LineInfo {
    int number = 0;
    int line = 0, start = 0;                // the physical line and byte where the line's text begins
    int number_length = 0;                  // numbered text: the digits there
    int statement_line = 0, statement = 0;  // where its statement begins (past number or label)
    bool empty = false;                     // the statement holds nothing
    bool label_only = false;
    bool jump = false;  // a constant GOTO, GOSUB, RUN, LIST or LLIST target
    std::uint8_t token = 0;
    int target = 0, target_line = 0, target_byte = 0, target_length = 0;
    struct Reference {
        int line, byte, length, number;
    };
    std::vector<Reference> references;  // labels mode: the label references and their numbers
};

// Each line of the text as the converter reads it.
class Collector : public LineVisitor {
  public:
    std::vector<LineInfo> lines;
    std::map<std::string, int> labels;  // labels mode: each label's line
    std::vector<RenumberWarning>* warnings;

    void BeforeLine(const Run& run) override {
        current_ = LineInfo();
        int first = 0;
        while (IsSpace(run.Line()[first])) ++first;
        run.SourceByte(first, &current_.line, &current_.start);
        for (int d = first; IsDigit(run.Line()[d]); ++d) ++current_.number_length;
    }

    bool AfterLine(const Run& run, const LineReport& report) override {
        if (report.failure) return false;
        if (!report.final_pass) return true;
        LineInfo& info = current_;
        info.number = run.LineNumber();
        info.label_only = report.record_size == 0;
        info.empty = run.Line()[run.StatementStart()] == 0;
        run.SourceByte(run.StatementStart(), &info.statement_line, &info.statement);
        if (!info.label_only) FindJump(run, &info);
        for (int k = 0; k < run.SubstitutionCount(); ++k) {
            int at, length, number;
            run.SubstitutionAt(k, &at, &length, &number);
            LineInfo::Reference r{};
            run.SourceByte(at, &r.line, &r.byte);
            r.length = length;
            r.number = number;
            info.references.push_back(r);
        }
        lines.push_back(info);
        return true;
    }

  private:
    // The constant target of the line's GOTO, GOSUB, RUN, LIST or LLIST, or a
    // warning where the target is computed.
    void FindJump(const Run& run, LineInfo* info) {
        run.WalkStatement([&](const Run::Unit& unit) {
            if (unit.kind == Run::Unit::kRemText) return false;
            const std::uint8_t c = run.Line()[unit.at];
            if (unit.kind != Run::Unit::kToken || !TakesLineTarget(c)) return true;
            int digits, length, target;
            switch (run.JumpTarget(unit.at, &digits, &length, &target)) {
            case Run::Target::kNone: break;  // RUN, LIST: no target
            case Run::Target::kConstant:
                info->jump = true;
                info->token = c;
                info->target = target;
                run.SourceByte(digits, &info->target_line, &info->target_byte);
                info->target_length = length;
                break;
            case Run::Target::kComputed: {
                int line, column;
                run.SourcePlace(unit.at, &line, &column);
                warnings->push_back(
                    {line, column,
                     "the target of " + TokenSpelling(c) + " is computed: it cannot be moved with its line"});
                break;
            }
            }
            return false;
        });
    }

    LineInfo current_;
};

// Reads the text as basforge does with the settings; false with *error on
// basforge's failure.
bool Collect(const std::string& text, const Settings& settings, Collector* collector,
             std::vector<RenumberWarning>* found, std::string* error) {
    collector->warnings = found;
    Run run(settings);
    run.OpenInputText(text.data(), text.size());
    if (const auto failure = run.ConvertAll(collector)) {
        *error = failure->Text();
        if (!error->empty() && error->back() == '\n') error->pop_back();
        return false;
    }
    for (const auto& label : run.Labels()) collector->labels[label.name] = label.line;
    return true;
}

// Edits of the text: at a physical line (1-based) and byte, length bytes
// replaced; an edit of length kWholeLine removes the line, kToEnd replaces
// the rest of it (its line end kept).
constexpr int kWholeLine = -1, kToEnd = -2;
struct Edit {
    int line, byte, length;
    std::string text;
};

std::string Apply(const std::string& text, std::vector<Edit> edits) {
    std::vector<std::string> physical = TextLines(text, true);
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.line != b.line ? a.line > b.line : a.byte > b.byte; });
    std::set<int> removed;
    for (const Edit& e : edits) {
        if (e.line < 1 || e.line > static_cast<int>(physical.size())) continue;
        std::string& l = physical[static_cast<std::size_t>(e.line - 1)];
        if (e.length == kWholeLine) {
            removed.insert(e.line);
            continue;
        }
        std::size_t length = static_cast<std::size_t>(e.length);
        if (e.length == kToEnd) {
            std::size_t end = l.size();
            while (end > static_cast<std::size_t>(e.byte) && (l[end - 1] == '\n' || l[end - 1] == '\r')) --end;
            length = end - static_cast<std::size_t>(e.byte);
        }
        l.replace(static_cast<std::size_t>(e.byte), length, e.text);
    }
    std::string out;
    for (std::size_t i = 0; i < physical.size(); ++i)
        if (!removed.count(static_cast<int>(i + 1))) out += physical[i];
    return out;
}

// The new number of old target t: the first line at or after it, as the
// ZX81 goes; past the last line, t itself where it is still past the new
// last line, else one past that (-1 when no line number is left there).
// A target above 9999, which the ZX81 refuses, stays as it is.
int Moved(int target, const std::map<int, int>& renumbered, int new_last) {
    if (target > 9999) return target;
    const auto next = renumbered.lower_bound(target);
    if (next != renumbered.end()) return next->second;
    const int past = std::max(target, new_last + 1);
    return past > 9999 ? -1 : past;
}

// Where the number of each #!autorun directive stands (the extended form's
// auto-run line, read by basforge -e), and the line it names.
struct AutorunLine {
    int line, byte, length, number;
    std::string label;  // labels form's #!autorun @name: the name (number 0)
};

std::vector<AutorunLine> AutorunLines(const std::string& text) {
    std::vector<AutorunLine> found;
    int line = 0;
    for (const std::string& l : TextLines(text, false)) {
        ++line;
        if (l.rfind("#!autorun", 0) == 0 && l.size() > 9 && (l[9] == ' ' || l[9] == '\t')) {
            std::size_t at = 9;
            while (at < l.size() && (l[at] == ' ' || l[at] == '\t')) ++at;
            std::size_t end = at;
            while (end < l.size() && l[end] != ' ' && l[end] != '\t' && l[end] != '\r') ++end;
            long number;
            const std::string word = l.substr(at, end - at);
            if (word.size() > 1 && word[0] == '@')
                found.push_back({line, static_cast<int>(at), static_cast<int>(end - at), 0, word.substr(1)});
            else if (ReadNumber(word.c_str(), 0, 16383, &number, true))
                found.push_back({line, static_cast<int>(at), static_cast<int>(end - at), static_cast<int>(number), ""});
        }
    }
    return found;
}

}  // namespace

bool RenumberText(const std::string& text, int start, int step, Renumbered* out, std::string* error) {
    out->warnings.clear();
    Collector collector;
    if (!Collect(text, Settings(), &collector, &out->warnings, error)) return false;
    const std::vector<LineInfo>& lines = collector.lines;
    std::map<int, int> renumbered;
    int number = start;
    for (const LineInfo& l : lines) {
        if (number > 9999) {
            *error = "the lines would be numbered past 9999: give a smaller start or step";
            return false;
        }
        renumbered.emplace(l.number, number);
        number += step;
    }
    const int new_last = lines.empty() ? 0 : number - step;
    std::vector<Edit> edits;
    for (const LineInfo& l : lines) {
        edits.push_back({l.line, l.start, l.number_length, std::to_string(renumbered[l.number])});
        if (!l.jump) continue;
        const int moved = Moved(l.target, renumbered, new_last);
        if (moved < 0) {
            *error = "line " + std::to_string(l.number) + ": " + TokenSpelling(l.token) + " " +
                     std::to_string(l.target) +
                     " goes past the last line, and no line number is left there once the last line is 9999: give "
                     "a smaller start or step";
            return false;
        }
        edits.push_back({l.target_line, l.target_byte, l.target_length, std::to_string(moved)});
    }
    // The extended form's auto-run line names a line: it moves with it.
    for (const AutorunLine& a : AutorunLines(text)) {
        const auto it = renumbered.find(a.number);
        if (a.label.empty() && it != renumbered.end())
            edits.push_back({a.line, a.byte, a.length, std::to_string(it->second)});
    }
    out->text = Apply(text, edits);
    return true;
}

bool ToLabelsForm(const std::string& text, Renumbered* out, std::string* error) {
    out->warnings.clear();
    Collector collector;
    if (!Collect(text, Settings(), &collector, &out->warnings, error)) return false;
    const std::vector<LineInfo>& lines = collector.lines;
    std::map<int, int> index;  // old number to itself, for the first line at or after a target
    for (const LineInfo& l : lines) index[l.number] = l.number;
    const int last = lines.empty() ? -1 : lines.back().number;
    // Past the last line a label names the number a further line would get.
    auto moved = [&](int target) {
        const int m = Moved(target, index, last);
        return m < 0 ? std::max(target, last + 1) : m;
    };
    std::set<int> named;
    for (const LineInfo& l : lines)
        if (l.jump && l.target <= 9999) named.insert(moved(l.target));
    // The extended form's auto-run line, a line number, becomes its line's
    // label: the numbers labels mode gives are others.
    std::vector<Edit> edits;
    for (const AutorunLine& a : AutorunLines(text))
        if (a.label.empty() && index.count(a.number)) {
            named.insert(a.number);
            edits.push_back({a.line, a.byte, a.length, "@L" + std::to_string(a.number)});
        }
    for (const LineInfo& l : lines) {
        // The number and the blanks after it go; a line holding nothing else
        // keeps a blank, so that it stays a line (an empty one is skipped).
        const std::string label = named.count(l.number) ? "@L" + std::to_string(l.number) + ":\n" : "";
        const int cut = l.statement_line == l.line ? l.statement - l.start : l.number_length;
        edits.push_back({l.line, l.start, cut, label + (l.empty ? " " : "")});
        if (l.jump && l.target <= 9999)
            edits.push_back({l.target_line, l.target_byte, l.target_length, "@L" + std::to_string(moved(l.target))});
    }
    out->text = Apply(text, edits);
    // Targets past the last line: labels after it, which name the number a
    // further line would get, past the end as before.
    for (const int n : named) {
        if (index.count(n)) continue;
        if (!out->text.empty() && out->text.back() != '\n') out->text += '\n';
        out->text += "@L" + std::to_string(n) + ":\n";
    }
    return true;
}

bool ToNumberedForm(const std::string& text, int start, int step, Renumbered* out, std::string* error) {
    out->warnings.clear();
    Settings settings;
    settings.UseLabels = 1;
    settings.iStartLineNum = start;
    settings.iLineInc = step;
    Collector collector;
    if (!Collect(text, settings, &collector, &out->warnings, error)) return false;
    const std::vector<LineInfo>& lines = collector.lines;
    std::vector<Edit> edits;
    for (const LineInfo& l : lines) {
        if (l.label_only) {
            edits.push_back({l.line, 0, kWholeLine, ""});
            continue;
        }
        // The label definition (and the blanks before the statement) become
        // the number; a line of blanks only, the number alone.
        const int cut = l.statement_line == l.line ? l.statement - l.start : 0;
        if (l.empty)
            edits.push_back({l.line, 0, kToEnd, std::to_string(l.number)});
        else
            edits.push_back({l.line, l.start, cut, std::to_string(l.number) + " "});
        for (const LineInfo::Reference& r : l.references)
            edits.push_back({r.line, r.byte, r.length, std::to_string(r.number)});
    }
    // The auto-run line's label, as the number it names.
    for (const AutorunLine& a : AutorunLines(text)) {
        const auto label = collector.labels.find(a.label);
        if (!a.label.empty() && label != collector.labels.end())
            edits.push_back({a.line, a.byte, a.length, std::to_string(label->second)});
    }
    out->text = Apply(text, edits);
    return true;
}

std::string WithFormHeader(const std::string& text, bool labels_form, int start, int step) {
    const FileHeader header = ReadFileHeader(text.data(), text.size());
    const std::vector<std::string>& words = header.words;
    std::string line = "# basforge";
    if (labels_form) line += " -l";
    if (labels_form && start >= 0) line += " -s " + std::to_string(start);
    if (labels_form && step >= 0) line += " -i " + std::to_string(step);
    std::size_t rest = 0;  // where the text after the old header starts
    if (header.present && !header.options.failure) {
        for (std::size_t i = 1; i < words.size(); ++i) {
            std::string word = words[i];
            if ((word == "-s" || word == "-i") && i + 1 < words.size()) {
                const bool replaced = word == "-s" ? start >= 0 : step >= 0;
                if (labels_form && !replaced) line += " " + word + " " + words[i + 1];
                ++i;
                continue;
            }
            if (word[0] != '-') continue;                                            // a file name: the file's own
            word.erase(std::remove(word.begin() + 1, word.end(), 'l'), word.end());  // -l, or within -lu
            if (word != "-") line += " " + word;
        }
        const std::size_t end = text.find('\n');
        rest = end == std::string::npos ? text.size() : end + 1;
    } else if (!labels_form) {
        return text;
    }
    return line + "\n" + text.substr(rest);
}

}  // namespace basforge
