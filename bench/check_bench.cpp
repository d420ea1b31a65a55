// The scalar UTF-8 check, which every processor without AVX2 runs, against
// the plain decoding loop it is written from, on 1 MiB in memory of each
// text that read_bench and process_bench read: one table row per text, the
// median time per byte of both and the ratio of their times. Then the check
// alone at each level the processor has, on mixed scripts in cache and from
// memory, in GB/s.
#include "simd.h"
#include "utf8.h"
#include "utf8_check.h"

#include "median_collector.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace
{

struct text_kind {
    const char *name;
    std::string_view pattern; // repeated up to 1 MiB
};

// As read_bench and process_bench write them.
const text_kind texts[] = {
    {"ascii", "Version 2.4.1 (build 20261216) "},
    {"utf8", "ab\u00e9cd\u20ac"},
    {"crlf", "1.2.3\r\n"},
    {"mixed scripts",
     "Version 2.4.1 (build 20261216): caf\u00e9, na\u00efve, \u0432\u0435\u0440\u0441\u0438"
     "\u044f, \u7248\u672c\u53f7\r\n"
     "Gr\u00fc\u00dfe aus K\u00f6ln, \u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438"
     "\u0440, \u4f60\u597d\uff0c\u4e16\u754c, \u65e5\u672c\u8a9e\r\n"
     "Release notes: fixed the reader, \u00e9t\u00e9 \u00e0 Montr\u00e9al \U0001F389\r\n"
     "\u0414\u0430\u043d\u043d\u044b\u0435 \u30c7\u30fc\u30bf data 0123456789 "
     "se\u00f1or \u00c5ngstr\u00f6m\r\n"
     "Plain ASCII between them, as most of a changelog is.\r\n"},
};

constexpr std::size_t size = 1 << 20;

std::string whole(const text_kind &kind, std::size_t bytes = size)
{
    std::string text;
    while (text.size() + kind.pattern.size() <= bytes)
        text += kind.pattern;
    return text;
}

// Where the check finds its bytes: a text that stays in the level-2 cache of
// one core, and one many times the last level's size.
struct placement {
    const char *name;
    std::size_t bytes;
};
const placement placements[] = {
    {"in cache (256 KiB)", 256 << 10},
    {"from memory (512 MiB)", 512 << 20},
};

void bench_plain(benchmark::State &state, std::string text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(find_invalid_utf8(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void bench_scalar(benchmark::State &state, std::string text)
{
    cap_vector_instructions(vector_instructions::none);
    for (auto _ : state) {
        utf8_reads reads;
        benchmark::DoNotOptimize(reads.check(text, true));
        benchmark::DoNotOptimize(reads.first_carriage_return());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    cap_vector_instructions(vector_levels[0].level);
}

void bench_level(benchmark::State &state, const std::string *text, vector_instructions level)
{
    cap_vector_instructions(level);
    for (auto _ : state) {
        utf8_reads reads;
        benchmark::DoNotOptimize(reads.check(*text, true));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text->size()));
    cap_vector_instructions(vector_levels[0].level);
}

std::string level_name(const placement &where, const vector_level &level)
{
    return std::string("level/") + where.name + "/" + level.name;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    for (const text_kind &kind : texts) {
        const std::string text = whole(kind);
        benchmark::RegisterBenchmark((std::string("plain/") + kind.name).c_str(), bench_plain, text)
            ->Repetitions(9)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark((std::string("scalar/") + kind.name).c_str(), bench_scalar,
                                     text)
            ->Repetitions(9)
            ->ReportAggregatesOnly(true);
    }
    const text_kind &mixed = texts[std::size(texts) - 1];
    std::vector<std::string> placed;
    for (const placement &where : placements)
        placed.push_back(whole(mixed, where.bytes));
    for (std::size_t i = 0; i < std::size(placements); ++i)
        for (const vector_level &level : vector_levels)
            if (level.level <= processor_vector_instructions())
                benchmark::RegisterBenchmark(level_name(placements[i], level).c_str(), bench_level,
                                             &placed[i], level.level)
                    ->Repetitions(9)
                    ->ReportAggregatesOnly(true);
    median_collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const text_kind &kind : texts) {
        const auto plain = reporter.medians.find(std::string("plain/") + kind.name);
        const auto scalar = reporter.medians.find(std::string("scalar/") + kind.name);
        if (plain == reporter.medians.end() || scalar == reporter.medians.end())
            continue;
        const double bytes = static_cast<double>(whole(kind).size());
        const double ratio = scalar->second / plain->second;
        std::printf("ROW\tscalar UTF-8 check, 1 MiB %s in memory\t%.3f ns/byte\t%.3f ns/byte "
                    "(plain decoding loop)\t%.2f\t<= 1: %s\n",
                    kind.name, scalar->second / bytes, plain->second / bytes, ratio,
                    ratio <= 1 ? "met" : "MISSED");
    }
    for (std::size_t i = 0; i < std::size(placements); ++i)
        for (const vector_level &level : vector_levels) {
            const auto time = reporter.medians.find(level_name(placements[i], level));
            if (time != reporter.medians.end())
                std::printf("ROW\tUTF-8 check alone, mixed scripts %s, %s\t%.1f GB/s\t-\t-\t-\n",
                            placements[i].name, level.name,
                            static_cast<double>(placed[i].size()) / time->second);
        }
}
