#include "support/fresh_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsock2.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace win_test {

namespace {

const char kFreshProcessVariable[] = "QUORVAN_WINDOWS_TEST_FRESH_PROCESS";
const int kChildLimitMs = 120000;

struct ChildResult {
    bool finished = false;  // false: stopped after the time limit
    unsigned long exitCode = 0;
    std::string output;     // its standard output and error
};

std::string tempFileName() {
    char directory[MAX_PATH];
    char file[MAX_PATH];
    if (GetTempPathA(MAX_PATH, directory) == 0 || GetTempFileNameA(directory, "qwt", 0, file) == 0) return "";
    return file;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ChildResult runCase(const std::string& testName, const std::string& name, const std::string& value, int limitMs) {
    ChildResult result;
    char program[MAX_PATH];
    std::string outputPath = tempFileName();
    if (GetModuleFileNameA(nullptr, program, MAX_PATH) == 0 || outputPath.empty()) return result;

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return result;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    std::string commandLine = "\"" + std::string(program) + "\" --gtest_filter=" + testName;
    PROCESS_INFORMATION process{};

    // The child inherits the variable; this process drops it again at once.
    SetEnvironmentVariableA(name.c_str(), value.c_str());
    BOOL started = CreateProcessA(program, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &process);
    DWORD startError = GetLastError();
    SetEnvironmentVariableA(name.c_str(), nullptr);
    CloseHandle(output);
    if (!started) {
        DeleteFileA(outputPath.c_str());
        result.output = "cannot start " + commandLine + " (error " + std::to_string(startError) + ")";
        return result;
    }
    result.finished = WaitForSingleObject(process.hProcess, static_cast<DWORD>(limitMs)) == WAIT_OBJECT_0;
    if (!result.finished) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exitCode = code;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    result.output = readFile(outputPath);
    DeleteFileA(outputPath.c_str());
    return result;
}

}  // namespace

bool ranInFreshProcess() {
    if (isFreshProcess()) return false;
    runThisCaseInFreshProcess();
    return true;
}

bool isFreshProcess() { return std::getenv(kFreshProcessVariable) != nullptr; }

std::string freshProcessValue() {
    const char* value = std::getenv(kFreshProcessVariable);
    return value == nullptr ? "" : value;
}

void runThisCaseInFreshProcess(const std::string& value) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ChildResult child = runCase(std::string(info->test_suite_name()) + "." + info->name(), kFreshProcessVariable,
                                value, kChildLimitMs);
    ASSERT_TRUE(child.finished) << child.output;
    EXPECT_EQ(child.exitCode, 0u) << child.output;
    EXPECT_THAT(child.output, ::testing::HasSubstr("[  PASSED  ] 1 test.")) << child.output;
}

}  // namespace win_test
