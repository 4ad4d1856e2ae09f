// Secret files: read only when private, never through a link, and saved so that a reader or
// a crash sees the old text or the new one, never a part.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "net/private_file.h"

namespace {

using quorvan_net::FileError;
using quorvan_net::FileProblem;
using quorvan_net::OpenToOthers;
using test_common::readFile;
using test_common::TempDir;
using test_common::writeFile;
using ::testing::HasSubstr;

// Read limit of 1 << 20 = 1048576 bytes; the too-large case writes one byte more, and the 700 KiB
// text of the crash test stays under it.
constexpr size_t kBound = 1 << 20;
// Owner id given to a file in the other-owner case; the test runs as root there, so any owner but
// root makes the file someone else's.
constexpr uid_t kNobody = 65534;

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits, so a private regular file compares equal to 0600.
    return st.st_mode & 07777;
}

std::vector<std::string> namesIn(const std::string& folder) {
    // A folder that cannot be opened yields an empty list, which then fails the checks that expect
    // one name.
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// The problem an action reports, or kSystem with a failure when it throws nothing.
FileProblem problemOf(const std::function<void()>& action, std::string* text = nullptr) {
    try {
        action();
    } catch (const FileError& error) {
        if (text != nullptr) *text = error.what();
        return error.problem();
    }
    // Returning kSystem after the failure means an action that throws nothing still fails the
    // test, even in a case that expects kSystem.
    ADD_FAILURE() << "no FileError";
    return FileProblem::kSystem;
}

std::string madeFile(const std::string& path, const std::string& text, mode_t mode) {
    writeFile(path, text);
    // chmod after writing sets the exact mode asked for, whatever umask applied when the file was
    // made.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
}

class PrivateFile : public ::testing::Test {
protected:
    TempDir dir{"private-file"};
    std::string file(const std::string& name) const { return dir.file(name); }
    std::string made(const std::string& name, const std::string& text, mode_t mode) const {
        return madeFile(file(name), text, mode);
    }
};

TEST_F(PrivateFile, AnOwnerOnlyFileIsReadWhole) {
    const std::string path = made("token", "abc\n", 0600);
    EXPECT_EQ(quorvan_net::readPrivateFile(path, kBound), "abc\n");
}

// Every way a file may not be trusted, for reading as it is.
struct Refusal {
    const char* what;
    std::function<std::string(const std::string&)> make;  // from a free path, the path to read
    FileProblem problem;
    // The part of the error text expected after "cannot read PATH: ".
    const char* words;
};

TEST_F(PrivateFile, AFileThatIsNotPrivateIsRefusedForReadingWithWhatIsWrong) {
    const std::vector<Refusal> cases = {
        {"missing", [](const std::string& p) { return p; }, FileProblem::kMissing, "no such file"},
        {"group-readable", [](const std::string& p) { return madeFile(p, "t", 0640); },
         FileProblem::kOpenToOthers, "other users may read or write it"},
        {"world-writable", [](const std::string& p) { return madeFile(p, "t", 0602); },
         FileProblem::kOpenToOthers, "other users may read or write it (make it owner-only: chmod 600)"},
        {"a folder",
         [](const std::string& p) {
             ::mkdir(p.c_str(), 0700);
             return p;
         },
         FileProblem::kNotRegular, "not a regular file"},
        {"a pipe",
         [](const std::string& p) {
             ::mkfifo(p.c_str(), 0600);
             return p;
         },
         FileProblem::kNotRegular, "not a regular file"},
        {"a link to a private file",
         [](const std::string& p) {
             // The target is private and regular, so only the link itself can be the reason for
             // the refusal.
             const std::string target = madeFile(p + "-target", "t", 0600);
             EXPECT_EQ(::symlink(target.c_str(), p.c_str()), 0);
             return p;
         },
         FileProblem::kLink, "it is a symbolic link, which is not followed"},
        {"too large", [](const std::string& p) { return madeFile(p, std::string(kBound + 1, 'x'), 0600); },
         FileProblem::kTooLarge, "too large"},
    };
    int index = 0;
    for (const Refusal& c : cases) {
        // Each case gets its own fresh path, case0, case1 and so on, so no case sees another's
        // file; the missing case returns the path and creates nothing.
        const std::string path = c.make(file("case" + std::to_string(index++)));
        std::string text;
        EXPECT_EQ(problemOf([&] { quorvan_net::readPrivateFile(path, kBound); }, &text), c.problem) << c.what;
        // HasSubstr allows more text after the expected words, such as the chmod hint the
        // world-writable case expects.
        EXPECT_THAT(text, HasSubstr("cannot read " + path + ": " + c.words)) << c.what;
    }
}

TEST_F(PrivateFile, AFileOpenToOthersIsMadePrivateOnlyWhenAskedAndThenRead) {
    const std::string path = made("settings", "{}", 0644);
    EXPECT_EQ(problemOf([&] { quorvan_net::readPrivateFile(path, kBound); }), FileProblem::kOpenToOthers);
    EXPECT_EQ(modeOf(path), 0644u) << "refusing changes nothing";
    // With kMakePrivate the same file is changed to 0600 and then read, where a plain read refused
    // it.
    EXPECT_EQ(quorvan_net::readPrivateFile(path, kBound, OpenToOthers::kMakePrivate), "{}");
    EXPECT_EQ(modeOf(path), 0600u);
}

// A link planted where the file should be: its target keeps its mode and its text.
TEST_F(PrivateFile, ALinkIsNeitherFollowedNorWrittenThroughAndItsTargetKeepsItsMode) {
    const std::string target = made("elsewhere", "someone else's", 0644);
    const std::string path = file("settings");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    // Even when asked to make the file private, the reader must not chmod through the link; the
    // target's mode is checked below.
    EXPECT_EQ(problemOf([&] { quorvan_net::readPrivateFile(path, kBound, OpenToOthers::kMakePrivate); }),
              FileProblem::kLink);
    EXPECT_EQ(problemOf([&] { quorvan_net::writePrivateFile(path, "token"); }), FileProblem::kLink);
    EXPECT_EQ(problemOf([&] { quorvan_net::checkPrivateTarget(path); }), FileProblem::kLink);
    EXPECT_EQ(modeOf(target), 0644u);
    EXPECT_EQ(readFile(target), "someone else's");
}

TEST_F(PrivateFile, AnotherUsersFileIsRefusedForReadingAndWriting) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    const std::string path = made("theirs", "their text", 0600);
    // The mode stays 0600, so ownership is the only thing wrong with the file.
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    std::string text;
    EXPECT_EQ(problemOf([&] { quorvan_net::readPrivateFile(path, kBound, OpenToOthers::kMakePrivate); }, &text),
              FileProblem::kOtherOwner);
    EXPECT_THAT(text, HasSubstr("owned by another user"));
    EXPECT_EQ(problemOf([&] { quorvan_net::writePrivateFile(path, "token"); }), FileProblem::kOtherOwner);
    // The refused write left the other user's text as it was.
    EXPECT_EQ(readFile(path), "their text");
}

