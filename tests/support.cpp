#include "support.h"

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "version_title.h"

void temp_dir_test::SetUp()
{
    std::string name =
        (std::filesystem::temp_directory_path() / "version-title-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir_ = name;
    std::filesystem::permissions(
        dir_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
}

void temp_dir_test::TearDown()
{
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::filesystem::path temp_dir_test::version_file() const
{
    return dir_ / version_file_path;
}

void temp_dir_test::write_version_file(std::string_view bytes) const
{
    std::ofstream file(version_file(), std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good());
}

locale_scope::locale_scope(const char *name) : saved_(std::setlocale(LC_CTYPE, nullptr))
{
    ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
}

locale_scope::~locale_scope()
{
    std::setlocale(LC_CTYPE, saved_.c_str());
}

bool locale_installed(const char *name)
{
    return locale_scope(name).ok();
}
