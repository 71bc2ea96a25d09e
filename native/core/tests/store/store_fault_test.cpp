// Saves under real faults: every write or sync of a save failing in turn, a full disk, a data
// directory that cannot be written, and a database file replaced by garbage. Whatever happens,
// what was stored before stays readable and whole.
#include <gtest/gtest.h>
#include <sqlite3.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "test_support.h"
#include "veltrow/store/backup.h"
#include "veltrow/store/store.h"

namespace veltrow {
namespace {

// A VFS that passes everything to the system's own, except that it can fail the k-th write or
// sync to the files of one database (the file, its -wal and its -journal), once or from then on.
namespace fault_vfs {

struct Plan {
    std::string path_prefix;  // only files whose name starts with this count
    long countdown = -1;      // operations left before the fault; -1 when disarmed
    bool persistent = false;  // keep failing after the first fault
    int write_error = SQLITE_IOERR_WRITE;
    long operations = 0;  // counted writes and syncs since the plan was set
    long faults = 0;      // faults given so far
};

Plan plan;
sqlite3_vfs* real = nullptr;
sqlite3_vfs shim;

struct File {
    sqlite3_file base;
    sqlite3_file* real;
    bool counted;
};

sqlite3_file* inner(sqlite3_file* file) {
    return reinterpret_cast<File*>(file)->real;
}

// Gives the error to answer instead of doing the operation, or SQLITE_OK to go ahead.
int next_operation(sqlite3_file* file, int error) {
    if (!reinterpret_cast<File*>(file)->counted)
        return SQLITE_OK;
    ++plan.operations;
    if (plan.countdown < 0)
        return SQLITE_OK;
    if (plan.countdown > 0) {
        --plan.countdown;
        if (plan.countdown > 0)
            return SQLITE_OK;
    }
    ++plan.faults;
    if (!plan.persistent)
        plan.countdown = -1;
    return error;
}

int close(sqlite3_file* file) {
    const int code = inner(file)->pMethods ? inner(file)->pMethods->xClose(inner(file)) : 0;
    return code;
}
int read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    return inner(f)->pMethods->xRead(inner(f), buffer, amount, offset);
}
int write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    if (const int error = next_operation(f, plan.write_error); error != SQLITE_OK)
        return error;
    return inner(f)->pMethods->xWrite(inner(f), buffer, amount, offset);
}
int truncate(sqlite3_file* f, sqlite3_int64 size) {
    return inner(f)->pMethods->xTruncate(inner(f), size);
}
int sync(sqlite3_file* f, int flags) {
    if (const int error = next_operation(f, SQLITE_IOERR_FSYNC); error != SQLITE_OK)
        return error;
    return inner(f)->pMethods->xSync(inner(f), flags);
}
int file_size(sqlite3_file* f, sqlite3_int64* size) {
    return inner(f)->pMethods->xFileSize(inner(f), size);
}
int lock(sqlite3_file* f, int level) {
    return inner(f)->pMethods->xLock(inner(f), level);
}
int unlock(sqlite3_file* f, int level) {
    return inner(f)->pMethods->xUnlock(inner(f), level);
}
int check_reserved_lock(sqlite3_file* f, int* out) {
    return inner(f)->pMethods->xCheckReservedLock(inner(f), out);
}
int file_control(sqlite3_file* f, int op, void* arg) {
    return inner(f)->pMethods->xFileControl(inner(f), op, arg);
}
int sector_size(sqlite3_file* f) {
    return inner(f)->pMethods->xSectorSize(inner(f));
}
int device_characteristics(sqlite3_file* f) {
    return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
}
int shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return inner(f)->pMethods->xShmMap(inner(f), region, size, extend, out);
}
int shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags);
}
void shm_barrier(sqlite3_file* f) {
    inner(f)->pMethods->xShmBarrier(inner(f));
}
int shm_unmap(sqlite3_file* f, int delete_flag) {
    return inner(f)->pMethods->xShmUnmap(inner(f), delete_flag);
}
// Memory-mapped reads stay off (version 2): a write through a mapping would bypass the count.
const sqlite3_io_methods methods = {
    2,
    close,
    read,
    write,
    truncate,
    sync,
    file_size,
    lock,
    unlock,
    check_reserved_lock,
    file_control,
    sector_size,
    device_characteristics,
    shm_map,
    shm_lock,
    shm_barrier,
    shm_unmap,
    nullptr,
    nullptr,
};

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    File* wrapper = reinterpret_cast<File*>(file);
    wrapper->real = reinterpret_cast<sqlite3_file*>(wrapper + 1);
    wrapper->counted = name != nullptr && !plan.path_prefix.empty() &&
                       std::string_view(name).starts_with(plan.path_prefix);
    const int code = real->xOpen(real, name, wrapper->real, flags, out_flags);
    file->pMethods = wrapper->real->pMethods ? &methods : nullptr;
    return code;
}

