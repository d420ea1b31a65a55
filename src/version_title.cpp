#include "version_title.h"

#include "platform.h"
#include "text.h"

#include <utility>

namespace
{

constexpr unsigned sleep_period_seconds = 60;

} // namespace

std::string read_version_file()
{
    std::optional<std::string> content = read_file(version_file_path);
    if (!content)
        return std::string(fallback_title);
    const text_encoding encoding = decode_file_text(*content, version_file_path);
    trim_whitespace(*content, encoding);
    normalise_line_ends(*content);
    return std::move(*content);
}

void run_background_process(std::string title)
{
    set_console_title(title);
    // Never needed again; a long title should not stay resident while idle.
    std::string().swap(title);
    for (;;)
        sleep_seconds(sleep_period_seconds);
}
