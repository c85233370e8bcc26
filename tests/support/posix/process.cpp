// Test support on POSIX: finding sibling programs and running a child to its end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"

extern char** environ;

namespace tolvarine::testing {

Path siblingExecutable(std::string_view name) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string self(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    return self.substr(0, self.rfind('/') + 1) + std::string(name);
}

bool installHelper(const Path& root) {
    std::error_code ec;
    std::filesystem::create_symlink(siblingExecutable("tolvarine-helper"),
                                    root + "/tolvarine-helper", ec);
    return !ec;
}

ChildProcess::ChildProcess(const Path& executable, const std::vector<NativeString>& arguments) {
    std::vector<std::string> words{executable};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return;
    pid_ = static_cast<std::uint32_t>(pid);
    running_ = true;
}

ChildProcess::~ChildProcess() { kill(); }

int ChildProcess::wait() {
    if (!running_) return code_;
    int status = 0;
    running_ = false;
    if (waitpid(static_cast<pid_t>(pid_), &status, 0) != static_cast<pid_t>(pid_)) return -1;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    killed_ = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return code_;
}

// A child that has ended stays a zombie until it is waited for, so the signal can never reach
// another process that got its id.
bool ChildProcess::kill() {
    if (!running_) return false;
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    wait();
    return killed_;
}

int runProgram(const Path& executable, const std::vector<NativeString>& arguments) {
    return ChildProcess(executable, arguments).wait();
}

}  // namespace tolvarine::testing

namespace tolvarine::testing {

bool runningUnderWine() { return false; }

bool holdFile(const Path& file, std::uint64_t ms, const Path& marker, Sharing) {
    const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    writeBytes(marker, "held\n");
    usleep(static_cast<useconds_t>(ms * 1000));
    close(fd);
    unlink(marker.c_str());
    return true;
}

void removeTestTree(const Path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

bool makeSymlink(const Path& target, const Path& link, bool) {
    return symlink(target.c_str(), link.c_str()) == 0;
}

// The super-user writes through any mode bits; only the immutable attribute keeps it out.
bool setWriteProtected(const Path& file, bool on) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (geteuid() == 0) runProgram("/usr/bin/chattr", {on ? "+i" : "-i", file});
    fs::permissions(file, fs::perms::owner_write,
                    on ? fs::perm_options::remove : fs::perm_options::add, ec);
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return (fd < 0) == on;
}

void setEnvironment(const char* name, const char* value) {
    if (*value == '\0') ::unsetenv(name);
    else ::setenv(name, value, 1);
}

}  // namespace tolvarine::testing
