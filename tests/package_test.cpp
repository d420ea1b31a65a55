// The program as users install it: the Debian package and the manual page.
#include "child_process.h"
#include "support.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

// The Debian package in `dir`, empty if there is none.
std::filesystem::path package_in(const std::filesystem::path &dir)
{
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(dir, error))
        if (entry.path().extension() == ".deb")
            return entry.path();
    return {};
}

std::string first_line(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// How the architecture the tests are built for protects indirect branches,
// as a flag, the note the linker gives a program built with it, and the
// instruction it puts first in a function such as main.
struct control_flow_protection {
    const char *flag;
    const char *note;
    const char *first_of_main;
};

// What is built for the architecture the tests are built for: its name in
// Debian and as file(1) gives it.
struct architecture {
    const char *debian;
    const char *file;
    control_flow_protection protection;
};

#if defined(__x86_64__)
constexpr architecture this_architecture{
    "amd64", "x86-64", {"-fcf-protection", "x86 feature: IBT, SHSTK", "endbr64"}};
#elif defined(__aarch64__)
constexpr architecture this_architecture{
    "arm64",
    "ARM aarch64",
    {"-mbranch-protection=standard", "AArch64 feature: BTI, PAC", "bti\tc"}};
#else
#error "which Debian architecture is this?"
#endif

// The marks that the flags distributions harden their packages with leave in
// a program, as readelf shows them; `with_symbols` where it is not stripped.
void expect_hardened(const std::filesystem::path &program, bool with_symbols)
{
    SCOPED_TRACE(program.string());
    const struct {
        const char *flag;
        const char *part;                     // of the file, as readelf names it
        std::vector<std::string_view> pieces; // all on one line
    } marks[] = {
        {"-pie", "--dynamic", {"(FLAGS_1)", " PIE"}},
        {"-z relro", "--program-headers", {" GNU_RELRO "}},
        {"-z now", "--dynamic", {"(FLAGS_1)", " NOW"}},
        {"-fstack-protector-strong", "--dyn-syms", {" UND __stack_chk_fail@"}},
        // Left only where the compiler cannot see that a call stays in bounds.
        {"-D_FORTIFY_SOURCE", "--dyn-syms", {" UND __", "_chk@"}},
    };
    for (const auto &m : marks) {
        const command_result shown = run_command({"readelf", "--wide", m.part, program});
        ASSERT_EQ(shown.status, 0) << shown.errors;
        bool found = false;
        std::istringstream lines(shown.output);
        for (std::string line; !found && std::getline(lines, line);)
            found = std::ranges::all_of(
                m.pieces, [&](std::string_view piece) { return line.find(piece) != line.npos; });
        EXPECT_TRUE(found) << "built without " << m.flag << "; readelf " << m.part << ":\n"
                           << shown.output;
    }
    // The linker marks a program for the architecture's protection of
    // indirect branches and returns only where every object it links is
    // marked, the C library's start files too, and Debian 12's are not. There
    // main, which the C library calls, begins with the instruction the flag
    // puts first.
    const control_flow_protection &protection = this_architecture.protection;
    bool start_files_marked = true;
    for (const char *file : {"Scrt1.o", "crti.o", "crtbeginS.o", "crtendS.o", "crtn.o"}) {
        const std::string path = first_line(
            run_command({VERSION_TITLE_CXX_COMPILER, std::string("-print-file-name=") + file})
                .output);
        if (run_command({"readelf", "--notes", path}).output.find(protection.note) ==
            std::string::npos)
            start_files_marked = false;
    }
    if (start_files_marked) {
        const std::string notes = run_command({"readelf", "--notes", program}).output;
        EXPECT_NE(notes.find(protection.note), std::string::npos)
            << "built without " << protection.flag << ":\n"
            << notes;
    } else if (with_symbols) {
        const std::string code = run_command({VERSION_TITLE_OBJDUMP, "--disassemble=main",
                                              "--no-show-raw-insn", program})
                                     .output;
        const std::size_t at = code.find("<main>:\n");
        ASSERT_NE(at, std::string::npos) << code;
        EXPECT_NE(first_line(code.substr(at + 8)).find(protection.first_of_main), std::string::npos)
            << "built without " << protection.flag << ":\n"
            << code;
    }
}

class package_test : public temp_dir_test
{
  protected:
    // Builds the Debian package from this build in dir_, with the umask
    // given, and gives its path, empty on failure.
    std::filesystem::path build_package(const char *umask = "022") const
    {
        const std::filesystem::path packages = dir_ / "packages";
        const command_result built =
            run_command({"sh", "-c", "umask \"$0\" && exec \"$@\"", umask, "cpack", "-G", "DEB",
                         "-B", packages, "--config", VERSION_TITLE_BUILD_DIR "/CPackConfig.cmake"});
        EXPECT_EQ(built.status, 0) << built.output << built.errors;
        const std::filesystem::path deb = package_in(packages);
        EXPECT_FALSE(deb.empty()) << "no package: " << built.output;
        return deb;
    }

    // Configures and builds the program from the source tree in a fresh
    // directory of dir_, as the README does (for this build's architecture),
    // and packs it as cpack does by default; gives the package, empty on
    // failure.
    std::filesystem::path build_from_source(const std::string &name) const
    {
        const std::filesystem::path build = dir_ / name;
        const command_result built = run_command(
            {"sh", "-c",
             "cmake -S \"$0\" -B \"$1\" -DBUILD_TESTING=OFF ${2:+\"-DCMAKE_TOOLCHAIN_FILE=$2\"} && "
             "cmake --build \"$1\" -j 2 && cd \"$1\" && cpack",
             VERSION_TITLE_SOURCE_DIR, build, VERSION_TITLE_TOOLCHAIN_FILE},
            {"SOURCE_DATE_EPOCH="});
        EXPECT_EQ(built.status, 0) << built.output << built.errors;
        const std::filesystem::path deb = package_in(build);
        EXPECT_FALSE(deb.empty()) << "no package: " << built.output;
        return deb;
    }

    // Unpacks the package's files into dir_ and gives the directory.
    std::filesystem::path extract(const std::filesystem::path &deb) const
    {
        const std::filesystem::path root = dir_ / "root";
        EXPECT_EQ(run_command({"dpkg-deb", "--extract", deb, root}).status, 0);
        return root;
    }
};

TEST_F(package_test, debian_package_installs_a_working_program)
{
    for (const char *command : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "file"})
        SKIP_WITHOUT(on_path(command), command);
    const std::filesystem::path deb = build_package();
    ASSERT_FALSE(deb.empty());

    EXPECT_TRUE(
        deb.filename().string().ends_with(std::string("_") + this_architecture.debian + ".deb"))
        << deb;
    const command_result fields =
        run_command({"dpkg-deb", "--field", deb, "Package", "Architecture", "Depends", "Section"});
    EXPECT_EQ(fields.output, std::string("Package: version-title\nArchitecture: ") +
                                 this_architecture.debian +
                                 "\nDepends: libc6 (>= 2.35)\nSection: utils\n");
    const command_result description = run_command({"dpkg-deb", "--field", deb, "Description"});
    EXPECT_TRUE(description.output.starts_with(
        "set the terminal title to a version label\n version-title reads"))
        << description.output;

    const std::filesystem::path root = extract(deb);
    for (const char *file :
         {"usr/bin/version-title", "usr/share/man/man1/version-title.1.gz",
          "usr/share/doc/version-title/README.md", "usr/share/doc/version-title/LICENSE"})
        EXPECT_TRUE(std::filesystem::is_regular_file(root / file)) << file;

    const std::filesystem::path installed = root / "usr/bin/version-title";
    const std::string kind = run_command({"file", "--brief", installed}).output;
    EXPECT_NE(kind.find(std::string(", ") + this_architecture.file + ","), std::string::npos)
        << kind;

    const std::filesystem::path work = dir_ / "work";
    std::filesystem::create_directory(work);
    std::ofstream(work / "C:\\version.txt") << "  2.4.1  \r\n";
    child_process program(installed.string(), work, {.emulator = emulator()});
    EXPECT_EQ(program.read_title(60s), "\x1b]2;2.4.1\a");
    EXPECT_TRUE(program.running());
}