void install() {
    real = sqlite3_vfs_find(nullptr);
    shim = *real;
    shim.zName = "veltrow-fault";
    shim.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
    shim.xOpen = open;
    shim.pAppData = nullptr;
    sqlite3_vfs_register(&shim, 1);
}

void uninstall() {
    sqlite3_vfs_unregister(&shim);
    sqlite3_vfs_register(real, 1);
}

}  // namespace fault_vfs

AppData workspace_of(int tasks, const std::string& generation) {
    AppData workspace;
    workspace.projects = {testing::project("p-" + generation, "Project " + generation)};
    for (int i = 0; i < tasks; ++i) {
        Task task = testing::task("t-" + generation + "-" + std::to_string(i), "p-" + generation,
                                  "Task " + std::to_string(i) + " of generation " + generation);
        task.note = std::string(static_cast<std::size_t>(40 + i % 200), 'n');
        workspace.tasks.push_back(std::move(task));
    }
    return workspace;
}

class StoreFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fault_vfs::install();
        fault_vfs::plan = {};
        fault_vfs::plan.path_prefix = path_as_utf8(database());
    }
    void TearDown() override {
        fault_vfs::plan = {};
        fault_vfs::uninstall();
    }

    DataDirectoryLookup lookup() const { return testing::lookup_in(dir_.path()); }
    std::filesystem::path data_dir() const { return dir_.path() / application_id; }
    std::filesystem::path database() const { return data_dir() / database_file_name; }

    // Reads the store through a connection of its own, as the next start of the app would.
    Result<AppData> read_back() {
        StoreSession reader;
        return load_stored_workspace(lookup(), std::nullopt, reader);
    }

    testing::TempDir dir_;
};

// For every k, the k-th write or sync to the database's files fails. A save that fails must
// leave exactly the workspace before it; a save may only report success when the new workspace
// is stored whole, which happens when the fault falls after the commit (in the checkpoint that
// closing the connection runs). Either way the file stays whole.
TEST_F(StoreFaultTest, EveryFailedWriteOrSyncLeavesOneWholeWorkspace) {
    struct Mode {
        const char* label;
        bool persistent;
        int write_error;
    };
    const Mode modes[] = {
        {"I/O error from then on", true, SQLITE_IOERR_WRITE},
        {"one I/O error", false, SQLITE_IOERR_WRITE},
        {"full disk", true, SQLITE_FULL},
    };
    const AppData before = workspace_of(300, "before");
    const AppData after = workspace_of(320, "after");
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.label);
        long failed_saves = 0;
        for (long k = 1;; ++k) {
            // Back to the previous generation, with no fault armed.
            fault_vfs::plan.countdown = -1;
            StoreSession session;
            session.report = [](const std::string&) {};
            ASSERT_TRUE(save_stored_workspace(lookup(), before, session));
            ASSERT_EQ(read_back().value(), before);

            fault_vfs::plan.countdown = k;
            fault_vfs::plan.persistent = mode.persistent;
            fault_vfs::plan.write_error = mode.write_error;
            fault_vfs::plan.faults = 0;
            auto saved = save_stored_workspace(lookup(), after, session);
            const bool faulted = fault_vfs::plan.faults > 0;
            fault_vfs::plan.countdown = -1;
            auto stored = read_back();
            ASSERT_TRUE(stored) << "k = " << k << ": " << stored.error();
            EXPECT_EQ(testing::query_text(database(), "PRAGMA integrity_check"), "ok");
            if (!faulted) {
                // k is past the last write of a save: every earlier k has been tried.
                ASSERT_TRUE(saved) << saved.error();
                EXPECT_EQ(stored.value(), after);
                break;
            }
            if (saved) {
                EXPECT_EQ(stored.value(), after) << "k = " << k << ": success without the data";
            } else {
                ++failed_saves;
                EXPECT_TRUE(saved.error().starts_with("Could not ")) << saved.error();
                EXPECT_EQ(stored.value(), before) << "k = " << k << ": " << saved.error();
            }
        }
        EXPECT_GT(failed_saves, 10) << "the save made too few writes to test anything";
    }
}

