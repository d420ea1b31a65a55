// The program as a whole, each figure side by side with its baseline from the
// same run: peak memory on large files, time from exec to title, and memory
// and processor time while idle. Prints rows for bench/run's table.
#include "child_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

constexpr std::size_t MiB = 1024 * 1024;
constexpr std::string_view title = "\x1b]2;2.4.1\a";
constexpr int startup_runs = 60;
constexpr int idle_runs = 21;
constexpr auto idle_window = 5s;
constexpr auto patience = 60s;

struct paths {
    std::string program;
    std::string trivial;
    std::string sleep = "/usr/bin/sleep";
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

void write_version_file(const std::filesystem::path &dir, std::size_t size, char last)
{
    std::filesystem::create_directories(dir);
    std::ofstream file(dir / "C:\\version.txt", std::ios::binary);
    const std::string block(MiB, 'a');
    for (std::size_t left = size - 1; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        file.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    file.put(last);
}

// A file that ends in an invalid byte is read and decoded whole, and then the
// program exits, so its peak is measurable from outside.
void peak_memory(const paths &p)
{
    for (std::size_t size : {MiB, 64 * MiB, 512 * MiB}) {
        const std::filesystem::path dir = p.data / ("peak-" + std::to_string(size / MiB));
        write_version_file(dir, size, '\xFF');
        child_process program(p.program, dir, {.terminal = false});
        rusage usage{};
        const std::optional<int> status = program.wait(patience, &usage);
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 1) {
            std::fprintf(stderr, "process_bench: the program did not fail as expected\n");
            continue;
        }
        const double peak = static_cast<double>(usage.ru_maxrss) * 1024;
        const double limit = 1.1 * static_cast<double>(size) + 4.0 * MiB;
        row("peak memory, " + std::to_string(size / MiB) + " MiB file",
            format("%.1f MiB", peak / MiB), format("%.0f MiB (file)", double(size) / MiB),
            format("%.2f", peak / static_cast<double>(size)),
            format("<= 1.1 N + 4 MiB (%.1f MiB): ", limit / MiB) +
                (peak <= limit ? "met" : "MISSED"));
    }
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
    row("processor ticks in 5 s idle", std::to_string(ours_ticks),
        std::to_string(sleep_ticks) + " (sleep infinity)", "-",
        std::string("0 ticks: ") + (ours_ticks == 0 ? "met" : "MISSED"));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: process_bench PROGRAM TRIVIAL-TITLE DATA-DIR\n");
        return 2;
    }
    // The children start in other directories.
    const paths p{std::filesystem::absolute(argv[1]), std::filesystem::absolute(argv[2]),
                  "/usr/bin/sleep", std::filesystem::absolute(argv[3])};
    const std::filesystem::path typical = p.data / "typical";
    std::filesystem::create_directories(typical);
    std::ofstream(typical / "C:\\version.txt") << "2.4.1\r\n";

    startup(p, typical);
    idle(p, typical);
    peak_memory(p);
}
