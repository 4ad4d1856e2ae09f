#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.h"

namespace test_common {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, FreshUnderTheTemporaryDirectoryAndRemovedWithItsFiles) {
    std::string path;
    {
        TempDir one("quorvan-common");
        TempDir two("quorvan-common");
        path = one.path();
        EXPECT_NE(one.path(), two.path());
        // Compared as paths (either separator, with or without a last one): wine's file
        // identities cannot tell whether two names are one directory.
        EXPECT_EQ(fs::path(path).parent_path(), (fs::temp_directory_path() / "x").parent_path());
        EXPECT_EQ(fs::path(path).filename().string().rfind("quorvan-common-", 0), 0u);
        fs::create_directory(one.file("sub"));
        writeFile(one.file("sub/data.bin"), std::string("a\0b", 3));
        EXPECT_EQ(readFile(one.file("sub/data.bin")), std::string("a\0b", 3));
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(TempDir, AFileThatCannotBeReadIsEmptyOneThatCannotBeWrittenThrows) {
    TempDir dir;
    EXPECT_EQ(readFile(dir.file("missing")), "");
    EXPECT_THROW(writeFile(dir.file("missing/file"), "x"), std::runtime_error);
}

}  // namespace
}  // namespace test_common
