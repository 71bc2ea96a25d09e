/*
 * Runs posted jobs one after another on a thread of its own, and keeps a locked mailbox of tasks
 * that a receiver empties in one go. The worker's queue and its stopping, finishing and ended
 * flags change under one mutex, and `run` sleeps until one of them gives it a reason to act.
 * `finish` lets waiting jobs run until a deadline, while `stop` discards them; after either,
 * `post` returns false.
 */
#include "veltrow/channel/serial_worker.h"

#include <exception>
#include <utility>

namespace veltrow {

// `run` may start before this constructor returns, so the members it uses must be declared ahead
// of `thread_`.
SerialWorker::SerialWorker(Report report)
    : report_(std::move(report)), thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
    stop();
}

bool SerialWorker::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || finishing_)
            return false;
        queue_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

void SerialWorker::stop() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    ready_.notify_one();
    if (thread_.joinable())
        thread_.join();
    // The dropped jobs go here, on the stopping thread, after the worker has ended.
}

SerialWorker::Unfinished SerialWorker::finish(std::chrono::steady_clock::time_point deadline) {
    Unfinished unfinished;
    std::deque<Job> dropped;
    {
        std::unique_lock lock(mutex_);
        finishing_ = true;
        ready_.notify_one();
        if (!ended_signal_.wait_until(lock, deadline, [this] { return ended_; })) {
            stopping_ = true;
            dropped.swap(queue_);
            unfinished.dropped = dropped.size();
            ready_.notify_one();
            // A thread between two jobs ends at once; one inside a job ends when it returns.
            unfinished.running = !ended_signal_.wait_for(lock, std::chrono::milliseconds(50),
                                                         [this] { return ended_; });
        }
    }
    // When a job is still running the thread stays joinable, and a later `stop`, also from the
    // destructor, waits for it.
    if (!unfinished.running && thread_.joinable())
        thread_.join();
    return unfinished;
}

void SerialWorker::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || finishing_ || !queue_.empty(); });
            // Finishing alone ends the loop once the queue is empty; stopping ends it with jobs
            // still waiting.
            if (stopping_ || queue_.empty()) {
                ended_ = true;
                ended_signal_.notify_all();
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            job();
        } catch (const std::exception& error) {
            report_(std::string("a background job failed: ") + error.what());
        } catch (...) {
            report_("a background job failed: unknown error");
        }
    }
}

Mailbox::Mailbox(std::function<void()> wake) : wake_(std::move(wake)) {}

bool Mailbox::post(Task task) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    // Three posts before one `take_all` cause a single wake, from the first.
    const bool was_empty = tasks_.empty();
    tasks_.push_back(std::move(task));
    // Waking under the lock is what lets close() promise that no wake comes after it.
    if (was_empty)
        wake_();
    return true;
}

std::deque<Mailbox::Task> Mailbox::take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(tasks_, {});
}

// Tasks posted earlier stay and can still be taken.
void Mailbox::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

}  // namespace veltrow
