// The program as users install it: the Debian package and the manual page.
#include "child_process.h"
#include "support.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

using namespace std::chrono_literals;

namespace
{

class package_test : public temp_dir_test
{
  protected:
    // Builds the Debian package in dir_ and gives its path, empty on failure.
    std::filesystem::path build_package() const
    {
        const std::filesystem::path packages = dir_ / "packages";
        const command_result built = run_command({"cpack", "-G", "DEB", "-B", packages, "--config",
                                                  VERSION_TITLE_BUILD_DIR "/CPackConfig.cmake"});
        EXPECT_EQ(built.status, 0) << built.output << built.errors;
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(packages, error))
            if (entry.path().extension() == ".deb")
                return entry.path();
        ADD_FAILURE() << "no package: " << built.output;
        return {};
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
    for (const char *command : {"cpack", "dpkg-deb", "dpkg-shlibdeps"})
        SKIP_WITHOUT(on_path(command), command);
    const std::filesystem::path deb = build_package();
    ASSERT_FALSE(deb.empty());

    const command_result fields =
        run_command({"dpkg-deb", "--field", deb, "Package", "Depends", "Section"});
    EXPECT_EQ(fields.output, "Package: version-title\nDepends: libc6 (>= 2.35)\nSection: utils\n");
    const command_result description = run_command({"dpkg-deb", "--field", deb, "Description"});
    EXPECT_TRUE(description.output.starts_with(
        "set the terminal title to a version label\n version-title reads"))
        << description.output;

    const std::filesystem::path root = extract(deb);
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

TEST_F(package_test, debian_package_passes_lintian)
{
    for (const char *command : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian"})
        SKIP_WITHOUT(on_path(command), command);
    const std::filesystem::path deb = build_package();
    ASSERT_FALSE(deb.empty());

    const command_result lintian = run_command({"lintian", deb});
    std::string errors;
    std::istringstream lines(lintian.output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("E: "))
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
