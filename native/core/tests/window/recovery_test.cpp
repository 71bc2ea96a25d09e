/*
 * Checks the way a workspace that could not be saved is kept and recovered. workspace_of_save
 * takes it out of the failed save's JSON arguments, keep_recovery writes it to a file in the data
 * directory, and read_workspace_file, the import's reader, must give back an equal workspace.
 */
#include "veltrow/window/recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "test_support.h"
#include "veltrow/channel/commands.h"
#include "veltrow/exchange/codec.h"
#include "veltrow/exchange/exchange.h"

namespace veltrow {
namespace {

// GoogleTest builds a new fixture for each test, so each starts with an empty home; the count of
// one file below relies on that.
class RecoveryTest : public testing::HomeTest {};

// What a closing window could not store comes back whole through an import.
TEST_F(RecoveryTest, TheWorkspaceIsKeptInAFileThatImportReads) {
    AppData workspace = testing::sample_workspace();
    // Quotes, a line break and a non-ASCII letter must survive being written out and read back.
    workspace.tasks.front().title = "Ticked \"just\" before the close\n\u00e9";
    auto kept = keep_recovery(lookup(), workspace, 1765800000);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept.value().parent_path(), data_dir());
    // Searching backwards from position 0 can match only there, so this tests how the name begins.
    EXPECT_EQ(kept.value().filename().string().rfind("recovery-", 0), 0U);
    EXPECT_EQ(kept.value().extension(), ".json");
    auto read = read_workspace_file(kept.value());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value(), workspace);
    // Nothing is left beside it.
    std::size_t files = 0;
    // A leftover under another extension fails the check in the loop, and a second .json file
    // fails the count after it.
    for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
        EXPECT_EQ(entry.path().extension(), ".json") << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 1U);
}

TEST_F(RecoveryTest, TwoInOneSecondKeepBoth) {
    // The time is the same in each round, so the names must differ by something else; a reused
    // path would leave fewer than three in the set.
    std::set<std::filesystem::path> paths;
    for (int i = 0; i < 3; ++i) {
        AppData workspace = testing::sample_workspace();
        workspace.tasks.front().title = "version " + std::to_string(i);
        auto kept = keep_recovery(lookup(), workspace, 1765800000);
        ASSERT_TRUE(kept) << kept.error();
        paths.insert(kept.value());
        EXPECT_EQ(read_workspace_file(kept.value()).value().tasks.front().title,
                  "version " + std::to_string(i));
    }
    EXPECT_EQ(paths.size(), 3U);
}

TEST_F(RecoveryTest, WithoutADataDirectoryItSaysWhy) {
    // The lookup itself fails, and its message must reappear after the prefix.
    const DataDirectoryLookup nowhere = [] {
        return Result<std::filesystem::path>(Failure{"unknown path"});
    };
    auto kept = keep_recovery(nowhere, testing::sample_workspace(), 1765800000);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), "Could not keep the unsaved workspace: unknown path");
}

// The workspace comes from the arguments of the save that failed.
TEST(WorkspaceOfSave, ReadsTheSavesDataOrSaysWhyNot) {
    const AppData workspace = testing::sample_workspace();
    // The encoded workspace is already JSON, so it is joined in as an object, not quoted as a
    // string.
    auto read = workspace_of_save(R"({"data":)" + encode_app_data(workspace) + "}");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value(), workspace);
    EXPECT_FALSE(workspace_of_save("{}"));
    EXPECT_FALSE(workspace_of_save(R"({"data":null})"));
    EXPECT_FALSE(workspace_of_save("not json"));
}

}  // namespace
}  // namespace veltrow
