// Windows: "C:\version.txt" names the root of drive C, the file is text in
// the system's ANSI code page, and the title is the console window's own.
// Text is held as UTF-8 between reading and the title.
#include "platform.h"

#include "line_ends.h"
#include "terminal_safe.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <utility>
#include <windows.h>

namespace
{

constexpr std::size_t first_read_size = 4096; // when the size is not known in advance
constexpr std::size_t max_read = 1 << 30;     // ReadFile counts in DWORD

class file_handle
{
  public:
    explicit file_handle(HANDLE handle) : handle_(handle) {}
    file_handle(const file_handle &) = delete;
    file_handle &operator=(const file_handle &) = delete;
    ~file_handle() { ::CloseHandle(handle_); }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// The system's text for an error, on one line.
std::string system_message(DWORD error)
{
    char *text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
    ::LocalFree(text);
    std::replace_if(
        message.begin(), message.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    while (!message.empty() && message.back() == ' ')
        message.pop_back();
    return message;
}

[[noreturn]] void throw_system_error(DWORD error)
{
    throw std::runtime_error(system_message(error));
}

// Text in code page `from` as UTF-16; nothing when it is not valid there.
std::optional<std::wstring> to_utf16(std::string_view text, UINT from, DWORD flags)
{
    std::wstring wide;
    if (text.empty())
        return wide;
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(from, flags, text.data(), size, nullptr, 0);
    if (length == 0)
        return std::nullopt;
    wide.resize(static_cast<std::size_t>(length));
    ::MultiByteToWideChar(from, flags, text.data(), size, wide.data(), length);
    return wide;
}

constexpr UINT unix_code_page = 65010; // Wine's CP_UNIXCP

// How a code page writes some UTF-16 text; nothing where it knows no such
// code page.
std::optional<std::string> from_utf16(std::wstring_view text, UINT to)
{
    std::string bytes;
    if (text.empty())
        return bytes;
    const int size = static_cast<int>(text.size());
    const int length =
        ::WideCharToMultiByte(to, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length == 0)
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(length));
    ::WideCharToMultiByte(to, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
    return bytes;
}

// Whether no byte of the code page starts a longer sequence: none that takes
// the byte after it in.
bool is_single_byte_code_page(UINT code_page)
{
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
        const char pair[2] = {static_cast<char>(byte), static_cast<char>(0xA1)};
        wchar_t wide[2];
        if (::MultiByteToWideChar(code_page, 0, pair, 2, wide, 2) == 1)
            return false;
    }
    return true;
}

bool is_unsafe(std::string_view bytes, bool single_bytes)
{
    return std::any_of(bytes.begin(), bytes.end(), [single_bytes](char c) {
        return terminal_may_obey(static_cast<unsigned char>(c), single_bytes);
    });
}

// Shows as '?' each character whose bytes in the code page a terminal may
// obey.
void without_what_a_terminal_may_obey(std::wstring &text, UINT code_page)
{
    const std::optional<std::string> whole = from_utf16(text, code_page);
    if (!whole || !is_unsafe(*whole, true))
        return;
    const bool single_bytes = is_single_byte_code_page(code_page);
    if (!is_unsafe(*whole, single_bytes))
        return;
    std::wstring shown;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = IS_HIGH_SURROGATE(text[at]) && at + 1 < text.size() ? 2 : 1;
        const std::wstring_view character(text.data() + at, length);
        const std::optional<std::string> bytes = from_utf16(character, code_page);
        if (bytes && is_unsafe(*bytes, single_bytes))
            shown += L'?';
        else
            shown += character;
        at += length;
    }
    text = std::move(shown);
}

std::string read_all(HANDLE file)
{
    // One byte beyond the size so that the read which sees the end needs no
    // second allocation.
    LARGE_INTEGER size{};
    std::string content;
    content.resize(::GetFileSizeEx(file, &size) ? static_cast<std::size_t>(size.QuadPart) + 1
                                                : first_read_size);
    std::size_t used = 0;
    for (;;) {
        if (used == content.size())
            content.resize(content.size() * 2);
        const DWORD wanted =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - used, max_read));
        DWORD n = 0;
        if (!::ReadFile(file, content.data() + used, wanted, &n, nullptr))
            throw_system_error(::GetLastError());
        if (n == 0)
            break;
        used += n;
    }
    content.resize(used);
    return content;
}

// Text in the ANSI code page, strictly, as UTF-8.
std::string decode_ansi(std::string content)
{
    // The conversion functions count in int.
    if (content.size() > INT_MAX)
        throw_system_error(ERROR_FILE_TOO_LARGE);
    const std::optional<std::wstring> wide = to_utf16(content, ::GetACP(), MB_ERR_INVALID_CHARS);
    if (!wide)
        throw_system_error(::GetLastError());
    content.clear();
    if (wide->empty())
        return content;
    const int size = static_cast<int>(wide->size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide->data(), size, nullptr, 0, nullptr, nullptr);
    content.resize(static_cast<std::size_t>(length));
    ::WideCharToMultiByte(CP_UTF8, 0, wide->data(), size, content.data(), length, nullptr, nullptr);
    return content;
}

} // namespace

// The ANSI code page needs no choosing.
bool use_locale()
{
    return true;
}

std::optional<std::string> read_text_file(const char *path)
{
    const HANDLE handle = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // No such file, or no such folder or drive on the way to it.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        throw_system_error(error);
    }
    const file_handle file(handle);
    std::string text = decode_ansi(read_all(file.get()));
    normalise_line_ends_fast(text);
    return text;
}

// The console's own title. The API takes it as text, but a console that runs
// in a terminal, such as Wine's, passes it on inside an escape sequence, so
// control characters are neutralised here too; and Wine writes it in the
// character set of the Unix locale, which it calls code page CP_UNIXCP, where
// a letter may be a byte a terminal obeys. Windows itself knows no such code
// page.
void set_console_title(std::string_view title)
{
    const std::string shown = neutralised_title(title);
    if (shown.size() > INT_MAX)
        return;
    if (std::optional<std::wstring> wide = to_utf16(shown, CP_UTF8, 0)) {
        without_what_a_terminal_may_obey(*wide, unix_code_page);
        ::SetConsoleTitleW(wide->c_str());
    }
}

void sleep_seconds(unsigned seconds)
{
    ::Sleep(seconds * 1000);
}
