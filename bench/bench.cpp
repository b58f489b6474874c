// Benchmark: converts a program that fills the program area (with the
// nearest rule for hidden numbers, and in the extended form with the
// ZX81's own) and lists the image back, and compares the time per run with cat copying the same file
// to /dev/null; prints the peak memory of a conversion.
//
// Checks the program with basforge-check, against the conversion.
//
//   bench BASFORGE BASFORGE-LIST BASFORGE-CHECK [RUNS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// One run of argv with its output to /dev/null; returns the child's usage.
// fork, not posix_spawn: a vfork child's peak memory would count the parent's.
// A status above max_status is a failure (the checker reports warnings with 2).
rusage RunOnce(const std::vector<std::string>& args, int max_status = 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > max_status) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(2);
    }
    return usage;
}

// Wall time of one run in microseconds; the peak memory goes to *peak_kib.
double TimedRun(const std::vector<std::string>& args, long* peak_kib, int max_status = 0) {
    const auto start = std::chrono::steady_clock::now();
    const rusage u = RunOnce(args, max_status);
    const auto end = std::chrono::steady_clock::now();
    if (u.ru_maxrss > *peak_kib) *peak_kib = u.ru_maxrss;
    return std::chrono::duration<double, std::micro>(end - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long FileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<long>(in.tellg());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench BASFORGE BASFORGE-LIST BASFORGE-CHECK [RUNS]\n");
        return 2;
    }
    const std::string exe = argv[1], lister = argv[2], checker = argv[3];
    const int runs = argc > 4 ? std::atoi(argv[4]) : 200;
    char dir_template[] = "/tmp/basforge-bench-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string input = dir + "/big.bas", output = dir + "/big.p", zx81_input = dir + "/zx81.bas";

    // A typical statement mix, repeated until the program area is nearly full;
    // one conversion of the four lines gives each one's record size.
    const std::vector<std::string> statements = {
        " PRINT AT 10,5;\"SCORE \";S*2+1;TAB 20;CHR$ (65+I)\n",
        " IF INKEY$=\"5\" AND X>0 THEN LET X=X-1.5E-3\n",
        " PRINT \"%P%O%I%N%T \\::\";\n",
        " FOR I=1 TO 32 STEP 2\n",
        " REM THE MAIN LOOP STARTS HERE\n",
    };
    std::string sample;
    for (std::size_t k = 0; k < statements.size(); ++k) sample += std::to_string(k + 1) + statements[k];
    std::ofstream(input, std::ios::binary) << sample;
    RunOnce({exe, "-o", output, input});
    std::vector<int> record_sizes;
    {
        std::ifstream in(output, std::ios::binary);
        const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t at = 116; record_sizes.size() < statements.size();) {
            const int len = static_cast<unsigned char>(image.at(at + 2)) | static_cast<unsigned char>(image.at(at + 3))
                                                                               << 8;
            record_sizes.push_back(len + 4);
            at += static_cast<std::size_t>(len) + 4;
        }
    }
    std::string text;
    int line = 1, area = 0;
    for (std::size_t k = 0; area + record_sizes[k] <= 32767 && line <= 9999; k = (k + 1) % statements.size()) {
        text += std::to_string(line++) + statements[k];
        area += record_sizes[k];
    }
    std::ofstream(input, std::ios::binary) << text;
    std::ofstream(zx81_input, std::ios::binary) << "#!numbers zx81\n" << text;

    RunOnce({exe, "-o", output, input});
    const long image = FileSize(output);
    if (image != area + 911) {
        std::fprintf(stderr, "program area is %ld bytes, expected %d\n", image - 911, area);
        return 2;
    }

    // The commands take turns, so that a busy moment hits all alike;
    // medians ignore the odd slow start.  Each is compared with cat of its
    // own input, to /dev/null like their output.  Writing the image to a
    // file adds what cat does not do: syncing it to the disk before it
    // replaces the old one.
    std::vector<double> file_us, stdout_us, zx81_us, list_us, cat_us, cat_zx81_us, cat_image_us, check_us;
    long ours_kib = 0, list_kib = 0, cat_kib = 0, check_kib = 0;
    for (int i = 0; i < runs; ++i) {
        file_us.push_back(TimedRun({exe, "-o", output, input}, &ours_kib));
        stdout_us.push_back(TimedRun({exe, "-o", "-", input}, &ours_kib));
        cat_us.push_back(TimedRun({"cat", input}, &cat_kib));
        zx81_us.push_back(TimedRun({exe, "-e", "-o", "-", zx81_input}, &ours_kib));
        cat_zx81_us.push_back(TimedRun({"cat", zx81_input}, &cat_kib));
        list_us.push_back(TimedRun({lister, output}, &list_kib));
        cat_image_us.push_back(TimedRun({"cat", output}, &cat_kib));
        check_us.push_back(TimedRun({checker, input}, &check_kib, 2));
    }
    const double to_file = Median(file_us), to_stdout = Median(stdout_us), cat = Median(cat_us);
    const double list = Median(list_us), cat_image = Median(cat_image_us);
    const double zx81 = Median(zx81_us), cat_zx81 = Median(cat_zx81_us), check = Median(check_us);
    std::printf("input: %zu bytes, %d lines; program area: %d bytes\n", text.size(), line - 1, area);
    std::printf("basforge -o -:     %5.0f us per run (median), peak memory %ld KiB\n", to_stdout, ours_kib);
    std::printf("basforge -o file:  %5.0f us per run (median; the file synced to disk)\n", to_file);
    std::printf("cat of the input:  %5.0f us per run (median), peak memory %ld KiB\n", cat, cat_kib);
    std::printf("basforge -e, ZX81 numbers: %5.0f us per run (median; cat of its input %.0f us)\n", zx81, cat_zx81);
    std::printf("basforge-list:     %5.0f us per run (median), peak memory %ld KiB\n", list, list_kib);
    std::printf("cat of the image:  %5.0f us per run (median)\n", cat_image);
    std::printf("basforge-check:    %5.0f us per run (median), peak memory %ld KiB\n", check, check_kib);
    std::printf("ratio basforge / cat:      %.2f (goal: at most 1.5), to a file %.2f\n", to_stdout / cat,
                to_file / cat);
    std::printf("ratio basforge -e with ZX81 numbers / cat: %.2f (goal: at most 1.5)\n", zx81 / cat_zx81);
    std::printf("ratio basforge-list / cat: %.2f (goal: at most 1.5)\n", list / cat_image);
    std::printf("ratio basforge-check / basforge: %.2f (goal: at most 2)\n", check / to_stdout);
    std::printf("peak memory goal: under 4096 KiB\n");

    // The ZX81: a minute of ZX81 time, a program running in SLOW mode (a
    // run of 3000 frames less one of a single frame, which is the power-on
    // and the LOAD), where a ROM is given.
    if (argc > 6 && !std::ifstream(argv[6])) std::printf("basforge-run: no ZX81 ROM at %s, not measured\n", argv[6]);
    if (argc > 6 && std::ifstream(argv[6])) {
        const std::string runner = argv[5], rom = argv[6];
        const std::string loop = dir + "/loop.bas", loop_image = dir + "/loop.p";
        std::ofstream(loop) << "10 LET X=0\n20 PRINT AT 0,0;X\n30 LET X=X+1\n40 GOTO 20\n";
        RunOnce({exe, "-o", loop_image, loop});
        long run_kib = 0;
        std::vector<double> minute, start;
        for (int i = 0; i < 5; ++i) {
            minute.push_back(TimedRun({runner, "--rom", rom, loop_image, "--frames", "3000"}, &run_kib, 2));
            start.push_back(TimedRun({runner, "--rom", rom, loop_image, "--frames", "1"}, &run_kib, 2));
        }
        const double seconds = (Median(minute) - Median(start)) / 1e6;
        std::printf(
            "basforge-run: 60 s of ZX81 time (SLOW mode, a program running, the video on) in %.3f s, %.0f "
            "times the ZX81's speed (goal: at most 0.3 s)\n",
            seconds, 60 / seconds);
        // The same minute on the reference machine (zx81run: libz80ex and
        // the same ROM, no video), where it is there.
        if (argc > 7 && std::ifstream(argv[7])) {
            const std::string reference = argv[7];
            long reference_kib = 0;
            std::vector<double> theirs, their_start;
            RunOnce({reference, loop_image, "--keys", "RUN\\n", "--max-frames", "1"}, 255);  // its first run builds it
            for (int i = 0; i < 5; ++i) {
                theirs.push_back(
                    TimedRun({reference, loop_image, "--keys", "RUN\\n", "--max-frames", "3000"}, &reference_kib, 255));
                their_start.push_back(
                    TimedRun({reference, loop_image, "--keys", "RUN\\n", "--max-frames", "1"}, &reference_kib, 255));
            }
            const double reference_seconds = (Median(theirs) - Median(their_start)) / 1e6;
            std::printf(
                "the reference machine: the same minute in %.3f s; basforge-run takes %.2f of its time (goal: at "
                "most 0.5)\n",
                reference_seconds, seconds / reference_seconds);
        }
        std::remove(loop.c_str());
        std::remove(loop_image.c_str());
    }
    std::remove(input.c_str());
    std::remove(zx81_input.c_str());
    std::remove(output.c_str());
    rmdir(dir.c_str());
    return 0;
}
