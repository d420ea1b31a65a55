// The program as a whole, each figure side by side with its baseline from the
// same run: time from exec to title, memory and processor time while idle,
// and time and peak memory reading a large file. Prints rows for bench/run's
// table.
#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace
{

constexpr std::size_t MiB = 1024 * 1024;
constexpr std::string_view title = "\x1b]2;2.4.1\a";
constexpr int startup_runs = 60;
constexpr int idle_runs = 21;
constexpr int idle_copies = 20;
constexpr int whole_runs = 9;
constexpr auto idle_window = 5s;
constexpr auto patience = 60s;

struct paths {
    std::string program;
    std::string trivial;
    std::string hold;
    std::string sleep = "/usr/bin/sleep";
    std::string cat = "/usr/bin/cat";
    std::filesystem::path data;
};

void row(const std::string &figure, const std::string &ours, const std::string &baseline,
         const std::string &ratio, const std::string &target)
{
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), ours.c_str(), baseline.c_str(),
                ratio.c_str(), target.c_str());
    std::fflush(stdout);
}

std::string format(const char *pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Started without a terminal, output discarded, and waited for; both the
// program and its baseline run this way.
struct finished_run {
    int status = -1;
    double ms = 0;
    double user_ms = 0; // processor time outside the kernel
    long max_resident_kib = 0;
};

finished_run run_to_exit(const std::string &program, const std::vector<std::string> &arguments,
                         const std::filesystem::path &dir)
{
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string locale = "LC_ALL=C.UTF-8";
    std::string path = "PATH=/usr/bin:/bin";
    char *envp[] = {locale.data(), path.data(), nullptr};

    finished_run result;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        return result;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 ||
            ::chdir(dir.c_str()) != 0)
            ::_exit(125);
        ::execve(argv[0], argv.data(), envp);
        ::_exit(127);
    }
    rusage usage{};
    while (::wait4(pid, &result.status, 0, &usage) < 0 && errno == EINTR) {
    }
    const auto end = std::chrono::steady_clock::now();
    result.ms = std::chrono::duration<double, std::milli>(end - start).count();
    result.max_resident_kib = usage.ru_maxrss;
    result.user_ms = static_cast<double>(usage.ru_utime.tv_sec) * 1e3 +
                     static_cast<double>(usage.ru_utime.tv_usec) / 1e3;
    return result;
}

int exit_status(const finished_run &run)
{
    return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
}

// Lines as people write them: several scripts in one line, an emoji now and
// then, Windows line ends.
void write_mixed_file(const std::filesystem::path &file, std::size_t size)
{
    static constexpr std::string_view lines[] = {
        "Version 2.4.1 (build 20261216): caf\u00e9, na\u00efve, \u0432\u0435\u0440\u0441\u0438"
        "\u044f, \u7248\u672c\u53f7\r\n",
        "Gr\u00fc\u00dfe aus K\u00f6ln, \u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438"
        "\u0440, \u4f60\u597d\uff0c\u4e16\u754c, \u65e5\u672c\u8a9e\r\n",
        "Release notes: fixed the reader, \u00e9t\u00e9 \u00e0 Montr\u00e9al \U0001F389\r\n",
        "\u0414\u0430\u043d\u043d\u044b\u0435 \u30c7\u30fc\u30bf data 0123456789 "
        "se\u00f1or \u00c5ngstr\u00f6m\r\n",
        "Plain ASCII between them, as most of a changelog is.\r\n",
    };
    std::string block;
    for (std::size_t i = 0; block.size() + lines[i % std::size(lines)].size() <= MiB; ++i)
        block += lines[i % std::size(lines)];
    std::ofstream out(file, std::ios::binary);
    std::size_t left = size - 1;
    while (left >= block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        left -= block.size();
    }
    // The last piece ends on a whole character, so that the one invalid byte
    // is the last.
    std::size_t piece = left;
    while (piece > 0 && (static_cast<unsigned char>(block[piece]) & 0xC0) == 0x80)
        --piece;
    out.write(block.data(), static_cast<std::streamsize>(piece));
    out << std::string(left - piece, ' ') << '\xFF';
}

