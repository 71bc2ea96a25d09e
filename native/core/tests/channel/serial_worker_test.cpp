/*
 * Checks the two halves of handing work between threads: SerialWorker runs posted jobs on a thread
 * of its own, and Mailbox holds tasks until its owner takes and runs them. Promises and futures
 * hold jobs at known points, so that stop, finish and post meet a worker whose state is certain.
 * Several tests also record the thread on which a job's captures die, because a dropped or refused
 * job must be destroyed on the thread that dropped or posted it. Plain vectors filled by jobs are
 * read after the worker has ended or finished its queue.
 */
#include "veltrow/channel/serial_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace veltrow {
namespace {

using namespace std::chrono_literals;

// Lines a worker reported, collected for the test to read.
struct Reports {
    // Guards lines, since a report may arrive from the worker's thread while the test reads.
    std::mutex mutex;
    std::vector<std::string> lines;

    // The returned function keeps a pointer to this object, so a Reports must be declared before
    // the worker that uses it and outlive it.
    SerialWorker::Report sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    // Returns a copy made under the lock, so the caller can compare it while reports may still
    // come in.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// Records on which thread it was destroyed; a job that captures one is destroyed with it.
struct DestroyedOn {
    // Not owned; the target must outlive each job that captures this object.
    std::thread::id* where;
    explicit DestroyedOn(std::thread::id* out) : where(out) {}
    // A copy would write the thread of its own destruction as well and blur the answer.
    DestroyedOn(const DestroyedOn&) = delete;
    DestroyedOn& operator=(const DestroyedOn&) = delete;
    ~DestroyedOn() { *where = std::this_thread::get_id(); }
};

// The shared pointer keeps a capturing job copyable; the destructor runs when the last copy of the
// job is gone.
std::shared_ptr<DestroyedOn> destroyed_on(std::thread::id* out) {
    return std::make_shared<DestroyedOn>(out);
}

TEST(SerialWorker, runs_jobs_in_posting_order_one_at_a_time_off_the_posting_thread) {
    Reports reports;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> most_at_once{0};
    std::atomic<bool> on_poster{false};
    const auto poster = std::this_thread::get_id();
    // Fulfilled by the job with i == 199, the last one posted.
    std::promise<void> last;
    {
        // The worker lives in an inner block, so its thread has ended before order is compared
        // below.
        SerialWorker worker(reports.sink());
        constexpr int jobs = 200;
        for (int i = 0; i < jobs; ++i) {
            ASSERT_TRUE(worker.post([&, i] {
                const int now = ++running;
                most_at_once = std::max(most_at_once.load(), now);
                if (std::this_thread::get_id() == poster)
                    on_poster = true;
                // A little work, so that an overlapping second thread would show.
                std::this_thread::sleep_for(std::chrono::microseconds(i % 7 == 0 ? 200 : 0));
                // No lock guards this vector; it relies on the very promise under test, that jobs
                // do not overlap.
                order.push_back(i);
                --running;
                if (i == jobs - 1)
                    last.set_value();
            }));
        }
        // A bounded wait turns a worker that stalls into a failure instead of a hung run.
        ASSERT_EQ(last.get_future().wait_for(10s), std::future_status::ready);
    }
    std::vector<int> expected(200);
    for (int i = 0; i < 200; ++i)
        expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(most_at_once.load(), 1);
    EXPECT_FALSE(on_poster.load());
    EXPECT_TRUE(reports.taken().empty());
}

TEST(SerialWorker, stop_drops_queued_jobs_and_waits_for_the_running_one) {
    Reports reports;
    SerialWorker worker(reports.sink());
    std::promise<void> started;
    std::promise<void> release;
    std::atomic<bool> running_finished{false};
    std::atomic<int> queued_ran{0};
    std::thread::id queued_destroyed_on;
    // The first job blocks on the gate, which keeps the worker busy and the next jobs in the queue
    // until release is set.
    ASSERT_TRUE(worker.post([&, gate = release.get_future().share()] {
        started.set_value();
        gate.wait();
        running_finished = true;
    }));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(worker.post([&, guard = destroyed_on(&queued_destroyed_on)] { ++queued_ran; }));
    }
    // Without this wait the stop could come before the first job started and drop it with the
    // others.
    started.get_future().wait();

