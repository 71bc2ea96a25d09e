/*
 * Runs jobs one at a time on a background thread and gathers tasks for a receiver to take in
 * batches. SerialWorker::post queues a job under the lock and signals run(), which executes it
 * with the lock released; stop() discards what still waits and joins the thread. Mailbox calls its
 * wake function only when a post finds the queue empty, so one wake may stand for several tasks.
 */
#include "veltrow/serial_worker.h"

#include <exception>
#include <utility>

namespace veltrow {

SerialWorker::SerialWorker(Report report)
    : report_(std::move(report)), thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
    stop();
}

bool SerialWorker::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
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

void SerialWorker::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // An exception that left the thread function would end the process, so a failing job
        // becomes a report and the loop goes on.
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
    const bool was_empty = tasks_.empty();
    tasks_.push_back(std::move(task));
    // Waking under the lock is what lets close() promise that no wake comes after it.
    if (was_empty)
        wake_();
    return true;
}

std::deque<Mailbox::Task> Mailbox::take_all() {
    std::lock_guard lock(mutex_);
    // Leaves an empty queue behind, so the next post wakes the receiver again.
    return std::exchange(tasks_, {});
}

void Mailbox::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

}  // namespace veltrow
