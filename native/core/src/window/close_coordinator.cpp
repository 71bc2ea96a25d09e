/*
 * Decides what happens while a window closes, as steps from open through closing to ended. Each
 * event returns the actions for the caller to carry out; nothing is hidden, asked or stopped here.
 * A request puts the question to the page, and then its answer, its death or the deadline ends the
 * loop, whichever comes first. The later ones find the step already ended and return no action.
 */
#include "veltrow/window/close_coordinator.h"

#include "veltrow/window/shell_rules.h"

namespace veltrow {

int close_exit_status(const CloseState& state) {
    const bool unconfirmed = state.page_asked && !state.page_confirmed;
    return unconfirmed || state.left.dropped_saves > 0 || state.left.running ? 1 : 0;
}

std::optional<std::string> close_report(const CloseState& state) {
    // Asking the exit status keeps the two in step: there is a line exactly when the status is 1.
    if (close_exit_status(state) == 0)
        return std::nullopt;
    const std::size_t dropped = state.left.dropped_saves;
    std::string line = "the window closed before everything was saved: " + std::to_string(dropped) +
                       (dropped == 1 ? " save was dropped" : " saves were dropped");
    if (state.left.running)
        line += ", one command was still running";
    if (state.page_asked && !state.page_confirmed)
        line += ", and the page did not say that it had sent its last changes";
    return line;
}

CloseAction CloseCoordinator::requested(Clock::time_point now, bool has_page) {
    switch (step_) {
        case Step::open:
            step_ = Step::closing;
            deadline_ = now + close_bound;
            if (!has_page) {
                // Without a page nobody can answer, so there is nothing to wait for and the loop
                // ends at once.
                step_ = Step::ended;
                return {.end_loop = true};
            }
            page_asked_ = true;
            return {.hide_window = true, .ask_page = true, .start_deadline = true};
        case Step::closing:
            // A second request while the first is still under way: the person wants out now.
            step_ = Step::ended;
            return {.end_now = true};
        case Step::ended:
            return {};
    }
    return {};
}

CloseAction CloseCoordinator::page_answered(PageAnswer answer) {
    if (step_ != Step::closing)
        return {};
    page_confirmed_ = answer == PageAnswer::stored;
    // Only the first unsaved answer brings the window back; a second one ends the loop, so a page
    // that can never save cannot hold the window open.
    if (answer == PageAnswer::unsaved && !came_back_) {
        // The person believes the change is kept; the window comes back with the page's warning.
        came_back_ = true;
        // The next request then starts a full round, with a new question and a new deadline.
        step_ = Step::open;
        page_asked_ = false;
        return {.stop_deadline = true, .show_window = true};
    }
    step_ = Step::ended;
    return {.end_loop = true};
}

CloseAction CloseCoordinator::page_died() {
    if (step_ != Step::closing)
        return {};
    step_ = Step::ended;
    return {.end_loop = true};
}

CloseAction CloseCoordinator::deadline_passed() {
    if (step_ != Step::closing)
        return {};
    step_ = Step::ended;
    return {.end_loop = true};
}

}  // namespace veltrow
