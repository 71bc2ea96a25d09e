#include "veltrow/window/notices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "test_support.h"

namespace veltrow {
namespace {

using testing::file_bytes;
using testing::TempDir;

// A failed backup is told at most once a local day, whichever run told it: this run's memory
// first, then the day kept in the cache folder.
struct WarningCase {
    const char* name;
    const char* told_by_this_run;               // this run's memory before the call
    std::optional<std::string> kept_in_folder;  // the folder's file before the call; none: no file
    bool folder_known;
    bool told;                              // the answer
    std::optional<std::string> kept_after;  // the folder's file after the call
};

class BackupWarningDay : public ::testing::TestWithParam<WarningCase> {};

TEST_P(BackupWarningDay, IsToldOnceADay) {
    const WarningCase& row = GetParam();
    const TempDir dir;
    const std::filesystem::path folder = dir.path() / "cache";
    const std::filesystem::path marker = folder / backup_warning_day_file;
    if (row.kept_in_folder) {
        std::filesystem::create_directories(folder);
        std::ofstream(marker, std::ios::binary) << *row.kept_in_folder;
    }
    std::string told_day = row.told_by_this_run;
    const auto cache = row.folder_known ? std::optional(folder) : std::nullopt;
    EXPECT_EQ(first_backup_warning_today(cache, "2026-12-18", told_day), row.told);
    // Whatever the answer, this run does not tell again today.
    EXPECT_EQ(told_day, "2026-12-18");
    EXPECT_FALSE(first_backup_warning_today(cache, "2026-12-18", told_day));
    if (row.kept_after) {
        EXPECT_EQ(file_bytes(marker), *row.kept_after);
    } else {
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Days, BackupWarningDay,
    ::testing::Values(WarningCase{"first_ever", "", std::nullopt, true, true, "2026-12-18\n"},
                      WarningCase{"told_yesterday_by_another_run", "", "2026-12-17\n", true, true,
                                  "2026-12-18\n"},
                      WarningCase{"told_today_by_another_run", "", "2026-12-18\n", true, false,
                                  "2026-12-18\n"},
                      WarningCase{"told_today_by_this_run", "2026-12-18", "2026-12-17\n", true,
                                  false, "2026-12-17\n"},
                      WarningCase{"told_yesterday_by_this_run", "2026-12-17", "2026-12-17\n", true,
                                  true, "2026-12-18\n"},
                      WarningCase{"no_cache_folder", "", std::nullopt, false, true, std::nullopt}),
    [](const ::testing::TestParamInfo<WarningCase>& info) { return std::string(info.param.name); });

// A folder that cannot keep the day: the person is told, and may be told once more by a later run.
TEST(BackupWarningDay, AFolderThatCannotKeepTheDayStillTells) {
    const TempDir dir;
    const std::filesystem::path blocked = dir.path() / "a-file";
    std::ofstream(blocked) << "not a folder";
    std::string told_day;
    EXPECT_TRUE(first_backup_warning_today(blocked / "cache", "2026-12-18", told_day));
    EXPECT_FALSE(first_backup_warning_today(blocked / "cache", "2026-12-18", told_day));
}

TEST(Notices, SayWhatHappenedAndWhereTheChangesAre) {
    EXPECT_EQ(backup_failure_notice("disk full"),
              (DesktopNotice{"backup-failed", "Today's backup was not written",
                             "Veltrow could not write today's backup: disk full"}));
    const std::string path =
        "/home/zoë/.local/share/com.marbeck.veltrow/recovery-20261218-101500.json";
    EXPECT_EQ(unsaved_changes_notice(path),
              (DesktopNotice{"changes-not-saved", "Your last changes were not saved",
                             "Veltrow kept them in " + path +
                                 ". Bring them back with: veltrow --import " + path}));
    EXPECT_EQ(unsaved_changes_report(path), "the changes that could not be saved are kept in " +
                                                path + "; bring them back with veltrow --import " +
                                                path);
    EXPECT_EQ(page_given_up_message("it crashed"),
              "Veltrow's page stopped working three times within a minute (it crashed), so it is "
              "not loaded again.\n\nEvery change that reached the store is kept. Close this "
              "window and start Veltrow again.");
}

}  // namespace
}  // namespace veltrow
