// read_version_file against a plain read() of the same file into a buffer, in
// the same run, the file in the page cache, each call on fresh memory as the
// program is. Prints one table row per case: median throughput of both and
// the ratio of their times; the targets are the whole program's, which
// process_bench measures. The 1 MiB cases that vector code speeds up are read
// at each level of vector instructions the processor has, the rest at the
// best.
#include "decoder.h"
#include "iconv_reference.h"
#include "simd.h"
#include "table_decode.h"
#include "text_decoding.h"
#include "version_title.h"

#include "median_collector.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <langinfo.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <stdexcept>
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
    std::string_view pattern;          // whole characters in UTF-8, repeated
    const char *charset;               // what the file holds the pattern in
    std::vector<const char *> locales; // the locales that read it
    bool vector_code;                  // whether vector code reads it, in those locales
};

const content_kind contents[] = {
    {"ascii", "Version 2.4.1 (build 20261216) ", "UTF-8", {"C.UTF-8", "en_US.ISO-8859-1"}, true},
    // A third of the characters take 2 or 3 bytes.
    {"utf8", "ab\u00e9cd\u20ac", "UTF-8", {"C.UTF-8", "en_US.ISO-8859-1"}, true},
    {"crlf", "1.2.3\r\n", "UTF-8", {"C.UTF-8", "en_US.ISO-8859-1"}, true},
    // Kana and kanji, two bytes each, with some ASCII between them.
    {"eucjp",
     "\u30d0\u30fc\u30b8\u30e7\u30f3 2.4.1 \u65e5\u672c\u8a9e\u306e\u8aac\u660e\u6587\u3067"
     "\u3059\u3002",
     "EUC-JP",
     {"ja_JP.EUC-JP"},
     false},
};

struct size_case {
    const char *name;
    std::size_t bytes;
};

const size_case sizes[] = {
    {"1KiB", KiB},
    {"1MiB", MiB},
    {"64MiB", 64 * MiB},
};

// At 1 KiB fixed costs outweigh any vector code, and at 64 MiB page faults.
constexpr std::size_t size_at_each_level = MiB;

// The levels a case is read at, lowest first.
std::vector<vector_instructions> levels_for(const content_kind &content, const size_case &size)
{
    if (!content.vector_code || size.bytes != size_at_each_level)
        return {processor_vector_instructions()};
    std::vector<vector_instructions> levels;
    for (const vector_level &row : vector_levels)
        if (row.level <= processor_vector_instructions())
            levels.insert(levels.begin(), row.level);
    return levels;
}

// A level's name as a part of a benchmark's name, which --benchmark_filter
// matches.
std::string name_part(vector_instructions level)
{
    std::string name = vector_instructions_name(level);
    for (char &c : name)
        if (c == ' ')
            c = '_';
    return name;
}

std::filesystem::path data_dir;

std::filesystem::path data_file(const content_kind &content, const size_case &size)
{
    return data_dir / (std::string(content.name) + "-" + size.name);
}

std::string encoded_pattern(const content_kind &content)
{
    if (std::string_view(content.charset) == "UTF-8")
        return std::string(content.pattern);
    return iconv_converted(content.charset, "UTF-8", content.pattern);
}

void write_data_file(const content_kind &content, const size_case &size)
{
    const std::string pattern = encoded_pattern(content);
    std::string block;
    while (block.size() + pattern.size() <= std::min<std::size_t>(size.bytes, MiB))
        block += pattern;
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

template <typename Buffer> Buffer read_whole(Buffer (*allocate)(std::size_t))
{
    const int fd = ::open(version_file_path, O_RDONLY | O_CLOEXEC);
    struct stat status;
    ::fstat(fd, &status);
    const auto size = static_cast<std::size_t>(status.st_size);
    Buffer content = allocate(size);
    std::size_t used = 0;
    while (used < size) {
        const ssize_t n = ::read(fd, &content[0] + used, size - used);
        if (n <= 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return content;
}

// Allocated without filling, as a careful reader would.
std::unique_ptr<char[]> plain_read()
{
    return read_whole<std::unique_ptr<char[]>>(
        [](std::size_t size) { return std::unique_ptr<char[]>(new char[size]); });
}

// The least that text held in the program's own string costs: room made
// without filling it, in the memory such a text gets, then read into.
text_string string_read()
{
    return read_whole<text_string>([](std::size_t size) {
        text_string text;
        text.reserve(size + 1);
        grow_unfilled(text, size);
        return text;
    });
}

// The same in the room a character set other than UTF-8 reserves before it
// reads: twice the file, and a step of the byte table beyond.
text_string wide_string_read()
{
    return read_whole<text_string>([](std::size_t size) {
        text_string text;
        text.reserve(2 * (size + 1) +
                     table_decode_room(std::min(size + 1, charset_decoder::max_read)));
        grow_unfilled(text, size);
        return text;
    });
}

template <auto read> void bench_read(benchmark::State &state, std::filesystem::path file)
{
    point_version_file_at(file);
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(file));
    for (auto _ : state)
        benchmark::DoNotOptimize(read());
    state.SetBytesProcessed(state.iterations() * bytes);
}

void bench_read_version_file(benchmark::State &state, std::filesystem::path file,
                             const char *locale, vector_instructions level)
{
    point_version_file_at(file);
    std::setlocale(LC_CTYPE, locale);
    const text_charset charset(nl_langinfo(CODESET));
    cap_vector_instructions(level);
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(file));
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(read_version_file(charset));
        } catch (...) {
            state.SkipWithError(failure_reason(std::current_exception()));
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    std::setlocale(LC_CTYPE, "C");
    cap_vector_instructions(vector_levels[0].level);
}

std::string throughput(double bytes, double ns)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f GB/s", bytes / ns);
    return text;
}

