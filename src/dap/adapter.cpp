// The Debug Adapter Protocol for ZX81 BASIC: a program's text converted as
// basforge converts it (with its first line's options), loaded into the
// ZX81 by the ROM's own LOAD and run there; breakpoints on text lines, the
// line running and the GOSUB stack as the call stack, the variables as the
// ZX81 holds them, the screen as output, the report at the end.
#include "adapter.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "basforge.h"
#include "cli.h"
#include "image_check.h"
#include "listing.h"
#include "lsp.h"
#include "session.h"
#include "tape.h"
#include "variables.h"

namespace basforge {

using nlohmann::json;

namespace {

constexpr int kThread = 1;
// The variables' references: the three scopes, then each array's elements
// at kArrays + its place in the area's list.
constexpr int kSimple = 1, kArrayScope = 2, kLoops = 3, kArrays = 1000;

// The index of element k of an array with these dimensions: "(2,3)".
std::string Index(const std::vector<int>& dims, std::size_t k) {
    std::vector<std::size_t> at(dims.size());
    for (std::size_t d = dims.size(); d-- > 0;) {
        at[d] = k % static_cast<std::size_t>(dims[d]) + 1;
        k /= static_cast<std::size_t>(dims[d]);
    }
    std::string out;
    for (const std::size_t i : at) out += (out.empty() ? "(" : ",") + std::to_string(i);
    return out + ")";
}

}  // namespace

class DebugAdapter::Protocol {
  public:
    Protocol(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

    int Serve() {
        // The reader shares only the inbox, which outlives the session if
        // the input is still open when the session ends.
        std::shared_ptr<Inbox> inbox = inbox_;
        std::istream* in = &in_;
        std::thread([inbox, in] { ReadMessages(*in, *inbox); }).detach();
        for (;;) {
            json message;
            if (!NextMessage(&message)) break;
            if (message.is_object() && message.value("type", "") == "request") Handle(message);
            if (done_) return 0;
        }
        // The input ended, or a frame's length could not be known: no
        // message after it can be found.
        std::lock_guard<std::mutex> lock(inbox->mutex);
        if (inbox->lost.empty()) return 0;
        Event("output", {{"category", "important"},
                         {"output", inbox->lost + ": the messages after it cannot be found, and the adapter ends\n"}});
        return 1;
    }

  private:
    // kInput: the program waits for an INPUT answer, typed in the debug console.
    enum class State { kNone, kLaunched, kRunning, kStopped, kInput, kEnded };

    // ---------------------------------------------------------- the wire
    struct Inbox {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<json> queue;
        bool ended = false;
        std::string lost;  // why the input could not be followed, if it could not
    };

    static void ReadMessages(std::istream& in, Inbox& inbox) {
        for (;;) {
            std::string body, why;
            const Frame frame = ReadFrame(in, &body, &why);
            json message;
            if (frame == Frame::kMessage && !JsonNestsTooDeep(body)) message = json::parse(body, nullptr, false);
            std::lock_guard<std::mutex> lock(inbox.mutex);
            if (frame == Frame::kEnd || frame == Frame::kLost) inbox.ended = true;
            if (frame == Frame::kLost)
                inbox.lost = why;
            else if (!message.is_discarded() && !message.is_null())
                inbox.queue.push_back(std::move(message));
            inbox.ready.notify_all();
            if (inbox.ended) return;
        }
    }

    // The next request; while the program runs, the machine runs between
    // them.  False once the input has ended.
    bool NextMessage(json* message) {
        Inbox& inbox = *inbox_;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(inbox.mutex);
                if (state_ != State::kRunning)
                    inbox.ready.wait(lock, [&inbox] { return !inbox.queue.empty() || inbox.ended; });
                if (!inbox.queue.empty()) {
                    *message = std::move(inbox.queue.front());
                    inbox.queue.pop_front();
                    return true;
                }
                if (inbox.ended) return false;
            }
            RunSlice();
        }
    }