// An import whose write or commit fails at any point leaves the backups folder as it was: the
// backup it took goes with it, and no older backup is removed.
TEST_F(StoreFaultTest, AnImportThatFailsAtAnyWriteOrSyncLeavesTheBackupsAsTheyWere) {
    const AppData before = workspace_of(300, "before");
    const AppData imported = workspace_of(320, "imported");
    const std::filesystem::path backups = data_dir() / backups_directory_name;
    std::filesystem::create_directories(backups);
    for (std::time_t d = 1; d <= static_cast<std::time_t>(kept_import_backups); ++d) {
        std::ofstream(backups / backup_file_name(BackupKind::import, d * 86400)) << "import " << d;
    }
    long failed_imports = 0;
    for (long k = 1;; ++k) {
        fault_vfs::plan.countdown = -1;
        StoreSession session;
        ASSERT_TRUE(save_stored_workspace(lookup(), before, session));
        const auto history = testing::folder_contents(backups);

        fault_vfs::plan.countdown = k;
        fault_vfs::plan.persistent = true;
        fault_vfs::plan.write_error = SQLITE_IOERR_WRITE;
        fault_vfs::plan.faults = 0;
        auto outcome = import_into_store(lookup(), imported, session);
        const bool faulted = fault_vfs::plan.faults > 0;
        fault_vfs::plan.countdown = -1;
        auto stored = read_back();
        ASSERT_TRUE(stored) << "k = " << k << ": " << stored.error();
        if (!faulted) {
            ASSERT_TRUE(outcome) << outcome.error();
            break;
        }
        if (outcome) {
            EXPECT_EQ(stored.value(), imported) << "k = " << k;
        } else {
            ++failed_imports;
            EXPECT_EQ(stored.value(), before) << "k = " << k << ": " << outcome.error();
            EXPECT_EQ(testing::folder_contents(backups), history)
                << "k = " << k << ": " << outcome.error();
        }
    }
    EXPECT_GT(failed_imports, 10) << "the import made too few writes to test anything";
}

#ifndef _WIN32
// Directory permission bits and a process that gives up its rights are POSIX matters; Windows
// guards folders with access control lists instead.

// Runs `body` in a child process that may not write to files it does not own (for root: as the
// unprivileged user "nobody"), and gives back the text it returned.
std::string as_unprivileged(const std::function<std::string()>& body) {
    int channel[2];
    if (pipe(channel) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        ::close(channel[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(2);
        }
        const std::string answer = body();
        const ssize_t written = ::write(channel[1], answer.data(), answer.size());
        _exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t n = 0; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child failed";
    return answer;
}

TEST_F(StoreFaultTest, AReadOnlyDataDirectoryFailsTheSaveAndKeepsTheWorkspace) {
    const AppData before = workspace_of(20, "before");
    StoreSession session;
    ASSERT_TRUE(save_stored_workspace(lookup(), before, session));
    namespace fs = std::filesystem;
    const fs::perms read_only =
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(dir_.path(), read_only | exec);
    fs::permissions(data_dir(), read_only | exec);
    for (const auto& entry : fs::directory_iterator(data_dir())) {
        fs::permissions(entry.path(), read_only);
    }
    const std::string answer = as_unprivileged([&] {
        StoreSession window;
        auto saved = save_stored_workspace(lookup(), workspace_of(25, "after"), window);
        return saved ? std::string("saved") : saved.error();
    });
    EXPECT_TRUE(answer.starts_with("Could not ")) << answer;
    fs::permissions(data_dir(), fs::perms::owner_all, fs::perm_options::add);
    fs::permissions(dir_.path(), fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(read_back().value(), before);
}
#endif

TEST_F(StoreFaultTest, ADatabaseReplacedByGarbageIsNeitherOverwrittenNorTheBackupLost) {
    StoreSession window;
    window.report = [](const std::string&) {};
    const AppData first = workspace_of(10, "first");
    ASSERT_TRUE(load_stored_workspace(lookup(), first, window));
    ASSERT_TRUE(save_stored_workspace(lookup(), workspace_of(12, "second"), window));

    // Another process puts garbage where the database was.
    std::string garbage(std::size_t{64} * 1024, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
    }
    const std::filesystem::path replacement = dir_.path() / "garbage";
    std::ofstream(replacement, std::ios::binary) << garbage;
    std::filesystem::rename(replacement, database());

    auto saved = save_stored_workspace(lookup(), workspace_of(14, "third"), window);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Could not prepare the Veltrow database: file is not a database");
    auto loaded = read_back();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Could not prepare the Veltrow database: file is not a database");
    std::ifstream in(database(), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), garbage);

    // The day's backup still holds the workspace from before the first change.
    const auto backups = data_dir() / backups_directory_name;
    ASSERT_TRUE(std::filesystem::exists(backups));
    const auto backup = std::filesystem::directory_iterator(backups)->path();
    auto restored = read_database_file(backup);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored.value(), first);
}

}  // namespace
}  // namespace veltrow