// Every row is a median of the same number of runs, in the same unit.
void as_medians(benchmark::internal::Benchmark *bench)
{
    constexpr int repetitions = 9;
    bench->Unit(benchmark::kMillisecond)->Repetitions(repetitions)->ReportAggregatesOnly(true);
}

} // namespace

int main(int argc, char **argv)
{
    // Both sides start on fresh memory, as the program does every time it
    // runs: from 128 KiB, glibc's own threshold in a new process, a buffer
    // is mapped afresh and given back when freed. Set, the threshold no
    // longer rises after the first free, so that a heap reused from one call
    // to the next cannot make the baseline cheaper than any real run.
    ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
    benchmark::Initialize(&argc, argv);
    const char *dir = argc > 1 ? argv[1] : nullptr;
    if (dir == nullptr) {
        std::fprintf(stderr, "usage: read_bench [benchmark options] DATA-DIR\n");
        return 2;
    }
    data_dir = std::filesystem::absolute(dir);
    std::filesystem::create_directories(data_dir);
    std::filesystem::current_path(data_dir);

    std::map<std::string, bool> installed;
    for (const content_kind &content : contents)
        for (const char *locale : content.locales)
            installed[locale] = std::setlocale(LC_CTYPE, locale) != nullptr;
    std::setlocale(LC_CTYPE, "C");

    for (const content_kind &content : contents) {
        for (const size_case &size : sizes) {
            const std::filesystem::path file = data_file(content, size);
            if (!std::filesystem::exists(file))
                write_data_file(content, size);
            const std::string suffix = std::string("/") + content.name + "/" + size.name;
            as_medians(benchmark::RegisterBenchmark(("plain" + suffix).c_str(),
                                                    bench_read<plain_read>, file));
            if (size.bytes == MiB && content.name == std::string_view("ascii")) {
                as_medians(benchmark::RegisterBenchmark(("string" + suffix).c_str(),
                                                        bench_read<string_read>, file));
                as_medians(benchmark::RegisterBenchmark(("wide" + suffix).c_str(),
                                                        bench_read<wide_string_read>, file));
            }
            for (const char *locale : content.locales)
                if (installed[locale])
                    for (const vector_instructions level : levels_for(content, size))
                        as_medians(benchmark::RegisterBenchmark(
                            ("read" + suffix + "/" + locale + "/" + name_part(level)).c_str(),
                            bench_read_version_file, file, locale, level));
        }
    }

    median_collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::filesystem::remove(version_file_path);

    // One row per case for bench/run's table: figure, ours, baseline, ratio of times.
    for (const auto &[locale, present] : installed)
        if (!present)
            std::printf("ROW\tread, %s\tnot measured: the locale is not installed\t-\t-\t-\n",
                        locale.c_str());
    for (const content_kind &content : contents) {
        for (const size_case &size : sizes) {
            const std::string suffix = std::string("/") + content.name + "/" + size.name;
            const auto plain = reporter.medians.find("plain" + suffix);
            if (plain == reporter.medians.end())
                continue;
            const double bytes =
                static_cast<double>(std::filesystem::file_size(data_file(content, size)));
            for (const char *locale : content.locales) {
                if (!installed[locale])
                    continue;
                for (const vector_instructions level : levels_for(content, size)) {
                    const char *level_name = vector_instructions_name(level);
                    const std::string name =
                        "read" + suffix + "/" + locale + "/" + name_part(level);
                    const auto ours = reporter.medians.find(name);
                    if (ours == reporter.medians.end()) {
                        const auto error = reporter.errors.find(name);
                        std::printf("ROW\tread %s %s, %s, %s\tfailed: %s\t-\t-\t-\n", size.name,
                                    content.name, locale, level_name,
                                    error == reporter.errors.end() ? "no figure"
                                                                   : error->second.c_str());
                        continue;
                    }
                    const double ratio = ours->second / plain->second;
                    std::printf("ROW\tread %s %s, %s, %s\t%s\t%s (plain read)\t%.2f\t-\n",
                                size.name, content.name, locale, level_name,
                                throughput(bytes, ours->second * 1e6).c_str(),
                                throughput(bytes, plain->second * 1e6).c_str(), ratio);
                }
            }
            if (const auto string = reporter.medians.find("string" + suffix);
                string != reporter.medians.end())
                std::printf(
                    "ROW\tread %s %s into the text's string, no decoding\t%s\t%s (plain "
                    "read)\t%.2f\t-\n",
                    size.name, content.name, throughput(bytes, string->second * 1e6).c_str(),
                    throughput(bytes, plain->second * 1e6).c_str(), string->second / plain->second);
            if (const auto wide = reporter.medians.find("wide" + suffix);
                wide != reporter.medians.end())
                std::printf("ROW\tread %s %s into the room of a set other than UTF-8, no "
                            "decoding\t%s\t%s (plain read)\t%.2f\t-\n",
                            size.name, content.name, throughput(bytes, wide->second * 1e6).c_str(),
                            throughput(bytes, plain->second * 1e6).c_str(),
                            wide->second / plain->second);
        }
    }
}
