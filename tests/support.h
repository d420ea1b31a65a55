#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// A fresh directory that an unprivileged user may enter, removed afterwards.
class temp_dir_test : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // The version file's name inside dir_.
    std::filesystem::path version_file() const;
    void write_version_file(std::string_view bytes) const;

    std::filesystem::path dir_;
};

// Switches LC_CTYPE for one scope; ok() is false when the locale is missing.
class locale_scope
{
  public:
    explicit locale_scope(const char *name);
    locale_scope(const locale_scope &) = delete;
    locale_scope &operator=(const locale_scope &) = delete;
    ~locale_scope();
    bool ok() const { return ok_; }

  private:
    std::string saved_;
    bool ok_;
};

bool locale_installed(const char *name);

struct command_result {
    int status = -1; // as from waitpid
    std::string output;
    std::string errors;
};

// Runs a command found on PATH to its end; `environment` adds to or
// overrides this process's variables.
command_result run_command(const std::vector<std::string> &argv,
                           const std::vector<std::string> &environment = {});

// Starts a command found on PATH in the background, its output discarded,
// with `extra_fd` (if not -1) as its descriptor 3.
pid_t start_command(const std::vector<std::string> &argv,
                    const std::vector<std::string> &environment = {},
                    const std::filesystem::path &dir = {}, int extra_fd = -1);

bool on_path(const std::string &name);

inline constexpr char latin1_locale[] = "en_US.ISO-8859-1";
inline constexpr char eucjp_locale[] = "ja_JP.EUC-JP";