TEST_F(package_test, debian_package_passes_lintian)
{
    for (const char *command : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian"})
        SKIP_WITHOUT(on_path(command), command);
    const std::filesystem::path deb = build_package();
    ASSERT_FALSE(deb.empty());

    // Lintian shows a program built without a hardening flag among its notes.
    const command_result lintian = run_command({"lintian", "--display-info", deb});
    std::string errors;
    std::istringstream lines(lintian.output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("E: ") || line.find(": hardening-") != std::string::npos)
            errors += line + "\n";
    EXPECT_EQ(errors, "");
    EXPECT_EQ(lintian.status, 0) << lintian.output << lintian.errors;

    // Lintian does not check that the newest entry is for this version.
    std::string version = run_command({"dpkg-deb", "--field", deb, "Version"}).output;
    if (version.ends_with('\n'))
        version.pop_back();
    const command_result changelog = run_command(
        {"gzip", "-dc", extract(deb) / "usr/share/doc/version-title/changelog.Debian.gz"});
    EXPECT_TRUE(changelog.output.starts_with("version-title (" + version + ") "))
        << "the newest entry is not for " << version << ":\n"
        << changelog.output;
}

TEST_F(package_test, program_and_package_are_built_hardened)
{
    expect_hardened(VERSION_TITLE_PROGRAM, true);
    for (const char *command : {"cpack", "dpkg-deb", "dpkg-shlibdeps"})
        SKIP_WITHOUT(on_path(command), command);
    const std::filesystem::path deb = build_package();
    ASSERT_FALSE(deb.empty());
    expect_hardened(extract(deb) / "usr/bin/version-title", false);
}

// main.cpp keeps the C++ runtime's terminate handler out, and with it the
// demangler, a third of the code.
TEST_F(package_test, the_program_holds_no_demangler)
{
    const command_result symbols =
        run_command({"readelf", "--wide", "--syms", VERSION_TITLE_PROGRAM});
    ASSERT_EQ(symbols.status, 0) << symbols.errors;
    ASSERT_NE(symbols.output.find(" main\n"), std::string::npos) << "no symbols";
    EXPECT_EQ(symbols.output.find("__cxa_demangle"), std::string::npos);
}

TEST_F(package_test, directories_are_open_to_all_whatever_the_umask)
{
    for (const char *command : {"cpack", "dpkg-deb", "dpkg-shlibdeps"})
        SKIP_WITHOUT(on_path(command), command);
    const std::filesystem::path deb = build_package("077");
    ASSERT_FALSE(deb.empty());
    const command_result contents = run_command({"dpkg-deb", "--contents", deb});
    std::istringstream lines(contents.output);
    int directories = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("d")) {
            ++directories;
            EXPECT_TRUE(line.starts_with("drwxr-xr-x root/root")) << line;
        }
    }
    EXPECT_GT(directories, 0) << contents.output;
}

