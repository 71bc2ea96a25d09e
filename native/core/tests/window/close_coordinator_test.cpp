#include "veltrow/window/close_coordinator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veltrow/cli/command_line.h"
#include "veltrow/window/shell_rules.h"

namespace veltrow {
namespace {

using Clock = CloseCoordinator::Clock;

enum class Event {
    request,
    request_without_page,
    confirmed,
    unsaved,
    answer_failed,
    died,
    deadline
};

const char* name_of(Event event) {
    switch (event) {
        case Event::request:
            return "request";
        case Event::request_without_page:
            return "request without a page";
        case Event::confirmed:
            return "page confirmed";
        case Event::unsaved:
            return "page has unsaved changes";
        case Event::answer_failed:
            return "page's answer failed";
        case Event::died:
            return "page died";
        case Event::deadline:
            return "deadline";
    }
    return "?";
}

CloseAction send(CloseCoordinator& close, Event event) {
    switch (event) {
        case Event::request:
            return close.requested(Clock::time_point{}, true);
        case Event::request_without_page:
            return close.requested(Clock::time_point{}, false);
        case Event::confirmed:
            return close.page_answered(PageAnswer::stored);
        case Event::unsaved:
            return close.page_answered(PageAnswer::unsaved);
        case Event::answer_failed:
            return close.page_answered(PageAnswer::no_answer);
        case Event::died:
            return close.page_died();
        case Event::deadline:
            return close.deadline_passed();
    }
    return {};
}

constexpr CloseAction nothing{};
constexpr CloseAction begin{.hide_window = true, .ask_page = true, .start_deadline = true};
constexpr CloseAction end_loop{.end_loop = true};
constexpr CloseAction end_now{.end_now = true};
constexpr CloseAction come_back{.stop_deadline = true, .show_window = true};

// Every order of the events that matter: what each one asks the backend to do, and the exit
// status the close ends with when the worker finished everything queued.
TEST(CloseCoordinator, EveryOrderOfEventsEndsOnceWithOneStatus) {
    struct Case {
        std::vector<Event> events;
        std::vector<CloseAction> actions;
        int status;
    };
    const std::vector<Case> cases = {
        {{Event::request, Event::confirmed}, {begin, end_loop}, 0},
        {{Event::request, Event::answer_failed}, {begin, end_loop}, 1},
        {{Event::request, Event::deadline}, {begin, end_loop}, 1},
        {{Event::request, Event::died}, {begin, end_loop}, 1},
        // A second request during the close ends at once; the page had not confirmed.
        {{Event::request, Event::request}, {begin, end_now}, 1},
        {{Event::request, Event::request, Event::confirmed}, {begin, end_now, nothing}, 1},
        // What comes after the end changes nothing.
        {{Event::request, Event::confirmed, Event::deadline}, {begin, end_loop, nothing}, 0},
        {{Event::request, Event::confirmed, Event::request}, {begin, end_loop, nothing}, 0},
        {{Event::request, Event::confirmed, Event::died}, {begin, end_loop, nothing}, 0},
        {{Event::request, Event::deadline, Event::confirmed}, {begin, end_loop, nothing}, 1},
        {{Event::request, Event::died, Event::confirmed}, {begin, end_loop, nothing}, 1},
        {{Event::request, Event::died, Event::deadline}, {begin, end_loop, nothing}, 1},
        // Before any request, the page's answers and deaths are none of the close's business.
        {{Event::confirmed, Event::died, Event::deadline, Event::request, Event::confirmed},
         {nothing, nothing, nothing, begin, end_loop},
         0},
        // Without a page there is nothing to ask or wait for.
        {{Event::request_without_page}, {end_loop}, 0},
        {{Event::request_without_page, Event::request}, {end_loop, nothing}, 0},
        // A change that could not be stored brings the window back, once; the next close ends.
        {{Event::request, Event::unsaved}, {begin, come_back}, 0},
        {{Event::request, Event::unsaved, Event::request, Event::unsaved},
         {begin, come_back, begin, end_loop},
         1},
        {{Event::request, Event::unsaved, Event::request, Event::confirmed},
         {begin, come_back, begin, end_loop},
         0},
        {{Event::request, Event::unsaved, Event::request, Event::deadline},
         {begin, come_back, begin, end_loop},
         1},
        {{Event::request, Event::unsaved, Event::request, Event::request},
         {begin, come_back, begin, end_now},
         1},
        // Back on the screen, the window is open: a late timer or a death of its page is no close.
        {{Event::request, Event::unsaved, Event::deadline, Event::died},
         {begin, come_back, nothing, nothing},
         0},
        {{Event::request, Event::unsaved, Event::request, Event::died},
         {begin, come_back, begin, end_loop},
         1},
        // No close at all: the loop ended some other way.
        {{}, {}, 0},
    };
    for (const Case& c : cases) {
        std::string label;
        for (Event event : c.events)
            label += std::string(label.empty() ? "" : ", ") + name_of(event);
        CloseCoordinator close;
        ASSERT_EQ(c.events.size(), c.actions.size()) << label;
        for (std::size_t i = 0; i < c.events.size(); ++i)
            EXPECT_EQ(send(close, c.events[i]), c.actions[i]) << label << " (event " << i << ")";
        EXPECT_EQ(close_exit_status(close.state({})), c.status) << label;
        EXPECT_EQ(close_report(close.state({})).has_value(), c.status != 0) << label;
    }
}

TEST(CloseCoordinator, WorkLeftUndoneMeansSomethingMayBeLost) {
    struct Case {
        const char* label;
        CloseState state;
        int status;
        std::string report;
    };
    const std::string unconfirmed = ", and the page did not say that it had sent its last changes";
    const std::vector<Case> cases = {
        {"all stored", {true, true, {0, false}}, 0, ""},
        {"never asked, nothing left", {false, false, {0, false}}, 0, ""},
        {"one save dropped",
         {true, true, {1, false}},
         1,
         "the window closed before everything was saved: 1 save was dropped"},
        {"two saves dropped",
         {true, true, {2, false}},
         1,
         "the window closed before everything was saved: 2 saves were dropped"},
        {"a save still running",
         {true, true, {0, true}},
         1,
         "the window closed before everything was saved: 0 saves were dropped, one command was "
         "still running"},
        {"the page never confirmed",
         {true, false, {0, false}},
         1,
         "the window closed before everything was saved: 0 saves were dropped" + unconfirmed},
        {"everything at once",
         {true, false, {3, true}},
         1,
         "the window closed before everything was saved: 3 saves were dropped, one command was "
         "still running" +
             unconfirmed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(close_exit_status(c.state), c.status) << c.label;
        EXPECT_EQ(close_report(c.state).value_or(""), c.report) << c.label;
    }
}

TEST(CloseCoordinator, TheDeadlineIsTheBoundAfterTheFirstRequest) {
    CloseCoordinator close;
    const Clock::time_point first = Clock::time_point{} + std::chrono::seconds(100);
    close.requested(first, true);
    close.requested(first + std::chrono::seconds(3), true);
    EXPECT_EQ(close.deadline(), first + close_bound);
    EXPECT_EQ(close.watchdog_deadline(), first + close_bound + CloseCoordinator::watchdog_grace);
    // Saves give up before the deadline, leaving the page time to say what was not stored.
    EXPECT_EQ(close.saves_answer_by(), first + close_bound - CloseCoordinator::save_answer_margin);
    EXPECT_LT(close.saves_answer_by(), close.deadline());
}

// The help says how long a close may take, as the code keeps it.
TEST(CloseCoordinator, TheHelpGivesTheBoundsTheCodeKeeps) {
    const std::string help = usage_text();
    const auto bound = close_bound.count();
    const auto hard_bound = (close_bound + CloseCoordinator::watchdog_grace).count();
    EXPECT_NE(help.find("within " + std::to_string(bound) + " seconds"), std::string::npos);
    EXPECT_NE(help.find(std::to_string(hard_bound) + " when the page stopped answering"),
              std::string::npos);
}

}  // namespace
}  // namespace veltrow