    void Send(json message) {
        message["seq"] = ++seq_;
        const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
        out_ << "Content-Length: " << body.size() << "\r\n\r\n" << body << std::flush;
    }
    // A request's seq and command as a response names them: a seq that is
    // no whole number in range, or a command that is no string, as none.
    static json SeqOf(const json& request) {
        const auto seq = request.find("seq");
        return seq != request.end() && seq->is_number_integer() ? *seq : json(0);
    }
    static std::string CommandOf(const json& request) {
        const auto command = request.find("command");
        return command != request.end() && command->is_string() ? command->get<std::string>() : "";
    }
    void Respond(const json& request, const json& body = json::object()) {
        Send({{"type", "response"},
              {"request_seq", SeqOf(request)},
              {"success", true},
              {"command", CommandOf(request)},
              {"body", body}});
    }
    void Refuse(const json& request, const std::string& why) {
        Send({{"type", "response"},
              {"request_seq", SeqOf(request)},
              {"success", false},
              {"command", CommandOf(request)},
              {"message", why},
              {"body", {{"error", {{"id", 1}, {"format", why}}}}}});
    }
    void Event(const std::string& name, const json& body = json::object()) {
        Send({{"type", "event"}, {"event", name}, {"body", body}});
    }

    // ---------------------------------------------------------- requests
    // A request whose arguments are of the wrong type is refused, saying
    // which, and the session goes on.
    void Handle(const json& request) {
        try {
            Answer(request);
        } catch (const json::exception& e) {
            Refuse(request, "an argument of the wrong type: " + std::string(e.what()));
        }
    }

    // A member of the arguments: absent (fallback), or of the type asked
    // for (else a json::exception, which refuses the request).
    template <class T>
    static T Arg(const json& args, const char* name, T fallback) {
        const auto found = args.find(name);
        if (found == args.end() || found->is_null()) return fallback;
        return found->get<T>();
    }
    // A whole number in int's range, or fallback when absent.
    static long long Whole(const json& args, const char* name, long long fallback) {
        const auto found = args.find(name);
        if (found == args.end() || found->is_null()) return fallback;
        if (!found->is_number_integer())
            throw json::type_error::create(302, std::string(name) + " must be a whole number", found.operator->());
        return found->get<long long>();
    }

    void Answer(const json& request) {
        const std::string command = CommandOf(request);
        const json args =
            request.contains("arguments") && request["arguments"].is_object() ? request["arguments"] : json::object();
        if (command == "initialize") {
            line_base_ = Arg(args, "linesStartAt1", true) ? 1 : 0;
            column_base_ = Arg(args, "columnsStartAt1", true) ? 1 : 0;
            Respond(request, {{"supportsConfigurationDoneRequest", true},
                              {"supportsTerminateRequest", true},
                              {"supportsEvaluateForHovers", true},
                              {"supportsSingleThreadExecutionRequests", false}});
            Event("initialized");
        } else if (command == "launch") {
            const std::string problem = Launch(args);
            if (!problem.empty()) return Refuse(request, problem);
            Respond(request);
            VerifyBreakpoints(true);
            if (configured_) Start();
        } else if (command == "setBreakpoints") {
            Respond(request, {{"breakpoints", SetBreakpoints(args)}});
        } else if (command == "setExceptionBreakpoints") {
            Respond(request, {{"breakpoints", json::array()}});
        } else if (command == "configurationDone") {
            Respond(request);
            configured_ = true;
            if (state_ == State::kLaunched) Start();
        } else if (command == "threads") {
            Respond(request, {{"threads", json::array({{{"id", kThread}, {"name", "ZX81"}}})}});
        } else if (command == "stackTrace") {
            Respond(request, StackTrace());
        } else if (command == "scopes") {
            Respond(request,
                    {{"scopes",
                      json::array({{{"name", "Variables"}, {"variablesReference", kSimple}, {"expensive", false}},
                                   {{"name", "Arrays"}, {"variablesReference", kArrayScope}, {"expensive", false}},
                                   {{"name", "FOR loops"}, {"variablesReference", kLoops}, {"expensive", false}}})}});
        } else if (command == "variables") {
            Respond(request, {{"variables", Variables(args)}});
        } else if (command == "evaluate") {
            Evaluate(request, args);
        } else if (command == "continue") {
            Respond(request, {{"allThreadsContinued", true}});
            Go(Session::Step::kNone);
        } else if (command == "next" || command == "stepIn" || command == "stepOut") {
            Respond(request);
            Go(command == "next"     ? Session::Step::kOver
               : command == "stepIn" ? Session::Step::kIn
                                     : Session::Step::kOut);
        } else if (command == "pause") {
            Respond(request);
            if (state_ == State::kRunning && !no_debug_) {
                session_->Pause();
            } else if (state_ == State::kInput) {
                Stopped("pause", "");
            }
        } else if (command == "terminate") {
            Respond(request);
            if (state_ != State::kEnded) End(-1);
        } else if (command == "disconnect") {
            Respond(request);
            done_ = true;
        } else {
            Refuse(request, "basforge-dap does not take the request `" + command + "'");
        }
    }

