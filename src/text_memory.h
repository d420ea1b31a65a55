// Where a version file's text is held. A large text comes in whole huge
// pages, aligned to them: one page fault for each 2 MiB rather than for each
// 4 KiB, and none for small pages left at either end.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>

#if defined(_WIN32)

// Large pages on Windows need a privilege that users do not have.
using text_string = std::string;

#else

#include "platform.h"

// Below this a text is where any string would be. The program starts on
// fresh memory every time, and there one huge page costs less than the small
// pages of a text this size: on bench/run's machine, fork to exit, a file of
// 256 KiB took 3.7 ms against 4.5 ms in small pages, 512 KiB 3.6 against
// 5.6, 1 MiB 3.7 against 7.9 (cat 4.2 to 4.7). At 128 KiB the gain was within
// the noise (3.9 to 4.0 against 4.2), not worth 2 MiB at the text's peak.
inline constexpr std::size_t huge_pages_from = 256 << 10;

template <class T> class huge_page_allocator
{
  public:
    using value_type = T;

    huge_page_allocator() = default;
    template <class U> huge_page_allocator(const huge_page_allocator<U> &) noexcept {}

    T *allocate(std::size_t n)
    {
        if (n > std::allocator_traits<std::allocator<T>>::max_size(std::allocator<T>()))
            throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < huge_pages_from)
            return std::allocator<T>().allocate(n);
        if (void *memory = allocate_huge_pages(whole_pages(bytes)))
            return static_cast<T *>(memory);
        throw std::bad_alloc();
    }

    void deallocate(T *p, std::size_t n) noexcept
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < huge_pages_from)
            std::allocator<T>().deallocate(p, n);
        else
            free_huge_pages(p, whole_pages(bytes));
    }

    friend bool operator==(const huge_page_allocator &, const huge_page_allocator &)
    {
        return true;
    }

  private:
    static std::size_t whole_pages(std::size_t bytes)
    {
        return (bytes + huge_page_size - 1) / huge_page_size * huge_page_size;
    }
};

using text_string = std::basic_string<char, std::char_traits<char>, huge_page_allocator<char>>;

#endif
