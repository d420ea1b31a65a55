/*
 * Turns the version file into a title and then holds the process open behind it. read_version_file
 * opens the file, decodes it through a file_source and trims the result, letting exceptions pass
 * to its caller. failure_reason puts such an exception into words, and run_background_process
 * shows the title and never returns.
 */
#include "version_title.h"

#include "platform.h"
#include "reader.h"
#include "show_title.h"
#include "trim.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace
{

constexpr unsigned sleep_period_seconds = 60;

// Lets read_text pull from an input_file, which it only borrows: the file must outlive it.
class file_source final : public byte_source
{
  public:
    explicit file_source(input_file &file) : file_(file) {}
    std::optional<std::uintmax_t> size() const override { return file_.regular_size(); }
    std::size_t read(char *buffer, std::size_t size) override { return file_.read(buffer, size); }

  private:
    input_file &file_;
};

} // namespace

text_string read_version_file(const text_charset &charset)
{
    std::optional<input_file> file = input_file::open(version_file_path);
    // An empty or all-blank file does not come here: it gives an empty title, not the fallback.
    if (!file)
        return text_string(fallback_title);
    file_source source(*file);
    text_string text = read_text(source, charset);
    trim_whitespace(text);
    return text;
}

// The pointer must hold an exception, since rethrowing a null one is undefined.
const char *failure_reason(const std::exception_ptr &failure) noexcept
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc &) {
        return std::strerror(ENOMEM);
    } catch (const std::length_error &) {
        // A size that no string can hold.
        return std::strerror(EFBIG);
    } catch (const std::system_error &e) {
        // Only generic codes are errno values; strerror would give another category's number an
        // unrelated meaning.
        if (e.code().category() == std::generic_category())
            return std::strerror(e.code().value());
        return e.what();
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

void run_background_process(text_string title, const text_charset &charset)
{
    try {
        show_title({title.data(), title.size()}, charset);
    } catch (...) {
        // As any failure to set the title: ignored.
    }
    // Never needed again; a long title should not stay resident while idle.
    text_string().swap(title);
    for (;;)
        sleep_seconds(sleep_period_seconds);
}
