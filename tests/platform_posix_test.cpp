// Huge pages from the system: an aligned block cut out of a mapping one huge
// page longer, with nothing of the rest left behind and nothing beside it
// taken, advised for huge pages from its first byte to its last.
#include "platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

constexpr std::uintptr_t page = 4096;

struct mapping {
    std::uintptr_t begin;
    std::uintptr_t end;
    bool advised;

    bool operator==(const mapping &) const = default;
};

std::ostream &operator<<(std::ostream &out, const mapping &m)
{
    return out << std::hex << m.begin << '-' << m.end << std::dec << (m.advised ? " hg" : "");
}

// /proc/self/smaps, read into memory taken beforehand: an allocation while
// reading could be mapped just where the test looks.
class address_space
{
  public:
    address_space() : text_(4 << 20, '\0') {}

    void read()
    {
        size_ = 0;
        const int fd = ::open("/proc/self/smaps", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        for (;;) {
            const ssize_t n = ::read(fd, text_.data() + size_, text_.size() - size_);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            size_ += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }

    // The mappings that meet [begin, end), cut to it.
    std::vector<mapping> within(std::uintptr_t begin, std::uintptr_t end) const
    {
        EXPECT_LT(size_, text_.size()) << "smaps did not fit";
        std::vector<mapping> found;
        bool inside = false;
        for (std::string_view rest(text_.data(), size_); !rest.empty();) {
            const std::string_view line = rest.substr(0, rest.find('\n'));
            rest.remove_prefix(std::min(rest.size(), line.size() + 1));
            std::uintptr_t from = 0;
            std::uintptr_t to = 0;
            const char *last = line.data() + line.size();
            auto [dash, error] = std::from_chars(line.data(), last, from, 16);
            if (error == std::errc() && dash != last && *dash == '-') {
                std::from_chars(dash + 1, last, to, 16);
                inside = from < end && begin < to;
                if (inside)
                    found.push_back({std::max(from, begin), std::min(to, end), false});
            } else if (inside && line.starts_with("VmFlags:")) {
                found.back().advised = line.find(" hg") != std::string_view::npos;
            }
        }
        return found;
    }

  private:
    std::string text_;
    std::size_t size_ = 0;
};

// Room where the system will put its next private anonymous mapping of
// `length` bytes: starting `offset` bytes past a huge page boundary and
// ending right below a mapping of the test's own, into which a cut past
// the end would go.
class mapping_room
{
  public:
    mapping_room(std::size_t length, std::uintptr_t offset)
    {
        // Taken now: an allocation later could be mapped into the room.
        ours_.reserve(3 * attempts);
        // The kernel takes the highest gap that fits. One above ours that
        // fits this length but not the reservation gets a filler, and we try
        // again.
        for (int attempt = 0; attempt < attempts; ++attempt) {
            const std::size_t reserved = length + 3 * huge_page_size;
            void *mapped = ::mmap(nullptr, reserved, PROT_NONE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (mapped == MAP_FAILED)
                return;
            const auto base = reinterpret_cast<std::uintptr_t>(mapped);
            const std::uintptr_t at =
                base + huge_page_size + ((offset - base) & (huge_page_size - 1));
            // A huge page of room below as well, for a kernel that looks for
            // one more so as to align a mapping of whole huge pages.
            const std::pair<std::uintptr_t, std::uintptr_t> guards[] = {
                {base, at - huge_page_size}, {at + length, base + reserved}};
            ::munmap(reinterpret_cast<void *>(at - huge_page_size), length + huge_page_size);
            void *probe =
                ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (probe == MAP_FAILED) {
                ours_.insert(ours_.end(), std::begin(guards), std::end(guards));
                return;
            }
            const auto found = reinterpret_cast<std::uintptr_t>(probe);
            if (found == at) {
                ::munmap(probe, length);
                ours_.insert(ours_.end(), std::begin(guards), std::end(guards));
                start = at;
                return;
            }
            ours_.emplace_back(found, found + length);
            for (const auto &[begin, end] : guards)
                ::munmap(reinterpret_cast<void *>(begin), end - begin);
        }
    }

    mapping_room(const mapping_room &) = delete;
    mapping_room &operator=(const mapping_room &) = delete;

    ~mapping_room()
    {
        for (const auto &[begin, end] : ours_)
            ::munmap(reinterpret_cast<void *>(begin), end - begin);
    }

    // Where the mapping will start, or 0 where no room could be made.
    std::uintptr_t start = 0;

  private:
    static constexpr int attempts = 64;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ours_;
};

const struct {
    std::size_t size;
    std::uintptr_t offset; // where the system's mapping starts past a boundary
} placements[] = {
    // Whole huge pages, which Linux 6.7 on maps aligned: the spare huge
    // page is all tail.
    {huge_page_size, 0},
    {3 * huge_page_size, 0},
    // A small page more, mapped where the room is, as mappings of any size
    // are on older kernels. Nearly all of the spare is head, and a tail as
    // long would cut into what lies above.
    {huge_page_size + page, page},
    // Nearly all of it is tail.
    {huge_page_size + page, huge_page_size - page},
};

TEST(huge_pages, are_cut_from_a_longer_mapping_leaving_nothing_else)
{
    ASSERT_EQ(::sysconf(_SC_PAGESIZE), static_cast<long>(page));
    const bool advisable = std::filesystem::exists("/sys/kernel/mm/transparent_hugepage");
    address_space after_allocation;
    address_space after_free;
    for (const auto &placement : placements) {
        SCOPED_TRACE(testing::Message() << "size " << placement.size << ", mapped "
                                        << placement.offset << " past a boundary");
        const std::size_t length = placement.size + huge_page_size;
        const mapping_room room(length, placement.offset);
        ASSERT_NE(room.start, 0u) << "no room for the mapping";
        void *block = allocate_huge_pages(placement.size);
        after_allocation.read();
        if (block != nullptr)
            free_huge_pages(block, placement.size);
        after_free.read();

        ASSERT_NE(block, nullptr);
        const auto begin = reinterpret_cast<std::uintptr_t>(block);
        EXPECT_EQ(begin % huge_page_size, 0u);
        // From where the system's mapping started to a page past its end,
        // which is the test's own: the block, one mapping advised whole,
        // and the test's page.
        const std::uintptr_t end = room.start + length;
        EXPECT_EQ(after_allocation.within(room.start, end + page),
                  (std::vector<mapping>{{begin, begin + placement.size, advisable},
                                        {end, end + page, false}}));
        EXPECT_EQ(after_free.within(room.start, end + page),
                  (std::vector<mapping>{{end, end + page, false}}));
    }
    if (!advisable)
        GTEST_SKIP() << "no transparent huge pages: the advice went unchecked";
}

} // namespace