// The whole program on a large file that ends in an invalid byte: it reads
// and decodes all of it, then exits, so its time and peak memory are
// measurable from outside. cat reads the same file into nothing.
void whole_read(const paths &p)
{
    constexpr std::size_t size = 128 * MiB;
    const std::filesystem::path dir = p.data / "whole";
    std::filesystem::create_directories(dir);
    write_mixed_file(dir / "C:\\version.txt", size);

    // The file in the page cache for both, and each binary loaded once.
    run_to_exit(p.cat, {"C:\\version.txt"}, dir);
    run_to_exit(p.program, {}, dir);
    run_to_exit(p.hold, {"C:\\version.txt"}, dir);
    std::vector<double> ours;
    std::vector<double> cat;
    std::vector<double> held;
    std::vector<double> ours_user;
    std::vector<double> held_user;
    std::vector<double> peaks;
    for (int run = 0; run < whole_runs; ++run) {
        const finished_run program = run_to_exit(p.program, {}, dir);
        const finished_run reader = run_to_exit(p.cat, {"C:\\version.txt"}, dir);
        const finished_run holder = run_to_exit(p.hold, {"C:\\version.txt"}, dir);
        if (exit_status(program) != 1 || exit_status(reader) != 0 || exit_status(holder) != 0) {
            std::fprintf(stderr, "process_bench: exit statuses %d, %d and %d, not 1, 0 and 0\n",
                         exit_status(program), exit_status(reader), exit_status(holder));
            row("read 128 MiB file, fork to exit", "failed: see the log", "-", "-", "-");
            return;
        }
        ours.push_back(program.ms);
        cat.push_back(reader.ms);
        held.push_back(holder.ms);
        ours_user.push_back(program.user_ms);
        held_user.push_back(holder.user_ms);
        peaks.push_back(static_cast<double>(program.max_resident_kib) * 1024);
    }
    const double ratio = median(ours) / median(cat);
    row("read 128 MiB file, fork to exit (median)", format("%.1f ms", median(ours)),
        format("%.1f ms (cat > /dev/null)", median(cat)), format("%.2f", ratio),
        std::string("<= 1.5: ") + (ratio <= 1.5 ? "met" : "MISSED"));
    // Beyond holding the file, which is the kernel's work, the program checks
    // it, in user space.
    row("  of which outside the kernel, the check (median)", format("%.1f ms", median(ours_user)),
        format("%.1f ms (the floor below)", median(held_user)), "-", "-");
    // What any program that holds the file pays before it looks at a byte.
    row("hold 128 MiB file in fresh memory, no decoding (median)", format("%.1f ms", median(held)),
        format("%.1f ms (cat > /dev/null)", median(cat)),
        format("%.2f", median(held) / median(cat)), "-");
    const double peak = median(peaks);
    const double limit = 1.05 * static_cast<double>(size) + 2.0 * MiB;
    row("peak memory, 128 MiB file (median)", format("%.1f MiB", peak / MiB),
        format("%.0f MiB (file)", double(size) / MiB),
        format("%.2f", peak / static_cast<double>(size)),
        format("<= 1.05 N + 2 MiB (%.1f MiB): ", limit / MiB) + (peak <= limit ? "met" : "MISSED"));
}

