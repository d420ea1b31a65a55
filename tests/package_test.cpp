// The program as users install it: the Debian package and the manual page.
#include "child_process.h"
#include "support.h"

#include <chrono>
#include <fstream>
#include <string>

using namespace std::chrono_literals;

namespace
{

class package_test : public temp_dir_test
{
};

TEST_F(package_test, debian_package_installs_a_working_program)
{
    for (const char *command : {"cpack", "dpkg-deb", "dpkg-shlibdeps"})
        SKIP_WITHOUT(on_path(command), command);

    const std::filesystem::path packages = dir_ / "packages";
    const command_result built = run_command({"cpack", "-G", "DEB", "-B", packages, "--config",
                                              VERSION_TITLE_BUILD_DIR "/CPackConfig.cmake"});
    ASSERT_EQ(built.status, 0) << built.output << built.errors;
    std::filesystem::path deb;
    for (const auto &entry : std::filesystem::directory_iterator(packages))
        if (entry.path().extension() == ".deb")
            deb = entry.path();
    ASSERT_FALSE(deb.empty()) << built.output;

    const command_result fields =
        run_command({"dpkg-deb", "--field", deb, "Package", "Depends", "Section"});
    EXPECT_EQ(fields.output, "Package: version-title\nDepends: libc6 (>= 2.35)\nSection: utils\n");
    const command_result description = run_command({"dpkg-deb", "--field", deb, "Description"});
    EXPECT_TRUE(description.output.starts_with(
        "set the terminal title to a version label\n version-title reads"))
        << description.output;

    const std::filesystem::path root = dir_ / "root";
    ASSERT_EQ(run_command({"dpkg-deb", "--extract", deb, root}).status, 0);
    for (const char *file :
         {"usr/bin/version-title", "usr/share/man/man1/version-title.1.gz",
          "usr/share/doc/version-title/README.md", "usr/share/doc/version-title/LICENSE"})
        EXPECT_TRUE(std::filesystem::is_regular_file(root / file)) << file;

    const std::filesystem::path work = dir_ / "work";
    std::filesystem::create_directory(work);
    std::ofstream(work / "C:\\version.txt") << "  2.4.1  \r\n";
    child_process program((root / "usr/bin/version-title").string(), work, {});
    EXPECT_EQ(program.read_title(60s), "\x1b]2;2.4.1\a");
    EXPECT_TRUE(program.running());
}

TEST(manual_page, renders_without_warnings)
{
    SKIP_WITHOUT(on_path("man"), "man");
    const command_result rendered = run_command(
        {"man", "--warnings", "-E", "UTF-8", "-l", VERSION_TITLE_BUILD_DIR "/version-title.1"},
        {"MANWIDTH=80", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(rendered.status, 0);
    EXPECT_EQ(rendered.errors, "");
    EXPECT_NE(rendered.output.find("C:\\version.txt"), std::string::npos);
}

} // namespace
