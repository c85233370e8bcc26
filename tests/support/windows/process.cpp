// Test support on Windows: finding sibling programs and running a child to its end.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/windows/argument_quoting.h"
#include "support/files.h"
#include "support/windows_attributes.h"

namespace tolvarine::testing {
namespace {

std::wstring quote(const std::wstring& word) { return quoteArgument(word); }

using UnixFileName = char*(__cdecl*)(const wchar_t*);

// Wine's own export that maps a Windows path to the host path; null on real Windows.
std::string hostPath(const std::wstring& path) {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto convert = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
    if (convert == nullptr) return {};
    char* unix = convert(path.c_str());
    if (unix == nullptr) return {};
    std::string out(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

bool present(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0;
}

// Under Wine a host program can be started by its host path; its handle cannot be waited on, so
// the caller polls for the result.
bool runHostCommand(std::wstring command) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

std::wstring hostWord(const std::wstring& path) {
    const std::string host = hostPath(path);
    return host.empty() ? std::wstring() : quote(std::wstring(host.begin(), host.end()));
}

bool waitUntil(const std::wstring& path, bool wanted) {
    for (int i = 0; i < 500 && present(path) != wanted; ++i) Sleep(10);
    return present(path) == wanted;
}

bool makeHostLink(const std::wstring& target, const std::wstring& link) {
    const std::wstring hostTarget = hostWord(target), hostLink = hostWord(link);
    if (hostTarget.empty() || hostLink.empty()) return false;
    if (!runHostCommand(L"/bin/ln -s " + hostTarget + L" " + hostLink) || !waitUntil(link, true))
        return false;
    // Wine shows a host link to a file as a plain file; such a link cannot stand for a Windows
    // link, so it is taken away again (through the host: DeleteFileW would delete its target).
    const DWORD attributes = GetFileAttributesW(link.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return true;
    runHostCommand(L"/bin/rm -f " + hostLink);
    waitUntil(link, false);
    return false;
}

bool writable(const Path& file) {
    const HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

bool setReadOnlyAttribute(const Path& file, bool on) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    const DWORD wanted = on ? attributes | FILE_ATTRIBUTE_READONLY
                            : attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    return SetFileAttributesW(file.c_str(), wanted) != 0;
}

}  // namespace

// Under Wine the super-user writes through the read-only attribute; the host's immutable
// attribute keeps it out. The host command runs unwaited, so the outcome is polled for.
bool setWriteProtected(const Path& file, bool on) {
    if (on) setReadOnlyAttribute(file, true);
    const std::wstring host = hostWord(file);
    if (!host.empty())
        runHostCommand(std::wstring(L"/usr/bin/chattr ") + (on ? L"+i " : L"-i ") + host);
    for (int i = 0; i < 500 && writable(file) == on; ++i) {
        if (!on) setReadOnlyAttribute(file, false);
        Sleep(10);
    }
    if (!on) setReadOnlyAttribute(file, false);
    return writable(file) != on;
}

bool holdFile(const Path& file, std::uint64_t ms, const Path& marker, Sharing sharing) {
    const DWORD share = sharing == Sharing::Nothing ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return false;
    writeBytes(marker, "held\n");
    Sleep(static_cast<DWORD>(ms));
    CloseHandle(held);
    DeleteFileW(marker.c_str());
    return true;
}

bool runningUnderWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

void removeTestTree(const Path& path) {
    const std::wstring host = hostWord(path);
    if (!host.empty() && runHostCommand(L"/bin/rm -rf " + host) && waitUntil(path, false)) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

bool makeSymlink(const Path& target, const Path& link, bool directory) {
    const DWORD flags = directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && present(link)) return true;
    return makeHostLink(target, link);
}

Path siblingExecutable(std::string_view name) {
    std::wstring self(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    self.resize(n);
    return self.substr(0, self.find_last_of(L"\\/") + 1) + native(name) + L".exe";
}

bool installHelper(const Path& root) {
    std::error_code ec;
    std::filesystem::copy_file(siblingExecutable("tolvarine-helper"),
                               root + L"\\tolvarine-helper.exe", ec);
    return !ec;
}

ChildProcess::ChildProcess(const Path& executable, const std::vector<NativeString>& arguments) {
    std::wstring commandLine = quote(executable);
    for (const std::wstring& a : arguments) commandLine += L" " + quote(a);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Wine has been seen to refuse a start now and then while many of its processes start at
    // once; a test is about the program, not about that, so a refused start is tried again.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0) Sleep(200);
        started = CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                 0, nullptr, nullptr, &startup, &info) != 0;
    }
    if (!started) return;
    CloseHandle(info.hThread);
    handle_ = reinterpret_cast<std::intptr_t>(info.hProcess);
    pid_ = info.dwProcessId;
    running_ = true;
}

ChildProcess::~ChildProcess() {
    kill();
    if (handle_ != 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

int ChildProcess::wait() {
    if (!running_) return code_;
    running_ = false;
    const HANDLE process = reinterpret_cast<HANDLE>(handle_);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    code_ = GetExitCodeProcess(process, &code) ? static_cast<int>(code) : -1;
    return code_;
}

// A code no program of ours exits with: it tells a terminated process from one that ended by
// itself just before, whose termination fails or comes too late to set the code.
constexpr DWORD KilledCode = 0xDEAD;

bool ChildProcess::kill() {
    if (!running_) return false;
    killed_ = TerminateProcess(reinterpret_cast<HANDLE>(handle_), KilledCode) != 0;
    wait();
    killed_ = killed_ && code_ == static_cast<int>(KilledCode);
    return killed_;
}

int runProgram(const Path& executable, const std::vector<NativeString>& arguments) {
    return ChildProcess(executable, arguments).wait();
}

}  // namespace tolvarine::testing

namespace tolvarine::testing {

std::uint32_t attributesOf(const Path& file) {
    const DWORD word = GetFileAttributesW(file.c_str());
    if (word == INVALID_FILE_ATTRIBUTES) return 0;
    return ((word & FILE_ATTRIBUTE_READONLY) != 0 ? ReadOnly : 0) |
           ((word & FILE_ATTRIBUTE_HIDDEN) != 0 ? Hidden : 0) |
           ((word & FILE_ATTRIBUTE_SYSTEM) != 0 ? System : 0);
}

bool attrib(const Path& file, std::uint32_t attributes, bool on) {
    std::vector<NativeString> words;
    const std::wstring sign = on ? L"+" : L"-";
    if ((attributes & ReadOnly) != 0) words.push_back(sign + L"R");
    if ((attributes & Hidden) != 0) words.push_back(sign + L"H");
    if ((attributes & System) != 0) words.push_back(sign + L"S");
    words.push_back(file);
    wchar_t directory[MAX_PATH] = {};
    GetSystemDirectoryW(directory, MAX_PATH);
    if (runProgram(std::wstring(directory) + L"\\attrib.exe", words) != 0) return false;
    return (attributesOf(file) & attributes) == (on ? attributes : 0);
}

void setEnvironment(const char* name, const char* value) { _putenv_s(name, value); }

}  // namespace tolvarine::testing