// From fork to the title's last byte on the terminal; fork costs both alike.
double startup_ms(const std::string &program, const std::filesystem::path &dir)
{
    const auto start = std::chrono::steady_clock::now();
    child_process child(program, dir, {});
    const std::string screen = child.read_title(patience);
    const auto end = std::chrono::steady_clock::now();
    if (screen != title)
        std::fprintf(stderr, "process_bench: %s showed no title\n", program.c_str());
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void startup(const paths &p, const std::filesystem::path &dir)
{
    std::vector<double> ours;
    std::vector<double> trivial;
    for (int run = 0; run < startup_runs; ++run) {
        ours.push_back(startup_ms(p.program, dir));
        trivial.push_back(startup_ms(p.trivial, dir));
    }
    const double ratio = median(ours) / median(trivial);
    row("exec to title (median)", format("%.3f ms", median(ours)),
        format("%.3f ms (trivial C)", median(trivial)), format("%.2f", ratio),
        std::string("<= 3: ") + (ratio <= 3 ? "met" : "MISSED"));
}

// What one more copy costs once many run: the pages it alone holds, and its
// page tables. Pages shared with the other copies cost nothing more.
double own_kib(pid_t pid)
{
    double kib = 0;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:"))
            kib += std::stod(line.substr(line.find(':') + 1));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmPTE:"))
            kib += std::stod(line.substr(6));
    return kib;
}

// Many copies of each, all settled, each copy measured.
std::vector<double> own_kib_among_copies(const std::string &program,
                                         const std::vector<std::string> &arguments,
                                         const std::filesystem::path &dir)
{
    std::vector<std::unique_ptr<child_process>> copies;
    for (int i = 0; i < idle_copies; ++i) {
        copies.push_back(
            std::make_unique<child_process>(program, dir, launch_options{.arguments = arguments}));
        if (arguments.empty()) // ours, which is settled once its title shows
            copies.back()->read_title(patience);
    }
    std::this_thread::sleep_for(200ms);
    std::vector<double> kib;
    for (const auto &copy : copies)
        kib.push_back(own_kib(copy->pid()));
    return kib;
}

// Both started the same way, in a terminal, and measured once settled.
void idle(const paths &p, const std::filesystem::path &dir)
{
    std::vector<double> ours_rss;
    std::vector<double> sleep_rss;
    unsigned long ours_ticks = 0;
    unsigned long sleep_ticks = 0;
    for (int run = 0; run < idle_runs; ++run) {
        child_process ours(p.program, dir, {});
        child_process sleeping(p.sleep, dir, {.arguments = {"infinity"}});
        ours.read_title(patience);
        std::this_thread::sleep_for(200ms);
        const process_state ours_before = read_process_state(ours.pid());
        const process_state sleep_before = read_process_state(sleeping.pid());
        ours_rss.push_back(static_cast<double>(ours_before.resident_kib));
        sleep_rss.push_back(static_cast<double>(sleep_before.resident_kib));
        if (run == 0) {
            std::this_thread::sleep_for(idle_window);
            ours_ticks = read_process_state(ours.pid()).ticks - ours_before.ticks;
            sleep_ticks = read_process_state(sleeping.pid()).ticks - sleep_before.ticks;
        }
    }
    const double ratio = median(ours_rss) / median(sleep_rss);
    row("idle resident memory (median)", format("%.0f KiB", median(ours_rss)),
        format("%.0f KiB (sleep infinity)", median(sleep_rss)), format("%.2f", ratio),
        std::string("<= 1: ") + (ratio <= 1 ? "met" : "MISSED"));
    const std::vector<double> ours_own = own_kib_among_copies(p.program, {}, dir);
    const std::vector<double> sleep_own = own_kib_among_copies(p.sleep, {"infinity"}, dir);
    const double own_ratio = median(ours_own) / median(sleep_own);
    row("idle, one more of " + std::to_string(idle_copies) +
            " copies: private pages and page tables (median)",
        format("%.0f KiB", median(ours_own)),
        format("%.0f KiB (sleep infinity)", median(sleep_own)), format("%.2f", own_ratio),
        std::string("<= 1.1: ") + (own_ratio <= 1.1 ? "met" : "MISSED"));
    row("processor ticks in 5 s idle", std::to_string(ours_ticks),
        std::to_string(sleep_ticks) + " (sleep infinity)", "-",
        std::string("0 ticks: ") + (ours_ticks == 0 ? "met" : "MISSED"));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: process_bench PROGRAM TRIVIAL-TITLE HOLD-FILE DATA-DIR\n");
        return 2;
    }
    // The children start in other directories.
    const paths p{std::filesystem::absolute(argv[1]),
                  std::filesystem::absolute(argv[2]),
                  std::filesystem::absolute(argv[3]),
                  "/usr/bin/sleep",
                  "/usr/bin/cat",
                  std::filesystem::absolute(argv[4])};
    const std::filesystem::path typical = p.data / "typical";
    std::filesystem::create_directories(typical);
    std::ofstream(typical / "C:\\version.txt") << "2.4.1\r\n";

    startup(p, typical);
    idle(p, typical);
    whole_read(p);
}
