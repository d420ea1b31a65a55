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
// Names a locale, and where the tests look for it, for a test without it.
std::string the_locale(const std::string &name);

// AddressSanitizer reserves terabytes of address space and keeps shadow
// memory, so limits on memory mean nothing to a program built with it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool under_address_sanitizer = true;
#else
inline constexpr bool under_address_sanitizer = false;
#endif

// True where the suite runs in CI, which installs everything the tests need.
bool in_ci();

// A test that lacks a tool or a locale skips, saying what is missing; in CI,
// where nothing may be missing, it fails instead.
#define SKIP_WITHOUT(condition, what)                                                              \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            if (in_ci())                                                                           \
                FAIL() << (what) << " is missing, and CI installs it (see .ci/run)";               \
            GTEST_SKIP() << (what) << " is missing (tests/run installs it)";                       \
        }                                                                                          \
    } while (false)

// For one case of a loop: false when it lacks what it needs, which it then
// skips (fails in CI) saying what is missing, while the loop goes on with the
// other cases.
bool case_has(bool condition, const std::string &what);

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

// The command that runs the programs this build makes, where they are built
// for another machine (CMAKE_CROSSCOMPILING_EMULATOR); empty where they run
// by themselves.
std::vector<std::string> emulator();
// `command`, a program this build makes and its arguments, as it is run here.
std::vector<std::string> emulated(const std::vector<std::string> &command);
