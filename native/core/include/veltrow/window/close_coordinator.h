// How a window closes, decided once for every shell backend. The backend tells the coordinator
// what happened (a close was asked for, the page answered, the page's process died, the deadline
// passed) and carries out what it answers; when the event loop has ended it asks for the exit
// status and the line to leave on standard error.
//
// A close request hides the window at once and asks the page to send every change it still holds
// and to say, once each is answered, whether all of it was stored, within close_bound. The close
// ends when the page says so, cannot answer, or dies, or when the deadline passes; then the window
// goes and the loop ends, and the worker runs what is queued until the same deadline. When the
// page answers that a change could not be stored, the first time the window comes back instead,
// with the page's warning, so that the person can act; a later close request then closes, and the
// workspace that could not be stored is kept in a recovery file. A second request during a close
// ends the process at once, as a second Ctrl+C does.
//
// The exit status follows one rule, whoever applies it (the loop's end, or the watchdog when the
// loop is held past the deadline): 0 when the page confirmed that everything it held was stored
// and the worker finished everything queued; 1 when anything may be lost (the page never
// confirmed, a save was dropped, or one was still running). The coordinator is not thread-safe: the
// backend calls it from its event loop, and a watchdog on another thread applies the same rule
// through close_exit_status() and close_report() with what it can read there.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace veltrow {

// What the backend does in answer to one event. Several may be asked for at once; the backend
// carries them out in the order they are declared here.
struct CloseAction {
    bool hide_window = false;     // take the window off the screen now
    bool ask_page = false;        // ask the page to send what it holds and to confirm
    bool start_deadline = false;  // start the deadline's timer and the watchdog (see deadline())
    bool stop_deadline = false;   // the close is off: stop the deadline's timer and the watchdog
    bool show_window = false;     // put the window back on the screen, as it was
    bool end_loop = false;        // the window goes and the event loop ends
    bool end_now = false;         // end the process now, with the status and report of state()
    friend bool operator==(const CloseAction&, const CloseAction&) = default;
};

// What the worker left undone when the loop had ended (see SerialWorker::Unfinished).
struct WorkLeft {
    std::size_t dropped_saves = 0;  // saves that had not started by the deadline
    bool running = false;           // a command was still running at the deadline
};

// Where a close stood when the process ends.
struct CloseState {
    bool page_asked = false;      // the page was asked to send what it holds
    bool page_confirmed = false;  // and it confirmed that everything was stored
    WorkLeft left;
};

// The exit status of a window that closed in `state`: 0 when nothing can have been lost, else 1.
int close_exit_status(const CloseState& state);
// The line for standard error (without "veltrow: ") of a close that may have lost something; none
// when nothing can have been lost.
std::optional<std::string> close_report(const CloseState& state);

// What the page answered when asked to close.
enum class PageAnswer {
    stored,    // every change it held is stored
    unsaved,   // a change could not be stored; the page shows why
    no_answer  // the page could not answer (its script failed, or it went away)
};

class CloseCoordinator {
  public:
    using Clock = std::chrono::steady_clock;

    // A close was asked for at `now`. `has_page` is false when there is no page to ask (the window
    // was never made, or the page was given up): the loop then ends at once.
    CloseAction requested(Clock::time_point now, bool has_page);
    // The page answered the close.
    CloseAction page_answered(PageAnswer answer);
    // The page's process died.
    CloseAction page_died();
    // The deadline's timer fired.
    CloseAction deadline_passed();

    bool closing() const { return step_ != Step::open; }
    // When the close ends at the latest; only while closing.
    Clock::time_point deadline() const { return deadline_; }
    // When a save that keeps finding the store locked during the close gives up: a little before
    // the deadline, so that the page can still say what was not stored.
    Clock::time_point saves_answer_by() const { return deadline_ - save_answer_margin; }
    // When the watchdog ends the process itself, should the event loop be held past the deadline.
    Clock::time_point watchdog_deadline() const { return deadline_ + watchdog_grace; }

    bool page_asked() const { return page_asked_; }
    bool page_confirmed() const { return page_confirmed_; }
    // Where the close stands, with `left` undone by the worker.
    CloseState state(const WorkLeft& left) const { return {page_asked_, page_confirmed_, left}; }

    // How long before the deadline a save stops trying (see saves_answer_by()).
    static constexpr std::chrono::milliseconds save_answer_margin{300};
    // How long past the deadline the watchdog waits for the event loop.
    static constexpr std::chrono::seconds watchdog_grace{2};

  private:
    enum class Step { open, closing, ended };

    Step step_ = Step::open;
    bool came_back_ = false;  // a close was called off once because a change was not stored
    Clock::time_point deadline_{};
    bool page_asked_ = false;
    bool page_confirmed_ = false;
};

}  // namespace veltrow