std::string read_file(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST_F(package_test, two_builds_from_the_same_tree_give_the_same_bytes)
{
    for (const char *command : {"cmake", "cpack", "dpkg-deb", "dpkg-shlibdeps"})
        SKIP_WITHOUT(on_path(command), command);
    const std::filesystem::path first = build_from_source("first");
    // Whatever the machine's speed, the clock has moved on between the two.
    std::this_thread::sleep_for(1100ms);
    const std::filesystem::path second = build_from_source("second");
    ASSERT_FALSE(first.empty() || second.empty());
    expect_hardened(dir_ / "first" / "version-title", true);
    const std::string contents = run_command({"dpkg-deb", "--contents", first}, {"TZ=UTC"}).output;
    EXPECT_TRUE(read_file(first) == read_file(second))
        << "the first:\n"
        << contents << "the second:\n"
        << run_command({"dpkg-deb", "--contents", second}, {"TZ=UTC"}).output;

    // Their times are the newest changelog entry's.
    const std::string timestamp = first_line(
        run_command({"dpkg-parsechangelog", "--file",
                     VERSION_TITLE_SOURCE_DIR "/packaging/changelog", "--show-field", "Timestamp"})
            .output);
    const std::string minute = first_line(
        run_command({"date", "--utc", "--date=@" + timestamp, "+ %Y-%m-%d %H:%M "}).output);
    ASSERT_FALSE(timestamp.empty() || minute.empty());
    std::istringstream lines(contents);
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(line.find(minute), std::string::npos) << "not at" << minute << ": " << line;
}

// In the C locale too, which is all a fresh Debian has: man renders it in
// ASCII there, and a glyph without an ASCII form would be lost.
TEST(manual_page, renders_without_warnings)
{
    SKIP_WITHOUT(on_path("man"), "man");
    for (const char *locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        const command_result rendered =
            run_command({"man", "--warnings", "-l", VERSION_TITLE_BUILD_DIR "/version-title.1"},
                        {"MANWIDTH=80", std::string("LC_ALL=") + locale});
        EXPECT_EQ(rendered.status, 0);
        EXPECT_EQ(rendered.errors, "");
        EXPECT_NE(rendered.output.find("C:\\version.txt"), std::string::npos);
    }
}

} // namespace