    // The program's text converted with its first line's options, loaded
    // through the ROM's own LOAD; "" or why not.
    std::string Launch(const json& args) {
        // A launch after another begins anew.
        state_ = State::kNone;
        ended_report_ = false;
        text_lines_.clear();
        basic_lines_.clear();
        const auto program = args.find("program");
        if (program == args.end() || !program->is_string() || program->get<std::string>().empty())
            return "launch needs \"program\": the program's text file";
        const std::string keys = Arg(args, "keys", std::string());
        const bool keys_given = args.contains("keys") && !args["keys"].is_null();
        const bool stop_on_entry = Arg(args, "stopOnEntry", false);
        no_debug_ = Arg(args, "noDebug", false);
        const std::string rom_given = Arg(args, "rom", std::string());
        const int ram = static_cast<int>(Whole(args, "ram", 16));
        source_ = program->get<std::string>();
        // (a FIFO or a device would be waited on, or read for ever)
        std::error_code ec;
        const std::filesystem::path path = std::filesystem::u8path(source_);
        if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec))
            return source_ + ": not a file of program text (a device, a pipe or a folder)";
        std::FILE* in = OpenFile(source_.c_str(), "rb");
        std::string text;
        bool too_big = false;
        const bool read = in && ReadProgramText(in, &text, &too_big);
        if (in) std::fclose(in);
        if (!read) return source_ + (too_big ? ": too big for a program's text" : ": cannot read the program");
        const FileSettings asked = SettingsOf(text, Settings());
        if (!asked.problem.empty()) return source_ + ": line 1: " + asked.problem;
        const Conversion converted = ConvertText(asked.settings, text.data(), text.size());
        if (converted.failure) {
            std::string why = converted.failure->Text();
            while (!why.empty() && why.back() == '\n') why.pop_back();
            return source_ + ": " + why;
        }
        // Which text line made which line of the program.
        text_line_count_ = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
        for (const Outline::Line& line : OutlineOf(text, asked.settings).lines) {
            text_lines_[line.at.line + 1] = line.number;
            basic_lines_[line.number] = line.at.line + 1;
        }
        // The ROM, the machine, the image through LOAD.
        std::vector<std::uint8_t> rom;
        std::string place;
        std::string problem = ReadRom(rom_given.empty() ? nullptr : rom_given.c_str(), &rom, &place);
        if (!problem.empty()) return problem;
        if (rom.empty())
            return std::string("no ZX81 ROM found: put your zx81.rom (8 KB) in ") + kPersonalRomPlace +
                   ", or give \"rom\" in the launch configuration";
        session_ = std::make_unique<Session>();
        problem = session_->PowerOn(rom, ram);
        if (!problem.empty()) return place + ": " + problem;
        if (stop_on_entry && !no_debug_) session_->StopOnEntry();
        std::string warning;
        problem = session_->LoadImage(converted.image, &warning);
        if (!warning.empty()) Event("output", {{"category", "console"}, {"output", "warning: " + warning + "\n"}});
        if (!problem.empty()) return problem;
        if (!session_->Type(keys_given ? keys : session_->DefaultKeys(true), &problem)) return "\"keys\": " + problem;
        state_ = State::kLaunched;
        return "";
    }

    // ---------------------------------------------------------- breakpoints
    // Breakpoints are kept by source as the client sets them, whenever it
    // does; those of the program's text are verified once it is launched:
    // each at the program line its text line makes, or the next one after it.
    struct Breakpoint {
        int id;
        long long line;  // the client's, as it gave it
    };
    static std::string SourceKey(const std::string& path) {
        std::error_code ec;
        const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::u8path(path), ec);
        return ec ? path : p.u8string();
    }
    json SetBreakpoints(const json& args) {
        const json source = Arg(args, "source", json::object());
        const std::string path = source.is_object() ? Arg(source, "path", std::string()) : std::string();
        std::vector<Breakpoint>& kept = breakpoints_[SourceKey(path)];
        kept.clear();
        if (args.contains("breakpoints") && args["breakpoints"].is_array())
            for (const json& b : args["breakpoints"]) kept.push_back({++breakpoint_ids_, Whole(b, "line", 0)});
        else if (args.contains("lines") && args["lines"].is_array())
            for (const json& l : args["lines"]) kept.push_back({++breakpoint_ids_, l.get<long long>()});
        json result = json::array();
        for (const Breakpoint& b : kept) result.push_back(Verified(b, path));
        VerifyBreakpoints(false);
        return result;
    }
    // A breakpoint as the client is told of it; *program_line (if given)
    // the program line it stops before, or -1.
    json Verified(const Breakpoint& b, const std::string& path, int* program_line = nullptr) const {
        if (program_line) *program_line = -1;
        json out = {{"id", b.id}, {"verified", false}};
        const long long line = b.line - line_base_ + 1;  // 1-based
        if (state_ == State::kNone) {
            out["line"] = b.line;
            out["message"] = "checked when the program is launched";
            return out;
        }
        if (SourceKey(path) != SourceKey(source_)) {
            out["line"] = b.line;
            out["message"] = "not the program being debugged";
            return out;
        }
        const auto at =
            line >= 1 && line <= text_line_count_ ? text_lines_.lower_bound(static_cast<int>(line)) : text_lines_.end();
        if (at == text_lines_.end()) {
            out["line"] = b.line;
            out["message"] = line >= 1 && line <= text_line_count_ ? "no program line from here on"
                                                                   : "the program's text has no such line";
            return out;
        }
        out["verified"] = true;
        out["line"] = basic_lines_.at(at->second) - 1 + line_base_;
        if (program_line) *program_line = at->second;
        return out;
    }
    // The program's breakpoints to the session; with tell, the client told
    // of each as verified now.
    void VerifyBreakpoints(bool tell) {
        if (state_ == State::kNone) return;
        std::set<int> lines;
        const auto kept = breakpoints_.find(SourceKey(source_));
        if (kept != breakpoints_.end())
            for (const Breakpoint& b : kept->second) {
                int line;
                const json v = Verified(b, source_, &line);
                if (line >= 0) lines.insert(line);
                if (tell) Event("breakpoint", {{"reason", "changed"}, {"breakpoint", v}});
            }
        session_->SetBreakpoints(no_debug_ ? std::set<int>() : lines);
    }

    // ---------------------------------------------------------- running
    void Start() { state_ = State::kRunning; }

    void Go(Session::Step step) {
        if (state_ != State::kStopped && state_ != State::kRunning && state_ != State::kInput) return;
        if (ended_report_) return End(1);
        if (state_ == State::kInput && !session_->KeysLeft()) {
            // Still waiting: nothing to run until the answer is typed.
            AskForInput();
            Event("continued", {{"threadId", kThread}, {"allThreadsContinued", true}});
            waiting_ = true;
            return;
        }
        session_->Resume(no_debug_ ? Session::Step::kNone : step);
        state_ = State::kRunning;
    }

    // A frame of ZX81 time, then what the program did.
    void RunSlice() {
        if (state_ != State::kRunning) return;
        const SessionStop stop = session_->Run(1);
        switch (stop.kind) {
        case SessionStop::kRunning: return;
        case SessionStop::kBreakpoint: return Stopped("breakpoint", "");
        case SessionStop::kStep: return Stopped("step", "");
        case SessionStop::kPause: return Stopped("pause", "");
        case SessionStop::kEntry: return Stopped("entry", "");
        case SessionStop::kInput:
            input_ = stop.why + (stop.line >= 0 ? " at line " + std::to_string(stop.line) : "");
            state_ = State::kInput;
            if (no_debug_) {
                Screen();
                return AskForInput();
            }
            return Stopped("pause", input_, State::kInput);
        case SessionStop::kKeysFailed:
            Event("output", {{"category", "console"}, {"output", "the keys could not be typed: " + stop.why + "\n"}});
            ended_report_ = true;
            return Stopped("exception", "the keys could not be typed");
        case SessionStop::kHung:
            Event("output", {{"category", "console"}, {"output", "the ZX81 hung: HALT with interrupts off\n"}});
            return End(1);
        case SessionStop::kEditor:
            if (!stop.report.empty() && stop.report[0] != '0' && stop.report[0] != '9' && !no_debug_) {
                ended_report_ = true;
                return Stopped("exception", "report " + stop.report);
            }
            return End(!stop.report.empty() && stop.report[0] != '0' && stop.report[0] != '9' ? 1 : 0);
        }
    }

    void AskForInput() {
        Event("output", {{"category", "console"}, {"output", input_ + ": type the answer in the debug console\n"}});
    }

    void Stopped(const std::string& reason, const std::string& text, State state = State::kStopped) {
        state_ = state;
        waiting_ = false;
        Screen();
        json body = {{"reason", reason}, {"threadId", kThread}, {"allThreadsStopped", true}};
        if (!text.empty()) body["text"] = body["description"] = text;
        Event("stopped", body);
    }

    // The end of the program: its report, then exited and terminated, once;
    // code -1: terminated by the client.
    void End(int code) {
        if (state_ == State::kEnded) return;
        const bool terminated = code < 0;
        state_ = State::kEnded;
        if (session_ && session_->On()) {
            Screen();
            const std::string report = session_->Report();
            Event("output",
                  {{"category", "console"},
                   {"output", terminated ? std::string("terminated\n")
                                         : "report " + (report.empty() ? std::string("none") : report) + "\n"}});
        }
        Event("exited", {{"exitCode", terminated ? 1 : code}});
        Event("terminated");
    }

    // The screen, as basforge-run prints it.
    void Screen() {
        std::string text;
        for (const std::string& row : session_->Rows()) text += row + "\n";
        Event("output", {{"category", "stdout"}, {"output", text}});
    }

    // An expression: in the debug console while the program waits for
    // INPUT (or in its editor), the answer typed as keys; else a variable's
    // value by its name.
    void Evaluate(const json& request, const json& args) {
        const std::string expression = Arg(args, "expression", std::string());
        const std::string context = Arg(args, "context", std::string());
        if (context == "repl" && (state_ == State::kInput || (state_ == State::kStopped && session_->InInput()))) {
            std::string error;
            if (!session_->Type(expression + "\n", &error))
                return Refuse(request, "cannot type `" + expression + "': " + error);
            Respond(request, {{"result", "typed: " + expression}, {"variablesReference", 0}});
            // On with the answer where continue came first (or no debugging);
            // a stop at the INPUT waits for continue.
            if (state_ == State::kInput && (waiting_ || no_debug_)) {
                session_->Resume(Session::Step::kNone);
                state_ = State::kRunning;
                waiting_ = false;
                Event("continued", {{"threadId", kThread}, {"allThreadsContinued", true}});
            }
            return;
        }
        if (state_ == State::kNone || !session_ || !session_->On()) return Refuse(request, "no program is running");
        std::string name = expression;
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        for (const Variable& v : session_->Variables())
            if (VariableName(v) == name || (v.name == name && v.kind != Variable::kForLoop)) {
                const bool number = v.kind == Variable::kNumber || v.kind == Variable::kForLoop;
                return Respond(request, {{"result", number ? session_->Printed(v.numbers[0])
                                                           : VariableValue(v, session_->PrintedText())},
                                         {"variablesReference", 0}});
            }
        Refuse(request,
               "no variable " + name +
                   " (the ZX81's variables are read by name; INPUT answers are typed while the program waits)");
    }

    // ---------------------------------------------------------- what it holds
    json StackFrame(int id, const std::string& name, int basic_line) {
        json frame = {{"id", id}, {"name", name}, {"line", 0}, {"column", 0}};
        const auto at = basic_lines_.find(basic_line);
        if (at != basic_lines_.end()) {
            frame["source"] = {{"path", source_}};
            frame["line"] = at->second - 1 + line_base_;
            frame["column"] = column_base_;
        }
        return frame;
    }

    json StackTrace() {
        json frames = json::array();
        if (state_ != State::kNone && session_ && session_->On() && session_->Debugger().Current() >= 0) {
            const int current = session_->Debugger().Current();
            frames.push_back(StackFrame(1, "line " + std::to_string(current), current));
            int id = 2;
            for (const int back : session_->GosubStack())
                frames.push_back(StackFrame(id++, "GOSUB at line " + std::to_string(back - 1), back - 1));
        }
        return {{"stackFrames", frames}, {"totalFrames", frames.size()}};
    }

    json Variables(const json& args) {
        const long long reference = Whole(args, "variablesReference", 0);
        const std::string filter = Arg(args, "filter", std::string());
        const long long start = std::max(0LL, Whole(args, "start", 0));
        const long long count = std::max(0LL, Whole(args, "count", 0));
        json all = json::array();
        if (state_ != State::kNone && session_ && session_->On()) all = AllVariables(reference, start, count);
        // Array elements are indexed, the scopes' members named.
        const bool indexed = reference >= kArrays;
        if ((filter == "indexed" && !indexed) || (filter == "named" && indexed)) return json::array();
        json out = json::array();
        for (long long k = start; k < static_cast<long long>(all.size()) && (count == 0 || k < start + count); ++k)
            out.push_back(all[static_cast<std::size_t>(k)]);
        return out;
    }

    // Every member of the reference; a number array's elements are worked
    // out (by the ROM's PRINT) only from start, count of them (0: all).
    json AllVariables(long long reference, long long start, long long count) const {
        json out = json::array();
        const std::vector<Variable> vars = session_->Variables();
        if (reference >= kArrays) {
            const std::size_t at = static_cast<std::size_t>(reference - kArrays);
            if (at >= vars.size()) return out;
            const Variable& v = vars[at];
            if (v.kind == Variable::kNumberArray)
                for (std::size_t k = 0; k < v.numbers.size(); ++k) {
                    const auto at_k = static_cast<long long>(k);
                    const bool wanted = at_k >= start && (count == 0 || at_k < start + count);
                    out.push_back({{"name", Index(v.dims, k)},
                                   {"value", wanted ? session_->Printed(v.numbers[k]) : std::string()},
                                   {"variablesReference", 0}});
                }
            if (v.kind == Variable::kCharArray) {
                const std::size_t row = static_cast<std::size_t>(v.dims.back());
                std::vector<int> outer(v.dims.begin(), v.dims.end() - 1);
                for (std::size_t k = 0; k * row < v.text.size(); ++k)
                    out.push_back({{"name", outer.empty() ? "()" : Index(outer, k)},
                                   {"value", QuotedText(v.text, k * row, row)},
                                   {"variablesReference", 0}});
            }
            return out;
        }
        for (std::size_t k = 0; k < vars.size(); ++k) {
            const Variable& v = vars[k];
            const bool array = v.kind == Variable::kNumberArray || v.kind == Variable::kCharArray;
            if (reference == kSimple && v.kind == Variable::kNumber)
                out.push_back(
                    {{"name", v.name},
                     {"value", session_->Printed(v.numbers[0])},
                     {"type", "number, exactly " + ExactNumber(v.numbers[0]) + " (" + NumberBytes(v.numbers[0]) + ")"},
                     {"evaluateName", v.name},
                     {"variablesReference", 0}});
            if (reference == kSimple && v.kind == Variable::kString)
                out.push_back({{"name", v.name},
                               {"value", QuotedText(v.text, 0, v.text.size())},
                               {"type", "string"},
                               {"evaluateName", v.name},
                               {"variablesReference", 0}});
            if (reference == kArrayScope && array) {
                // A character array's elements are its rows.
                const std::size_t row = v.dims.empty() ? 1 : static_cast<std::size_t>(std::max(1, v.dims.back()));
                const std::size_t elements =
                    v.kind == Variable::kCharArray ? (v.text.size() + row - 1) / row : v.numbers.size();
                out.push_back({{"name", VariableName(v)},
                               {"value", v.kind == Variable::kCharArray ? "character array" : "array of numbers"},
                               {"variablesReference", kArrays + static_cast<int>(k)},
                               {"indexedVariables", elements}});
            }
            if (reference == kLoops && v.kind == Variable::kForLoop)
                out.push_back({{"name", v.name},
                               {"value", session_->Printed(v.numbers[0]) + " TO " + session_->Printed(v.numbers[1]) +
                                             " STEP " + session_->Printed(v.numbers[2]) + ", NEXT goes on at line " +
                                             std::to_string(v.loop_line)},
                               {"variablesReference", 0}});
        }
        return out;
    }

    std::istream& in_;
    std::ostream& out_;
    std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
    bool done_ = false;
    long seq_ = 0;
    State state_ = State::kNone;
    int line_base_ = 1, column_base_ = 1;  // the client's first line and column
    bool configured_ = false, no_debug_ = false, ended_report_ = false;
    bool waiting_ = false;  // continued at an INPUT: on as soon as the answer is typed
    std::string source_, input_;
    int text_line_count_ = 0;
    std::map<int, int> text_lines_, basic_lines_;                 // text line (1-based) -> program line, and back
    std::map<std::string, std::vector<Breakpoint>> breakpoints_;  // by source
    int breakpoint_ids_ = 0;
    std::unique_ptr<Session> session_;
};

DebugAdapter::DebugAdapter(std::istream& in, std::ostream& out) : protocol_(std::make_unique<Protocol>(in, out)) {}
DebugAdapter::~DebugAdapter() = default;
int DebugAdapter::Serve() { return protocol_->Serve(); }

}  // namespace basforge
