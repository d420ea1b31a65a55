// The Windows release as a user gets it: the zip unpacked, and the program
// started by Wine from the unpacked folder in a pseudo-terminal. Under Wine
// "C:\version.txt" is drive_c/version.txt in the prefix.
#include "child_process.h"
#include "support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace std::chrono_literals;

namespace
{

// One limit serves both kinds of wait below: for a title to appear and for the program to exit.
constexpr auto patience = 60s;

const std::filesystem::path zip = VERSION_TITLE_WINDOWS_ZIP;
// Building a path from a null pointer is undefined, so an unset WINEPREFIX becomes an empty path,
// which SetUp and TearDown test for.
const std::filesystem::path prefix = std::getenv("WINEPREFIX") ? std::getenv("WINEPREFIX") : "";

// The text of the last title sequence (OSC 0 or 2) on the screen.
std::optional<std::string> last_title(const std::string &screen)
{
    std::optional<std::string> title;
    // Stepping one byte past each match lets the search go on, so a later title replaces an
    // earlier one: "\x1b]0;A\a\x1b]2;B\a" yields "A" at 0, then "B" at 6. A sequence with no
    // closing BEL leaves the title as it was.
    for (std::size_t at = 0; (at = screen.find("\x1b]", at)) != std::string::npos; ++at) {
        const std::size_t end = screen.find('\a', at);
        // None of the four bytes compared is a BEL, so once they match, end is at least at + 4 and
        // the length below cannot wrap around.
        if (end != std::string::npos &&
            (screen.compare(at, 4, "\x1b]0;") == 0 || screen.compare(at, 4, "\x1b]2;") == 0))
            title = screen.substr(at + 4, end - at - 4);
    }
    return title;
}

class windows_zip : public temp_dir_test
{
  protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        if (prefix.empty())
            GTEST_SKIP() << "WINEPREFIX is not set: run through ctest";
        std::filesystem::remove_all(version_file());
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a skip in SetUp. With an empty prefix the path
        // would be relative, and this would delete drive_c/version.txt under the working
        // directory.
        if (!prefix.empty())
            std::filesystem::remove_all(version_file());
        temp_dir_test::TearDown();
    }

    static std::filesystem::path version_file() { return prefix / "drive_c" / "version.txt"; }

    // The zip's folder, unpacked into dir_.
    std::filesystem::path unpack() const
    {
        // The archive is extracted into the current directory, hence the chdir to dir_ first. A
        // relative zip path would be looked up from there too.
        const command_result unpacked =
            run_command({"cmake", "-E", "chdir", dir_, "cmake", "-E", "tar", "xf", zip});
        // An ASSERT cannot be used in a function that returns a value, so after a failure the path
        // is still returned and the caller has to check what is there.
        EXPECT_EQ(unpacked.status, 0) << unpacked.output << unpacked.errors;
        return dir_ / zip.stem();
    }

    // The version file must be in place before this call. WINEDEBUG=-all silences Wine's own debug
    // messages, which would otherwise mix with the error output the tests compare.
    static child_process start(const std::filesystem::path &folder)
    {
        return child_process(VERSION_TITLE_WINE, folder,
                             {.output_on_terminal = true,
                              .arguments = {(folder / "version-title.exe").string()},
                              .environment = {"WINEPREFIX=" + prefix.string(), "WINEDEBUG=-all",
                                              "HOME=" + prefix.string()}});
    }
};

TEST_F(windows_zip, holds_the_program_the_readme_and_the_licence_in_one_folder)
{
    const command_result listing = run_command({"cmake", "-E", "tar", "tf", zip});
    ASSERT_EQ(listing.status, 0) << listing.errors;
    std::vector<std::string> names;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);)
        names.push_back(line);
    // The order of entries in the archive doesn't matter, but an extra one does, even a separate
    // entry for the folder. Capitals sort before small letters, as in the expected list.
    std::sort(names.begin(), names.end());
    const std::string folder = zip.stem().string();
    EXPECT_EQ(names, (std::vector<std::string>{folder + "/LICENSE", folder + "/README.md",
                                               folder + "/version-title.exe"}));
}

TEST_F(windows_zip, program_runs_from_the_unpacked_folder)
{
    const std::filesystem::path folder = unpack();
    ASSERT_TRUE(std::filesystem::is_regular_file(folder / "version-title.exe"));

    struct title_case {
        const char *name;
        std::optional<std::string> file; // none: no version file
        std::string title;
    };
    for (const title_case &c : {title_case{"label", "  2.4.1  \r\n", "2.4.1"},
                                title_case{"no file", std::nullopt, "Default Title"}}) {
        SCOPED_TRACE(c.name);
        // Without this the "no file" case would find the file left by "label".
        std::filesystem::remove_all(version_file());
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before the program starts.
        if (c.file)
            std::ofstream(version_file(), std::ios::binary) << *c.file;
        child_process program = start(folder);
        EXPECT_EQ(last_title(program.read_title(patience)), c.title);
        EXPECT_TRUE(program.running());
        EXPECT_EQ(program.errors(), "");
    }

    std::filesystem::remove_all(version_file());
    // A directory in the file's place makes the read fail, where a missing file would give the
    // default title.
    std::filesystem::create_directory(version_file());
    child_process program = start(folder);
    const std::optional<int> status = program.wait(patience);
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    const std::string errors = program.errors();
    // The first line feed must also be the last character, which allows exactly one line.
    EXPECT_TRUE(errors.starts_with("version-title: C:\\version.txt: ") &&
                errors.find('\n') == errors.size() - 1)
        << "one line: " << errors;
}

TEST_F(windows_zip, program_is_hardened)
{
    // High-entropy ASLR and DEP, which MinGW's linker sets unless told not
    // to, and GCC's stack protector, linked in with no DLL of its own.
    constexpr char objdump[] = "x86_64-w64-mingw32-objdump";
    SKIP_WITHOUT(on_path(objdump), objdump);
    const std::filesystem::path program = unpack() / "version-title.exe";
    const command_result headers = run_command({objdump, "--private-headers", program});
    ASSERT_EQ(headers.status, 0) << headers.errors;
    for (const char *flag : {"HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT"})
        EXPECT_NE(headers.output.find(flag), std::string::npos) << flag << ":\n" << headers.output;
    // The headers include the import table, where a needed libssp DLL would be named.
    EXPECT_EQ(headers.output.find("libssp"), std::string::npos) << headers.output;
    std::ifstream file(program, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(file), {});
    EXPECT_NE(bytes.find("*** stack smashing detected ***"), std::string::npos)
        << "built without -fstack-protector-strong";
}

} // namespace
