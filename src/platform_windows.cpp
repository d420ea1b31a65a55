// Windows: "C:\version.txt" names the root of drive C, the file is text in
// the system's ANSI code page, and the title is the console window's own.
#include "platform.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <stdexcept>
#include <string>
#include <windows.h>

namespace
{

constexpr std::size_t max_read = 1 << 30; // ReadFile counts in DWORD
constexpr UINT unix_code_page = 65010;    // Wine's CP_UNIXCP

HANDLE as_handle(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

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
    if (text.size() > INT_MAX)
        return std::nullopt;
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(from, flags, text.data(), size, nullptr, 0);
    if (length == 0)
        return std::nullopt;
    wide.resize(static_cast<std::size_t>(length));
    ::MultiByteToWideChar(from, flags, text.data(), size, wide.data(), length);
    return wide;
}

// UTF-16 text in code page `to`; nothing where the system knows no such
// code page.
std::optional<std::string> from_utf16(std::wstring_view text, UINT to)
{
    std::string bytes;
    if (text.empty())
        return bytes;
    if (text.size() > INT_MAX)
        return std::nullopt;
    const int size = static_cast<int>(text.size());
    const int length =
        ::WideCharToMultiByte(to, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length == 0)
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(length));
    ::WideCharToMultiByte(to, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
    return bytes;
}

} // namespace

// The ANSI code page needs no choosing.
std::optional<text_charset> use_locale()
{
    return text_charset("ANSI");
}

std::optional<input_file> input_file::open(const char *path)
{
    const HANDLE handle = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        return input_file(reinterpret_cast<std::intptr_t>(handle));
    const DWORD error = ::GetLastError();
    // No such file, or no such folder or drive on the way to it.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return std::nullopt;
    throw_system_error(error);
}

input_file::input_file(input_file &&other) noexcept : handle_(other.handle_)
{
    other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

input_file::~input_file()
{
    if (as_handle(handle_) != INVALID_HANDLE_VALUE)
        ::CloseHandle(as_handle(handle_));
}

std::optional<std::uintmax_t> input_file::regular_size() const
{
    LARGE_INTEGER size{};
    if (::GetFileType(as_handle(handle_)) != FILE_TYPE_DISK ||
        !::GetFileSizeEx(as_handle(handle_), &size))
        return std::nullopt;
    return static_cast<std::uintmax_t>(size.QuadPart);
}

std::size_t input_file::read(char *buffer, std::size_t size)
{
    DWORD n = 0;
    if (!::ReadFile(as_handle(handle_), buffer, static_cast<DWORD>(std::min(size, max_read)), &n,
                    nullptr))
        throw_system_error(::GetLastError());
    return n;
}

// Windows commits the stack as it grows, within the room the program was
// linked with.
void reserve_stack(std::size_t) {}

std::string ansi_to_utf8(std::string_view bytes)
{
    // The conversions count in int.
    if (bytes.size() > INT_MAX)
        throw_system_error(ERROR_FILE_TOO_LARGE);
    const std::optional<std::wstring> wide = to_utf16(bytes, ::GetACP(), MB_ERR_INVALID_CHARS);
    if (!wide)
        throw_system_error(::GetLastError());
    std::optional<std::string> text = from_utf16(*wide, CP_UTF8);
    if (!text)
        throw_system_error(::GetLastError());
    return std::move(*text);
}

void set_console_title(std::string_view title)
{
    if (const std::optional<std::wstring> wide = to_utf16(title, CP_UTF8, 0))
        ::SetConsoleTitleW(wide->c_str());
}

// Windows itself knows no such code page.
std::optional<std::string> console_terminal_bytes(std::string_view text)
{
    const std::optional<std::wstring> wide = to_utf16(text, CP_UTF8, 0);
    return wide ? from_utf16(*wide, unix_code_page) : std::nullopt;
}

std::optional<std::string> from_console_terminal_bytes(std::string_view bytes)
{
    const std::optional<std::wstring> wide = to_utf16(bytes, unix_code_page, 0);
    return wide ? from_utf16(*wide, CP_UTF8) : std::nullopt;
}

std::optional<std::string> environment_variable(const char *name)
{
    const DWORD size = ::GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0)
        return std::nullopt;
    std::string value(size, '\0');
    const DWORD length = ::GetEnvironmentVariableA(name, value.data(), size);
    if (length == 0 || length >= size)
        return std::nullopt;
    value.resize(length);
    return value;
}

// The reasons are in the ANSI code page, which a console would take for its
// own, the OEM one; a pipe or a file gets them as they are.
void write_standard_error(std::string_view line)
{
    const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return;
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        // A line of the program's own is short; no memory is taken for it.
        wchar_t wide[1024];
        const int length = ::MultiByteToWideChar(
            CP_ACP, 0, line.data(), static_cast<int>(std::min(line.size(), std::size(wide))), wide,
            static_cast<int>(std::size(wide)));
        DWORD written = 0;
        ::WriteConsoleW(handle, wide, static_cast<DWORD>(length), &written, nullptr);
        return;
    }
    while (!line.empty()) {
        DWORD written = 0;
        if (!::WriteFile(handle, line.data(), static_cast<DWORD>(std::min(line.size(), max_read)),
                         &written, nullptr) ||
            written == 0)
            return;
        line.remove_prefix(written);
    }
}

void sleep_seconds(unsigned seconds)
{
    ::Sleep(seconds * 1000);
}