    std::atomic<bool> stopped{false};
    std::thread::id stopper_id;
    std::thread stopper([&] {
        stopper_id = std::this_thread::get_id();
        worker.stop();
        stopped = true;
    });
    // Gives the stopper thread time to enter stop(), so that the two checks that follow meet a
    // worker that is already stopping.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(stopped.load()) << "stop returned while a job was still running";
    // Once stopping, nothing new is taken.
    std::thread::id refused_destroyed_on;
    EXPECT_FALSE(worker.post([&, guard = destroyed_on(&refused_destroyed_on)] { ++queued_ran; }));
    // The refused job is destroyed before post returns, on the posting thread.
    EXPECT_EQ(refused_destroyed_on, std::this_thread::get_id());

    release.set_value();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_TRUE(running_finished.load());
    EXPECT_EQ(queued_ran.load(), 0);
    // Read after the join, which makes the write visible here. The dropped jobs die on the thread
    // that called stop(), not on the worker's.
    EXPECT_EQ(queued_destroyed_on, stopper_id);
    worker.stop();  // a second stop is harmless
}

// There is no check on the thread itself: if the destructor failed to end it, the test would not
// get past the block.
TEST(SerialWorker, destroying_an_idle_worker_ends_its_thread) {
    Reports reports;
    std::atomic<bool> ran{false};
    {
        SerialWorker worker(reports.sink());
        std::promise<void> done;
        ASSERT_TRUE(worker.post([&] {
            ran = true;
            done.set_value();
        }));
        // Waits for the job because destroying the worker earlier could drop it from the queue.
        done.get_future().wait();
    }
    EXPECT_TRUE(ran.load());
}

TEST(SerialWorker, a_job_that_throws_is_reported_and_the_next_job_runs) {
    struct Case {
        const char* label;
        std::function<void()> job;
        std::string report;
    };
    const std::vector<Case> cases = {
        {"standard exception", [] { throw std::runtime_error("disk on fire"); },
         "a background job failed: disk on fire"},
        {"anything else", [] { throw 42; }, "a background job failed: unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Reports reports;
        SerialWorker worker(reports.sink());
        std::promise<void> next_ran;
        ASSERT_TRUE(worker.post(c.job));
        // The second job shows that the thread survived the exception. Since jobs run one after
        // another, the report is complete once this one runs.
        ASSERT_TRUE(worker.post([&] { next_ran.set_value(); }));
        ASSERT_EQ(next_ran.get_future().wait_for(10s), std::future_status::ready);
        EXPECT_EQ(reports.taken(), std::vector<std::string>{c.report});
    }
}

TEST(SerialWorker, finish_runs_every_queued_job_before_the_deadline_and_refuses_new_ones) {
    Reports reports;
    std::vector<int> order;
    SerialWorker worker(reports.sink());
    for (int i = 0; i < 20; ++i) {
        // The short sleep keeps jobs in the queue when finish is called. Twenty of them need some
        // 20 ms, far below the 10 s deadline.
        ASSERT_TRUE(worker.post([&order, i] {
            std::this_thread::sleep_for(1ms);
            order.push_back(i);
        }));
    }
    const auto unfinished = worker.finish(std::chrono::steady_clock::now() + 10s);
    EXPECT_EQ(unfinished.dropped, 0U);
    EXPECT_FALSE(unfinished.running);
    // Reading order without a lock is sound here because finish has reported nothing left and
    // nothing running.
    EXPECT_EQ(order.size(), 20U);
    EXPECT_FALSE(worker.post([] {}));
}

TEST(SerialWorker, finish_drops_what_has_not_started_by_the_deadline_and_leaves_the_running_job) {
    Reports reports;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    std::atomic<int> ran_after{0};
    SerialWorker worker(reports.sink());
    ASSERT_TRUE(worker.post([&started, released] {
        started.set_value();
        released.wait();
    }));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(worker.post([&ran_after] { ++ran_after; }));
    // Makes sure the blocking job has left the queue; otherwise it could be counted as a fourth
    // dropped job.
    started.get_future().wait();
    // The running job waits for release, which is set later, so the 100 ms must run out.
    const auto unfinished = worker.finish(std::chrono::steady_clock::now() + 100ms);
    EXPECT_EQ(unfinished.dropped, 3U);
    EXPECT_TRUE(unfinished.running);
    // The running job is not cut off: it ends when it returns, and stop() waits for it.
    release.set_value();
    worker.stop();
    EXPECT_EQ(ran_after.load(), 0);
}

TEST(Mailbox, wakes_once_per_batch_and_gives_tasks_oldest_first) {
    // A plain int is enough, as posting and waking both happen on the test's thread.
    int wakes = 0;
    Mailbox mailbox([&] { ++wakes; });
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(mailbox.post([&seen, i] { seen.push_back(i); }));
    // The first post finds the mailbox empty and wakes; the next two join the same batch and stay
    // silent.
    EXPECT_EQ(wakes, 1);
    for (auto& task : mailbox.take_all())
        task();
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(mailbox.take_all().empty());

    ASSERT_TRUE(mailbox.post([&seen] { seen.push_back(3); }));
    EXPECT_EQ(wakes, 2) << "a post into an emptied mailbox must wake the owner again";
}

TEST(Mailbox, refuses_posts_and_never_wakes_after_close) {
    int wakes = 0;
    Mailbox mailbox([&] { ++wakes; });
    ASSERT_TRUE(mailbox.post([] {}));
    mailbox.close();
    std::thread::id where;
    // Posting from a second thread shows that a refused task dies on the poster's thread, not on
    // the owner's.
    std::thread poster([&] {
        EXPECT_FALSE(mailbox.post([guard = destroyed_on(&where)] {}));
        EXPECT_EQ(where, std::this_thread::get_id());
    });
    poster.join();
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(mailbox.take_all().size(), 1U) << "what came before the close is still there";
}

// Several threads post while the owner drains whenever it is woken: every task arrives exactly
// once, each thread's in its own order, and no wake is lost.
TEST(Mailbox, loses_no_task_or_wake_between_threads) {
    constexpr int threads = 4;
    constexpr int per_thread = 2000;
    std::mutex wake_mutex;
    std::condition_variable woken;
    // Guarded by wake_mutex. Wakes are counted, not flagged, so two that come close together are
    // both kept.
    int pending_wakes = 0;
    Mailbox mailbox([&] {
        std::lock_guard lock(wake_mutex);
        ++pending_wakes;
        woken.notify_one();
    });
    // The posters only name these lists inside their tasks. The tasks run on the draining thread,
    // so no lock is needed.
    std::vector<std::vector<int>> received(threads);
    std::vector<std::thread> posters;
    posters.reserve(threads);
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                ASSERT_TRUE(mailbox.post(
                    [&received, t, i] { received[static_cast<std::size_t>(t)].push_back(i); }));
        });
    }
    int total = 0;
    // The loop counts tasks, not wakes, so a wake that finds an empty mailbox does no harm.
    while (total < threads * per_thread) {
        {
            std::unique_lock lock(wake_mutex);
            // The predicate also covers a wake that came before the wait began.
            ASSERT_TRUE(woken.wait_for(lock, 10s, [&] { return pending_wakes > 0; }))
                << "tasks were left without a wake: " << total << " received";
            --pending_wakes;
        }
        for (auto& task : mailbox.take_all()) {
            task();
            ++total;
        }
    }
    for (auto& poster : posters)
        poster.join();
    // A full list that equals 0 to 1999 rules out loss, doubling and reordering within one poster.
    for (const auto& list : received) {
        ASSERT_EQ(list.size(), static_cast<std::size_t>(per_thread));
        for (int i = 0; i < per_thread; ++i)
            ASSERT_EQ(list[static_cast<std::size_t>(i)], i);
    }
}

}  // namespace
}  // namespace veltrow
