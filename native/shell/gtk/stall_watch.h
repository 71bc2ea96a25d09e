// With VELTROW_REPORT_STALLS set, the benchmarks learn how long the window's main loop was held:
// see StallWatch.
#pragma once

#include <glib-unix.h>
#include <glib.h>
#include <time.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace veltrow::detail {

// The CPU time the calling thread has used, in microseconds.
inline gint64 thread_cpu_us() noexcept {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return gint64{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// With VELTROW_REPORT_STALLS set, a timer that should fire every few milliseconds measures how
// long the main loop was kept from it; the longest delay goes to standard error on SIGUSR2 (and
// the measure starts again) and when the loop ends. The benchmarks read it. SIGUSR1 is not free:
// JavaScriptCore suspends its threads with it.
//
// A delay is the loop's own work plus the time the system gave the thread to nobody or to other
// processes. So beside the longest delay, the report gives the most CPU time the main thread
// used between two ticks: on a busy machine, that is the part the program itself is to blame for.
struct StallWatch {
    static constexpr guint interval_ms = 5;
    guint tick_source = 0;
    guint signal_source = 0;
    gint64 last_tick_us = 0;
    gint64 last_cpu_us = 0;
    gint64 longest_us = 0;
    gint64 busiest_us = 0;
    gint64 since_us = 0;

    StallWatch() = default;
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    void start() {
        last_tick_us = since_us = g_get_monotonic_time();
        last_cpu_us = thread_cpu_us();
        tick_source = g_timeout_add(interval_ms, on_tick, this);
        signal_source = g_unix_signal_add(SIGUSR2, on_report, this);
    }

    // Sources hold a pointer to the watch; they go before it does.
    ~StallWatch() {
        for (guint source : {tick_source, signal_source}) {
            if (source != 0)
                g_source_remove(source);
        }
    }

    void report() {
        const gint64 now = g_get_monotonic_time();
        std::fprintf(stderr,
                     "veltrow: longest main-loop stall %.1f ms, most main-thread CPU between "
                     "ticks %.1f ms, over %.0f ms\n",
                     static_cast<double>(longest_us) / 1000.0,
                     static_cast<double>(busiest_us) / 1000.0,
                     static_cast<double>(now - since_us) / 1000.0);
        std::fflush(stderr);
        longest_us = busiest_us = 0;
        since_us = now;
    }

    static gboolean on_tick(gpointer data) noexcept {
        auto& watch = *static_cast<StallWatch*>(data);
        const gint64 now = g_get_monotonic_time();
        const gint64 cpu = thread_cpu_us();
        // Whatever the timer was late by is time the loop spent elsewhere.
        const gint64 late = now - watch.last_tick_us - gint64{interval_ms} * 1000;
        watch.longest_us = std::max(watch.longest_us, late);
        watch.busiest_us = std::max(watch.busiest_us, cpu - watch.last_cpu_us);
        watch.last_tick_us = now;
        watch.last_cpu_us = cpu;
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_report(gpointer data) noexcept {
        static_cast<StallWatch*>(data)->report();
        return G_SOURCE_CONTINUE;
    }
};

}  // namespace veltrow::detail
