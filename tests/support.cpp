/*
 * Gives the tests a temporary directory, a scoped change of locale, a check that skips or fails
 * one case, and ways to run other programs. Both ways to start a program prepare its descriptors
 * and then go through spawn, which merges the environment and searches PATH. run_command collects
 * the output and waits for the end, while start_command returns at once and leaves the waiting to
 * its caller. The locale is state of the whole process, so scopes that change it must end in the
 * reverse of their order.
 */
#include "support.h"

#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "version_title.h"

void temp_dir_test::SetUp()
{
    std::string name =
        (std::filesystem::temp_directory_path() / "version-title-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so name must be a modifiable string.
    // On failure the assertion returns before dir_ is set.
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir_ = name;
    // mkdtemp gives access to the owner alone (0700); this widens it to 0755.
    std::filesystem::permissions(
        dir_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
}

void temp_dir_test::TearDown()
{
    // Passing an error code keeps a failed removal from throwing out of the teardown.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::filesystem::path temp_dir_test::version_file() const
{
    return dir_ / version_file_path;
}

void temp_dir_test::write_version_file(std::string_view bytes) const
{
    // Opening truncates, so a second call replaces the contents; binary mode leaves line endings
    // as they are given.
    std::ofstream file(version_file(), std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good());
}

// A null name only asks for the current locale. The answer is copied because a later setlocale may
// overwrite it.
locale_scope::locale_scope(const char *name) : saved_(std::setlocale(LC_CTYPE, nullptr))
{
    // A failed setlocale changes nothing, so the destructor is right in either case.
    ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
}

locale_scope::~locale_scope()
{
    std::setlocale(LC_CTYPE, saved_.c_str());
}

bool locale_installed(const char *name)
{
    // The temporary scope ends with this statement, so the old locale is back when the caller
    // continues.
    return locale_scope(name).ok();
}

std::string the_locale(const std::string &name)
{
    const char *dir = std::getenv("LOCPATH");
    // An empty LOCPATH counts as unset.
    return "the locale " + name + " in " +
           (dir != nullptr && *dir != '\0' ? dir : "the system's locales");
}

bool in_ci()
{
    const char *ci = std::getenv("CI");
    // Any value that is not empty counts, even "0" or "false".
    return ci != nullptr && *ci != '\0';
}

bool case_has(bool condition, const std::string &what)
{
    if (condition)
        return true;
    // A skip recorded without returning from the test, which marks the whole
    // test skipped once it ends, unless another case has failed.
    if (in_ci())
        ADD_FAILURE() << what << " is missing, and CI installs it (see .ci/run)";
    else
        [&] { GTEST_SKIP() << what << " is missing (tests/run installs it)"; }();
    // Reached after either branch: ADD_FAILURE does not return, and the return inside GTEST_SKIP
    // leaves only the lambda.
    return false;
}

namespace
{

// The environment for a child: this process's, with `changes` (NAME=value)
// replacing variables of the same name.
std::vector<std::string> child_environment(const std::vector<std::string> &changes)
{
    std::vector<std::string> result(changes);
    for (char **variable = environ; *variable != nullptr; ++variable) {
        const std::string_view entry(*variable);
        // Keeps the "=", so that a change to LANGUAGE does not replace LANG: "LANGUAGE=de" does
        // not start with "LANG=".
        const std::string_view name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string &change : changes)
            replaced = replaced || change.starts_with(name);
        if (!replaced)
            result.emplace_back(entry);
    }
    return result;
}

// The pointers lead into the strings, which must outlive them unchanged. The null at the end is
// how exec finds the end of a list.
std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (std::string &s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Needs at least the program's name in argv. Returns -1 if the program cannot be started.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
            posix_spawn_file_actions_t &actions)
{
    std::vector<std::string> arguments(argv);
    std::vector<std::string> variables = child_environment(environment);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself. Both temporary pointer lists live until the
    // call is over.
    const int error = ::posix_spawnp(&pid, arguments[0].c_str(), &actions, nullptr,
                                     pointers(arguments).data(), pointers(variables).data());
    return error == 0 ? pid : -1;
}

} // namespace

command_result run_command(const std::vector<std::string> &argv,
                           const std::vector<std::string> &environment)
{
    command_result result;
    int out[2];
    int err[2];
    // Close-on-exec keeps the pipes' own descriptors out of the child; the copies made as 1 and 2
    // stay open there.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The write ends are closed here once the child has its copies; otherwise the reads below
    // would never find the end.
    const pid_t pid = spawn(argv, environment, actions);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);

    // Both pipes are watched together, since a child blocked on a full error pipe would never
    // finish its output.
    pollfd streams[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *texts[] = {&result.output, &result.errors};
    // Goes on until both streams end, not until the child exits, so a process it leaves behind can
    // prolong this. A failed start skips the loop and leaves status at -1.
    for (int open = 2; open > 0 && pid > 0;) {
        if (::poll(streams, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up arrives here too, without POLLIN, and the read then returns 0.
            if (streams[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(streams[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                // poll passes over a negative descriptor; the real one is still in out or err for
                // closing.
                streams[i].fd = -1;
                --open;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    // Waiting comes after reading, or a child with a full pipe would never exit. The status is
    // encoded: exit code 1 is 256.
    if (pid > 0)
        ::waitpid(pid, &result.status, 0);
    return result;
}

// The caller must wait for the process returned, or gets -1 if none started.
pid_t start_command(const std::vector<std::string> &argv,
                    const std::vector<std::string> &environment, const std::filesystem::path &dir,
                    int extra_fd)
{
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (extra_fd >= 0)
        ::posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
    // The change happens in the child before the program runs, so relative paths in its arguments
    // count from dir.
    if (!dir.empty())
        ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    const pid_t pid = spawn(argv, environment, actions);
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool on_path(const std::string &name)
{
    // The name goes in as $0, so the shell does not parse it as script. Shell builtins count as
    // found too; a shell that cannot start gives -1 and so false.
    return run_command({"sh", "-c", "command -v \"$0\" >/dev/null", name}).status == 0;
}

std::vector<std::string> emulator()
{
    // Inside the braces the macro may be several strings with commas between them, or nothing, for
    // an empty list.
    return {VERSION_TITLE_EMULATOR};
}

std::vector<std::string> emulated(const std::vector<std::string> &command)
{
    std::vector<std::string> whole = emulator();
    whole.insert(whole.end(), command.begin(), command.end());
    return whole;
}