TEST_F(PrivateFile, ASaveIsOwnerOnlyReplacesTheTextAndLeavesNoTemporaryFile) {
    const std::string path = file("settings");
    quorvan_net::writePrivateFile(path, "first");
    // The first save creates the file, and it is already owner-only.
    EXPECT_EQ(modeOf(path), 0600u);
    quorvan_net::writePrivateFile(path, "second, longer");
    // A long text followed by a short one: reading back exactly "3" shows no tail of the longer
    // text survives.
    quorvan_net::writePrivateFile(path, "3");
    EXPECT_EQ(quorvan_net::readPrivateFile(path, kBound), "3");
    // Only the saved file remains, so no temporary was left beside it.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"settings"});
}

TEST_F(PrivateFile, AFailedSaveKeepsTheOldTextAndLeavesNoTemporaryFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
    const std::string path = made("settings", "old", 0600);
    // 0500 takes write permission from the folder, so no new entry can be made in it, while the
    // file itself can still be read.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    std::string text;
    EXPECT_EQ(problemOf([&] { quorvan_net::writePrivateFile(path, "new"); }, &text), FileProblem::kSystem);
    // Write permission comes back before the checks, so that TempDir can remove the folder even
    // when a check fails.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    EXPECT_THAT(text, HasSubstr("cannot write " + path + ": "));
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"settings"});
}

// A writer saving two large texts in turn, read all the while and then killed mid-save:
// every read, and what the kill leaves, is one whole text.
TEST_F(PrivateFile, ReadersAndACrashSeeTheOldTextOrTheNewNeverAPart) {
    const std::string path = file("settings");
    // The two texts differ in size and letter, so any mix of them shows as a wrong length or a
    // wrong byte.
    const std::string a(512 * 1024, 'a');
    const std::string b(700 * 1024, 'b');
    // Saved before forking, so the reader always finds a whole file to read.
    quorvan_net::writePrivateFile(path, a);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    // The child saves b and a in turn for ever; any throw ends it with status 1, which the
    // WIFSIGNALED check later catches.
    if (writer == 0) {
        for (unsigned i = 0;; ++i) {
            try {
                quorvan_net::writePrivateFile(path, i % 2 == 0 ? b : a);
            } catch (...) {
                ::_exit(1);
            }
        }
    }
    int reads = 0;
    bool sawB = false;
    // At least 300 reads, and up to 100000 until a b is seen, so the test also proves that the
    // writer completed a save.
    for (; reads < 300 || (!sawB && reads < 100000); ++reads) {
        const std::string text = quorvan_net::readPrivateFile(path, kBound);
        sawB |= text == b;
        if (text != a && text != b) {
            ADD_FAILURE() << "a part of " << text.size() << " bytes after " << reads << " reads";
            break;
        }
    }
    ::kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
    EXPECT_TRUE(sawB) << "the writer never finished a save";
    const std::string left = quorvan_net::readPrivateFile(path, kBound);
    EXPECT_TRUE(left == a || left == b) << left.size() << " bytes";
}

}  // namespace
