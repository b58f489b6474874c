// The outline of a program text, read by the converter's own stages.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "image_check.h"
#include "listing.h"
#include "lsp.h"
#include "run.h"

namespace basforge {

namespace {

// The outline, line by line as the converter reads the text.
class Outliner : public LineVisitor {
  public:
    explicit Outliner(Outline* outline) : outline_(outline) {}

    void BeforeLine(const Run& run) override {
        const std::uint8_t* buf = run.Line();
        int first = 0;
        while (IsSpace(buf[first])) ++first;
        line_ = Outline::Line();
        line_.at = At(run, first);
        if (!run.LabelsMode()) {
            line_.number_at = line_.at;
            for (int d = first; IsDigit(buf[d]); ++d) ++line_.number_length;
        } else if (buf[first] == '@') {
            const char* name = reinterpret_cast<const char*>(buf + first + 1);
            if (const char* colon = std::strchr(name, ':')) {
                line_.label.assign(name, static_cast<std::size_t>(colon - name));
                line_.label_at = line_.at;
            }
        }
    }

    // A line basforge stops on is outlined as far as it was read, and the
    // reading goes on, as the checker's does.
    bool AfterLine(const Run& run, const LineReport& report) override {
        if (!report.final_pass) return true;
        line_.number = run.LineNumber();
        if (report.failure) {
            if (run.Numbered()) outline_->lines.push_back(line_);
            return true;
        }
        const bool record = report.record_size > 0;
        // A label on a line of its own names the next line: the number that
        // line will get (the converter has stepped back to the one before).
        if (!record && run.LabelsMode() && !line_.label.empty()) line_.number = run.LineNumber() + run.LineStep();
        if (!line_.label.empty() || record) outline_->lines.push_back(line_);
        if (!record) return true;
        // Keywords, and constant targets, in the translated line.
        run.WalkStatement([&](const Run::Unit& unit) {
            if (unit.kind != Run::Unit::kToken) return unit.kind != Run::Unit::kRemText;
            const std::uint8_t c = run.Line()[unit.at];
            int end = unit.at + 1;
            while (run.Line()[end] == kMarker) ++end;
            outline_->keywords.push_back({At(run, unit.at), end - unit.at, c});
            if (c == kRemToken) return false;
            int digits, length, target;
            if (TakesLineTarget(c) && !run.LabelsMode() &&
                run.JumpTarget(unit.at, &digits, &length, &target) == Run::Target::kConstant)
                outline_->jumps.push_back({At(run, digits), length, target, ""});
            return true;
        });
        for (int k = 0; k < run.SubstitutionCount(); ++k) {
            int at, length, number;
            run.SubstitutionAt(k, &at, &length, &number);
            Place p;
            run.SourceByte(at, &p.line, &p.byte);
            --p.line;
            // The name as written: after the @, length - 1 bytes of the line as read.
            outline_->jumps.push_back({p, length, number, ""});
        }
        return true;
    }

  private:
    static Place At(const Run& run, int offset) {
        Place p;
        run.SourceByte(offset, &p.line, &p.byte);
        --p.line;  // 0-based
        return p;
    }

    Outline* outline_;
    Outline::Line line_;
};

}  // namespace

Outline OutlineOf(const std::string& text, const Settings& settings) {
    Outline o;
    Outliner outliner(&o);
    Run run(settings);
    run.OpenInputText(text.data(), text.size());
    o.read = !run.ConvertAll(&outliner);
    // The names of the label references, from the text.
    const std::vector<std::string> physical = TextLines(text, false);
    for (Outline::Jump& j : o.jumps)
        if (j.at.line < static_cast<int>(physical.size()) &&
            physical[static_cast<std::size_t>(j.at.line)][static_cast<std::size_t>(j.at.byte)] == '@')
            j.label = physical[static_cast<std::size_t>(j.at.line)].substr(static_cast<std::size_t>(j.at.byte) + 1,
                                                                           static_cast<std::size_t>(j.length - 1));
    return o;
}

FileSettings SettingsOf(const std::string& text, const Settings& defaults) {
    const FileHeader header = ReadFileHeader(text.data(), text.size());
    FileSettings found;
    found.settings = WithHeader(defaults, header, false, false);
    if (header.present && header.options.failure) found.problem = header.options.failure->message;
    return found;
}

std::string FormattedText(const std::string& text, const Settings& settings) {
    if (settings.UseLabels || settings.UseExtended) return text;
    const Conversion converted = ConvertText(settings, text.data(), text.size());
    if (converted.failure) return text;  // nothing is formatted in a text basforge refuses
    const std::uint8_t* image = converted.image.data();
    const std::size_t size = converted.image.size();
    ImageLayout layout;
    std::string problem;
    if (!CheckImage(image, size, &layout, &problem)) return text;
    // Each record's listed text, by line number.
    std::vector<std::pair<int, std::string>> listed;
    LineRecord record;
    int previous = 0;
    for (std::size_t at = kSysVarsSize; NextLine(image, layout, &at, &record);) {
        const ListedLine l = ListLine(record, previous, settings.UseUtf8 != 0);
        listed.emplace_back(record.number, l.exact ? l.text : "");
        previous = record.number;
    }
    // The text's program lines (one physical line each) in order, replaced.
    const Outline o = OutlineOf(text, settings);
    std::vector<std::string> physical = TextLines(text, true);
    std::size_t k = 0;
    for (const Outline::Line& line : o.lines) {
        if (k >= listed.size() || listed[k].first != line.number) break;
        const std::string& replacement = listed[k++].second;
        std::string& p = physical[static_cast<std::size_t>(line.at.line)];
        const bool joined = !p.empty() && p.find('\\') != std::string::npos && p.back() != '\n';
        if (replacement.empty() || joined || (p.size() > 1 && p[p.size() - 2] == '\\')) continue;
        const std::string ending = p.size() >= 2 && p.compare(p.size() - 2, 2, "\r\n") == 0 ? "\r\n"
                                   : !p.empty() && p.back() == '\n'                         ? "\n"
                                                                                            : "";
        p = replacement + ending;
    }
    std::string out;
    for (const std::string& p : physical) out += p;
    // Only what converts to the same image is kept.
    const Conversion again = ConvertText(settings, out.data(), out.size());
    if (again.failure || again.image != converted.image) return text;
    return out;
}

}  // namespace basforge
