// read_version_file against a plain read() of the same file into a
// std::string, in the same run. Prints one table row per case: median times
// of both and their ratio.
#include "version_title.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

struct content_kind {
    const char *name;
    std::string_view pattern; // whole characters, repeated
};

const content_kind contents[] = {
    {"ascii", "Version 2.4.1 (build 20261216) "},
    {"utf8", "ab\u00e9cd\u20ac"}, // a third of the characters take 2 or 3 bytes
    {"crlf", "1.2.3\r\n"},
};

struct size_case {
    const char *name;
    std::size_t bytes;
};

const size_case sizes[] = {
    {"1KiB", KiB},
    {"1MiB", MiB},
    {"64MiB", 64 * MiB},
    {"512MiB", 512 * MiB},
};

const char *const locales[] = {"C.UTF-8", "en_US.ISO-8859-1"};

std::filesystem::path data_dir;

std::filesystem::path data_file(const content_kind &content, const size_case &size)
{
    return data_dir / (std::string(content.name) + "-" + size.name);
}

void write_data_file(const content_kind &content, const size_case &size)
{
    std::string block;
    while (block.size() + content.pattern.size() <= std::min<std::size_t>(size.bytes, MiB))
        block += content.pattern;
    std::ofstream file(data_file(content, size), std::ios::binary);
    for (std::size_t written = 0; written + block.size() <= size.bytes; written += block.size())
        file.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// Both read the file behind the fixed name, which points at the case's file.
void point_version_file_at(const std::filesystem::path &target)
{
    std::filesystem::remove(version_file_path);
    std::filesystem::create_symlink(target, version_file_path);
}

std::string plain_read()
{
    const int fd = ::open(version_file_path, O_RDONLY | O_CLOEXEC);
    struct stat status;
    ::fstat(fd, &status);
    std::string content;
    content.resize(static_cast<std::size_t>(status.st_size));
    std::size_t used = 0;
    while (used < content.size()) {
        const ssize_t n = ::read(fd, content.data() + used, content.size() - used);
        if (n <= 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return content;
}

void bench_plain_read(benchmark::State &state, std::filesystem::path file)
{
    point_version_file_at(file);
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(file));
    for (auto _ : state)
        benchmark::DoNotOptimize(plain_read());
    state.SetBytesProcessed(state.iterations() * bytes);
}

void bench_read_version_file(benchmark::State &state, std::filesystem::path file,
                             const char *locale)
{
    point_version_file_at(file);
    std::setlocale(LC_CTYPE, locale);
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(file));
    for (auto _ : state)
        benchmark::DoNotOptimize(read_version_file());
    state.SetBytesProcessed(state.iterations() * bytes);
    std::setlocale(LC_CTYPE, "C");
}

// Keeps the median of each benchmark for the summary table.
class median_collector : public benchmark::ConsoleReporter
{
  public:
    median_collector() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> medians; // in the reporter's time unit
};

std::string throughput(double bytes, double ns)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f GB/s", bytes / ns);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const char *dir = argc > 1 ? argv[1] : nullptr;
    if (dir == nullptr) {
        std::fprintf(stderr, "usage: read_bench [benchmark options] DATA-DIR\n");
        return 2;
    }
    data_dir = std::filesystem::absolute(dir);
    std::filesystem::create_directories(data_dir);
    std::filesystem::current_path(data_dir);

    std::vector<const char *> installed;
    for (const char *locale : locales)
        if (std::setlocale(LC_CTYPE, locale) != nullptr)
            installed.push_back(locale);
    std::setlocale(LC_CTYPE, "C");

    for (const content_kind &content : contents) {
        for (const size_case &size : sizes) {
            const std::filesystem::path file = data_file(content, size);
            if (!std::filesystem::exists(file))
                write_data_file(content, size);
            const std::string suffix = std::string("/") + content.name + "/" + size.name;
            benchmark::RegisterBenchmark(("plain" + suffix).c_str(), bench_plain_read, file)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true);
            for (const char *locale : installed)
                benchmark::RegisterBenchmark(("read" + suffix + "/" + locale).c_str(),
                                             bench_read_version_file, file, locale)
                    ->Unit(benchmark::kMillisecond)
                    ->Repetitions(5)
                    ->ReportAggregatesOnly(true);
        }
    }

    median_collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::filesystem::remove(version_file_path);

    // One row per case for bench/run's table: figure, ours, baseline, ratio of times.
    for (const content_kind &content : contents) {
        for (const size_case &size : sizes) {
            const std::string suffix = std::string("/") + content.name + "/" + size.name;
            const auto plain = reporter.medians.find("plain" + suffix);
            if (plain == reporter.medians.end())
                continue;
            const double bytes =
                static_cast<double>(std::filesystem::file_size(data_file(content, size)));
            for (const char *locale : installed) {
                const auto ours = reporter.medians.find("read" + suffix + "/" + locale);
                if (ours == reporter.medians.end())
                    continue;
                const double ratio = ours->second / plain->second;
                // The target covers large files in a UTF-8 locale.
                const bool targeted =
                    std::string_view(locale) == "C.UTF-8" && size.bytes >= 64 * MiB;
                std::printf("ROW\tread %s %s, %s\t%s\t%s (plain read)\t%.2f\t%s\n", size.name,
                            content.name, locale, throughput(bytes, ours->second * 1e6).c_str(),
                            throughput(bytes, plain->second * 1e6).c_str(), ratio,
                            !targeted      ? "-"
                            : ratio <= 2.0 ? "<= 2: met"
                                           : "<= 2: MISSED");
            }
        }
    }
}
