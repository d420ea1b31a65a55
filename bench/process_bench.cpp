// The program as a whole, each figure side by side with its baseline from the
// same run. First, as a user meets it (HEAD rows): fork to exit on files of
// 1 MiB and 128 MiB against cat, with the floor of holding a large file and
// the limit of looking at every byte of it. Then the detail (ROW rows): time
// from exec to title, memory and processor time while idle, and the peak
// memory of reading a large file.
#include "child_process.h"
#include "simd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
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
constexpr int idle_copies = 20;
constexpr int small_file_rounds = 31;
constexpr int large_file_rounds = 21;
constexpr auto idle_window = 5s;
constexpr auto patience = 60s;

struct paths {
    std::string program;
    std::string capped; // the same, at the level of vector instructions its first argument names
    std::string trivial;
    std::string hold;
    std::string look; // maps a file and reads every byte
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
                         const std::filesystem::path &dir, const std::string &locale = "C.UTF-8")
{
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment{"LC_ALL=" + locale, "PATH=/usr/bin:/bin"};
    if (const char *locales = std::getenv("LOCPATH"))
        environment.push_back(std::string("LOCPATH=") + locales);
    std::vector<char *> envp;
    for (std::string &variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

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
        ::execve(argv[0], argv.data(), envp.data());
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
constexpr std::string_view mixed_lines[] = {
    "Version 2.4.1 (build 20261216): caf\u00e9, na\u00efve, \u0432\u0435\u0440\u0441\u0438"
    "\u044f, \u7248\u672c\u53f7\r\n",
    "Gr\u00fc\u00dfe aus K\u00f6ln, \u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438"
    "\u0440, \u4f60\u597d\uff0c\u4e16\u754c, \u65e5\u672c\u8a9e\r\n",
    "Release notes: fixed the reader, \u00e9t\u00e9 \u00e0 Montr\u00e9al \U0001F389\r\n",
    "\u0414\u0430\u043d\u043d\u044b\u0435 \u30c7\u30fc\u30bf data 0123456789 "
    "se\u00f1or \u00c5ngstr\u00f6m\r\n",
    "Plain ASCII between them, as most of a changelog is.\r\n",
};
constexpr std::string_view ascii_lines[] = {
    "Version 2.4.1 (build 20261216): fixed the reader\n",
    "Plain ASCII, as most of a changelog is.\n",
};
constexpr std::string_view crlf_lines[] = {
    "Version 2.4.1 (build 20261216): fixed the reader\r\n",
    "Plain ASCII, as most of a changelog is.\r\n",
};

// The lines over and over, then one byte invalid in the file's set: the
// program reads and checks all of it, then exits, so that the time to its
// exit is measurable from outside, as cat's is.
void write_text_file(const std::filesystem::path &file, std::span<const std::string_view> lines,
                     std::size_t size, char invalid)
{
    std::string block;
    for (std::size_t i = 0; block.size() + lines[i % lines.size()].size() <= MiB; ++i)
        block += lines[i % lines.size()];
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
    out << std::string(left - piece, ' ') << invalid;
}

// The machine's load over the last minute, printed beside each row: a row
// measured beside other work is not the program's alone.
std::string load_now()
{
    std::ifstream loadavg("/proc/loadavg");
    std::string load = "?";
    loadavg >> load;
    return load;
}

void head(const std::string &figure, const std::string &ours, const std::string &baseline,
          const std::string &ratio, const std::string &target)
{
    std::printf("HEAD\t%s\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), ours.c_str(), baseline.c_str(),
                ratio.c_str(), target.c_str(), load_now().c_str());
    std::fflush(stdout);
}

struct contender {
    std::string program;
    std::vector<std::string> arguments;
    int status; // the exit status it must give
};

// Each contender once a round, in an order that turns with the round, so
// that the machine's drift and what one run leaves in the caches fall on
// each alike. The median time of each, or nothing if one gave the wrong
// exit status.
std::optional<std::vector<double>> median_times(const std::vector<contender> &contenders,
                                                int rounds, const std::filesystem::path &dir,
                                                const std::string &locale)
{
    // The file in the page cache, each binary loaded once.
    for (const contender &c : contenders)
        run_to_exit(c.program, c.arguments, dir, locale);
    std::vector<std::vector<double>> times(contenders.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < contenders.size(); ++i) {
            const std::size_t k = (i + static_cast<std::size_t>(round)) % contenders.size();
            const finished_run run =
                run_to_exit(contenders[k].program, contenders[k].arguments, dir, locale);
            if (exit_status(run) != contenders[k].status) {
                std::fprintf(stderr, "process_bench: %s gave exit status %d, not %d\n",
                             contenders[k].program.c_str(), exit_status(run), contenders[k].status);
                return std::nullopt;
            }
            times[k].push_back(run.ms);
        }
    }
    std::vector<double> medians;
    for (const std::vector<double> &t : times)
        medians.push_back(median(t));
    return medians;
}

struct small_file {
    const char *figure;
    const char *locale;
    std::span<const std::string_view> lines;
    char invalid;
};

// Files far larger than a version label, so that reading shows beside
// starting, and small enough that a careful program holds them in cache.
const small_file small_files[] = {
    {"1 MiB ASCII, C.UTF-8", "C.UTF-8", ascii_lines, '\xFF'},
    {"1 MiB mixed scripts, C.UTF-8", "C.UTF-8", mixed_lines, '\xFF'},
    {"1 MiB ASCII with CR LF, C.UTF-8", "C.UTF-8", crlf_lines, '\xFF'},
    // 0x98 is the one byte CP1251 leaves undefined.
    {"1 MiB ASCII, ru_RU.CP1251", "ru_RU.CP1251", ascii_lines, '\x98'},
};

constexpr double small_file_target = 1.2;

void small_files_against_cat(const paths &p)
{
    for (const small_file &file : small_files) {
        const std::string figure = std::string(file.figure) + ", fork to exit (median)";
        const std::filesystem::path dir = p.data / "small";
        std::filesystem::create_directories(dir);
        write_text_file(dir / "C:\\version.txt", file.lines, MiB, file.invalid);
        const auto times = median_times({{p.program, {}, 1}, {p.cat, {"C:\\version.txt"}, 0}},
                                        small_file_rounds, dir, file.locale);
        if (!times) {
            head(figure, "failed: see the log", "-", "-", "-");
            continue;
        }
        const double ratio = (*times)[0] / (*times)[1];
        head(figure, format("%.3f ms", (*times)[0]),
             format("%.3f ms (cat > /dev/null)", (*times)[1]), format("%.2f", ratio),
             format("<= %.1f: ", small_file_target) +
                 (ratio <= small_file_target ? "met" : "MISSED"));
    }
}

// Beyond what holding the file costs, which any program that keeps it pays,
// the check may add at most this much of cat's time.
constexpr double large_file_margin = 0.25;

// The program on a large file that ends in an invalid byte, at each level of
// vector instructions the processor has, against cat; beside them the floor
// of holding the file in fresh memory and the limit of looking at each byte
// of it in the page cache.
void large_file_against_cat(const paths &p)
{
    constexpr std::size_t size = 128 * MiB;
    const std::filesystem::path dir = p.data / "whole";
    std::filesystem::create_directories(dir);
    write_text_file(dir / "C:\\version.txt", mixed_lines, size, '\xFF');

    std::vector<contender> contenders{{p.cat, {"C:\\version.txt"}, 0},
                                      {p.hold, {"C:\\version.txt"}, 0},
                                      {p.look, {"C:\\version.txt"}, 0},
                                      {p.program, {}, 1}};
    std::vector<vector_level> levels;
    for (const vector_level &level : vector_levels)
        if (level.level < processor_vector_instructions()) {
            contenders.push_back({p.capped, {level.name}, 1});
            levels.push_back(level);
        }
    const auto times = median_times(contenders, large_file_rounds, dir, "C.UTF-8");
    if (!times) {
        head("128 MiB mixed scripts, fork to exit", "failed: see the log", "-", "-", "-");
        return;
    }
    const double cat = (*times)[0];
    const double hold = (*times)[1] / cat;
    const std::string against_cat = format("%.1f ms (cat > /dev/null)", cat);
    const auto level_row = [&](const char *name, double ms, bool vector_code) {
        const double ratio = ms / cat;
        head(std::string("128 MiB mixed scripts, C.UTF-8, ") + name + ", fork to exit (median)",
             format("%.1f ms", ms), against_cat, format("%.2f", ratio),
             vector_code ? format("<= hold + %.2f", large_file_margin) +
                               format(" (%.2f): ", hold + large_file_margin) +
                               (ratio <= hold + large_file_margin ? "met" : "MISSED")
                         : "-");
    };
    level_row(vector_instructions_name(processor_vector_instructions()), (*times)[3],
              processor_vector_instructions() != vector_instructions::none);
    for (std::size_t i = 0; i < levels.size(); ++i)
        level_row(levels[i].name, (*times)[4 + i], levels[i].level != vector_instructions::none);
    head("  hold floor: read into fresh huge pages, no check (median)",
         format("%.1f ms", (*times)[1]), against_cat, format("%.2f", hold), "-");
    head("  limit: look at every byte through a mapping (median)", format("%.1f ms", (*times)[2]),
         against_cat, format("%.2f", (*times)[2] / cat), "-");
}

// The peak memory of reading a large file whole, beside the file's size.
void large_file_peak(const paths &p)
{
    constexpr std::size_t size = 128 * MiB;
    const std::filesystem::path dir = p.data / "whole";
    std::vector<double> peaks;
    for (int run = 0; run < 5; ++run) {
        const finished_run program = run_to_exit(p.program, {}, dir);
        if (exit_status(program) != 1) {
            row("peak memory, 128 MiB file", "failed: see the log", "-", "-", "-");
            return;
        }
        peaks.push_back(static_cast<double>(program.max_resident_kib) * 1024);
    }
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

// Both started the same way, in a terminal, and measured once settled: what
// one more copy costs among many, and processor time over a while.
void idle(const paths &p, const std::filesystem::path &dir)
{
    const std::vector<double> ours_own = own_kib_among_copies(p.program, {}, dir);
    const std::vector<double> sleep_own = own_kib_among_copies(p.sleep, {"infinity"}, dir);
    const double own_ratio = median(ours_own) / median(sleep_own);
    row("idle, one more of " + std::to_string(idle_copies) +
            " copies: private pages and page tables (median)",
        format("%.0f KiB", median(ours_own)),
        format("%.0f KiB (sleep infinity)", median(sleep_own)), format("%.2f", own_ratio),
        std::string("<= 1.05: ") + (own_ratio <= 1.05 ? "met" : "MISSED"));

    child_process ours(p.program, dir, {});
    child_process sleeping(p.sleep, dir, {.arguments = {"infinity"}});
    ours.read_title(patience);
    std::this_thread::sleep_for(200ms);
    const process_state ours_before = read_process_state(ours.pid());
    const process_state sleep_before = read_process_state(sleeping.pid());
    std::this_thread::sleep_for(idle_window);
    const unsigned long ours_ticks = read_process_state(ours.pid()).ticks - ours_before.ticks;
    const unsigned long sleep_ticks = read_process_state(sleeping.pid()).ticks - sleep_before.ticks;
    row("processor ticks in 5 s idle", std::to_string(ours_ticks),
        std::to_string(sleep_ticks) + " (sleep infinity)", "-",
        std::string("0 ticks: ") + (ours_ticks == 0 ? "met" : "MISSED"));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: process_bench PROGRAM CAPPED-PROGRAM TRIVIAL-TITLE "
                             "HOLD-FILE LOOK-AT-FILE DATA-DIR\n");
        return 2;
    }
    // The children start in other directories.
    const paths p{std::filesystem::absolute(argv[1]),
                  std::filesystem::absolute(argv[2]),
                  std::filesystem::absolute(argv[3]),
                  std::filesystem::absolute(argv[4]),
                  std::filesystem::absolute(argv[5]),
                  "/usr/bin/sleep",
                  "/usr/bin/cat",
                  std::filesystem::absolute(argv[6])};
    std::printf("LEVEL\t%s\n", vector_instructions_name(processor_vector_instructions()));
    small_files_against_cat(p);
    large_file_against_cat(p);

    const std::filesystem::path typical = p.data / "typical";
    std::filesystem::create_directories(typical);
    std::ofstream(typical / "C:\\version.txt") << "2.4.1\r\n";
    startup(p, typical);
    idle(p, typical);
    large_file_peak(p);
}
