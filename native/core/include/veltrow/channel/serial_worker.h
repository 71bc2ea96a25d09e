// Running work off the calling thread one job at a time, and handing results back to it.
//
// The shell keeps slow work (the workspace commands: decoding, the store, encoding) off the
// window's event loop with these two pieces: a SerialWorker runs the commands in the order they
// were posted, never two at once, and a Mailbox carries each answer back to the event loop, which
// it wakes through a hook of the owner's choosing. Neither knows anything about GTK.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace veltrow {

// One thread that runs posted jobs in order, one at a time.
//
// Threading: post() and stop() may be called from any thread but the worker's own. A job is
// destroyed on the worker after it has run; a job that never runs is destroyed on the thread that
// posted it (refused) or that stopped the worker (dropped).
class SerialWorker {
  public:
    using Job = std::function<void()>;
    using Report = std::function<void(const std::string& line)>;

    // Starts the thread. A job that throws is reported through `report`, and the next job runs.
    explicit SerialWorker(Report report);
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;
    // Stops as stop() does.
    ~SerialWorker();

    // Queues `job` behind every job posted before it. Gives false, and runs nothing, once the
    // worker is stopping.
    bool post(Job job);

    // Drops the jobs that have not started, lets the running one (if any) finish, and ends the
    // thread. Returns when the thread has ended; calling it again does nothing.
    void stop();

    // What finish() left undone.
    struct Unfinished {
        std::size_t dropped = 0;  // jobs that had not started by the deadline
        bool running = false;     // a job was still running at the deadline; the thread lives on
    };

    // Refuses new jobs and lets every queued one run, oldest first, until `deadline`; the jobs
    // that have not started by then are dropped. Returns once the thread has ended, or at the
    // deadline when a job is still running: that job is not cut off, and the caller decides
    // whether to wait for it (stop()) or to end the process without it. A later call, or one
    // after stop(), finds nothing left and returns at once.
    Unfinished finish(std::chrono::steady_clock::time_point deadline);

  private:
    void run();

    Report report_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable ended_signal_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    bool finishing_ = false;  // run what is queued, then end
    bool ended_ = false;
    std::thread thread_;  // last, so that it starts after everything it uses exists
};

// Tasks handed to one owning thread from others, in the order they were posted.
//
// Threading: post() may be called from any thread; take_all() and close() belong to the owner.
class Mailbox {
  public:
    using Task = std::function<void()>;

    // `wake` is called, from the posting thread, whenever a post finds the mailbox empty; the
    // owner answers it by calling take_all() on its own thread soon. It must not block, and it is
    // never called after close() has returned.
    explicit Mailbox(std::function<void()> wake);
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // Gives false once the mailbox is closed; `task` is then destroyed on the posting thread.
    bool post(Task task);

    // Everything posted so far, oldest first.
    std::deque<Task> take_all();

    // Refuses every later post. Tasks not yet taken stay until the mailbox is destroyed.
    void close();

  private:
    std::function<void()> wake_;
    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool closed_ = false;
};

}  // namespace veltrow
