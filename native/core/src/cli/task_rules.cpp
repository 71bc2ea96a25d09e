/*
 * Holds the rules the task commands are built on: checking and ordering dates, deciding what is
 * overdue, matching searches, looking up projects and tasks, and adding, completing and listing
 * tasks. The functions work on workspaces and tasks their caller passes in and do not load or save
 * anything. Time comes in through a TaskClock or as today's date in text, and the only state kept
 * between calls is the random engine inside the clock made by system_task_clock. Dates stay text
 * in tasks and become a CivilDay just for checking, day sums and month names.
 */
#include "veltrow/cli/task_rules.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>

namespace veltrow {
namespace {

// A calendar date in numbers, with month and day counted from 1. The type itself checks nothing:
// date_parts can fill it with a 13th month, and real_day is what sorts such values out.
struct CivilDay {
    std::int64_t year;
    int month;
    int day;
};

bool is_leap_year(std::int64_t year) {
    // 2024 is a leap year by the first test, 1900 fails both, and 2000 passes by the last.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, as it indexes the table; real_day tests the range before it calls this.
int days_in_month(std::int64_t year, int month) {
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and has no overflow check. date_parts ensures both, passing two-digit months
// and days and years of at most six digits.
std::int64_t number_of(std::string_view digits) {
    std::int64_t value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

// A local date as the window's date field writes it: a four-digit year, or a longer one without a
// leading zero, a two-digit month and a two-digit day. The day itself may not exist.
std::optional<CivilDay> date_parts(std::string_view text) {
    // The fields are found from the end because the year's length varies. The size test comes
    // first, since it keeps the two index sums from wrapping below zero and leaves at least four
    // characters for the year.
    if (text.size() < 10 || text[text.size() - 3] != '-' || text[text.size() - 6] != '-') {
        return std::nullopt;
    }
    const std::string_view year = text.substr(0, text.size() - 6);
    const std::string_view month = text.substr(text.size() - 5, 2);
    const std::string_view day = text.substr(text.size() - 2);
    if (!all_digits(year) || !all_digits(month) || !all_digits(day) ||
        (year.size() > 4 && year.front() == '0')) {
        return std::nullopt;
    }
    // A year of more digits than any calendar day the window can name is kept out of the sums.
    return CivilDay{year.size() > 6 ? -1 : number_of(year), static_cast<int>(number_of(month)),
                    static_cast<int>(number_of(day))};
}

// Narrows date_parts to days that exist. The year -1 that marks an overlong year is refused, so
// such a text can still be ordered as a local date but not used in day sums.
std::optional<CivilDay> real_day(std::string_view text) {
    auto parts = date_parts(text);
    if (parts && parts->year < 0) {
        return std::nullopt;
    }
    // The order matters: the month is known to be in range by the time days_in_month is called.
    if (!parts || parts->month < 1 || parts->month > 12 || parts->day < 1 ||
        parts->day > days_in_month(parts->year, parts->month)) {
        return std::nullopt;
    }
    return parts;
}

// Days since 1970-01-01 of a proleptic Gregorian day, and back (H. Hinnant's algorithms).
std::int64_t days_from_civil(CivilDay date) {
    // Counting years from March puts the leap day at the end of the year, so January and February
    // belong to the year before. For 1970-01-01, y is 1969.
    const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
    // An era is 400 years, or 146097 days. Integer division rounds toward zero, so 399 is taken
    // off a negative year first to round down: year -1 falls in era -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t year_of_era = y - era * 400;
    const std::int64_t month = date.month;
    // March is month 0 here, and the fraction yields the days before each month. January is month
    // 10: (153 * 10 + 2) / 5 is 306, the days from 1 March to 1 January.
    const std::int64_t day_of_year =
        (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + date.day - 1;
    const std::int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // For 1970-01-01 the parts are era 4 and day 135080, and 4 * 146097 + 135080 - 719468 is 0.
    return era * 146097 + day_of_era - 719468;
}

// The inverse of days_from_civil, with the same eras and March-based years. Day 0 becomes era 4,
// day_of_era 135080, year_of_era 369 and day_of_year 306; mp is then 10, which gives 1 January
// 1970.
CivilDay civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    // Takes out the leap days gathered so far before dividing by 365; without this the last days
    // of a long span would slip into the next year.
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t mp = (5 * day_of_year + 2) / 153;
    const int day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February were counted with the previous March-based year, so they get their
    // calendar year back here.
    return CivilDay{year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::string day_text(CivilDay date) {
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(date.year),
                  date.month, date.day);
    return text;
}

// Tests the form only, so 2024-02-30 counts. Ordering relies on this, while day sums and month
// names go through real_day.
bool is_local_date(std::string_view text) {
    return date_parts(text).has_value();
}

// Decodes one UTF-8 sequence at `i`; a byte that starts none is taken as it is.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    const int length = lead < 0x80         ? 1
                       : lead >> 5 == 0x6  ? 2
                       : lead >> 4 == 0xe  ? 3
                       : lead >> 3 == 0x1e ? 4
                                           : 0;
    // Plain ASCII, a byte that cannot lead a sequence and a sequence cut off by the end of the
    // text all advance by one byte. Every path moves `i` forward, which the loops of the callers
    // need to finish.
    if (length <= 1 || i + static_cast<std::size_t>(length) > text.size()) {
        ++i;
        return lead;
    }
    // Keeps the payload bits of the lead byte: five for a two-byte sequence, four for three bytes
    // and three for four.
    char32_t value = lead & (0xff >> (length + 1));
    for (int k = 1; k < length; ++k) {
        const unsigned char continuation = byte(i + static_cast<std::size_t>(k));
        // On a broken sequence only the lead byte is consumed, so the byte that broke it is
        // decoded afresh in the next call.
        if (continuation >> 6 != 0x2) {
            ++i;
            return lead;
        }
        value = value << 6 | (continuation & 0x3f);
    }
    i += static_cast<std::size_t>(length);
    return value;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// The lower case of one letter of the alphabets people write tasks in: Latin, Greek, Cyrillic,
// Armenian and the full-width Latin letters. Others stay as they are.
char32_t lower_case(char32_t c) {
    // 0xd7 is the multiplication sign, which sits among the capital letters but has no lower case.
    if ((c >= U'A' && c <= U'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7)) {
        return c + 0x20;
    }
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14a && c <= 0x177) || (c >= 0x1a0 && c <= 0x1a5) ||
        (c >= 0x1de && c <= 0x1ef) || (c >= 0x1f8 && c <= 0x233) || (c >= 0x460 && c <= 0x481) ||
        (c >= 0x48a && c <= 0x4bf) || (c >= 0x4d0 && c <= 0x52f) || (c >= 0x1e00 && c <= 0x1e95) ||
        (c >= 0x1ea0 && c <= 0x1eff)) {
        // In these ranges a capital has an even code and its small letter follows it, so setting
        // the lowest bit turns 0x100 into 0x101 and leaves 0x101 alone.
        return c | 1;
    }
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e) || (c >= 0x4c1 && c <= 0x4ce)) {
        // Here the pairs start on odd codes: 0x139 becomes 0x13a, and an even code is already a
        // small letter.
        return (c & 1) != 0 ? c + 1 : c;
    }
    if (c == 0x178) {
        return 0xff;
    }
    if (c == 0x130) {
        return U'i';  // JavaScript gives "i" and a combining dot; the dot rarely is typed
    }
    // 0x3a2 lies among the Greek capitals but is not assigned to a letter.
    if ((c >= 0x391 && c <= 0x3a9 && c != 0x3a2) || (c >= 0x410 && c <= 0x42f)) {
        return c + 0x20;
    }
    if (c >= 0x400 && c <= 0x40f) {
        return c + 0x50;
    }
    if (c >= 0x386 && c <= 0x38f) {
        // Indexed from 0x386. The accented Greek capitals follow no fixed distance, and the
        // entries 0x387, 0x38b and 0x38d map to themselves because they are no capitals.
        static constexpr std::array<char32_t, 10> accented = {0x3ac, 0x387, 0x3ad, 0x3ae, 0x3af,
                                                              0x38b, 0x3cc, 0x38d, 0x3cd, 0x3ce};
        return accented[c - 0x386];
    }
    if (c >= 0x531 && c <= 0x556) {
        return c + 0x30;
    }
    if (c >= 0xff21 && c <= 0xff3a) {
        return c + 0x20;
    }
    return c;
}

// A stray byte comes back from next_code_point as a code point and is written as proper UTF-8, so
// the result may be longer than the input. Query and task text both go through here, which keeps
// them comparable.
std::string lower_cased(std::string_view text) {
    std::string lowered;
    lowered.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        append_utf8(lowered, lower_case(next_code_point(text, i)));
    }
    return lowered;
}

// The white space JavaScript's trim() takes off both ends.
bool is_white_space(char32_t c) {
    return c == U' ' || (c >= 0x9 && c <= 0xd) || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000 || c == 0xfeff;
}

std::string_view trimmed(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        // Tried on a copy of the position, so `start` still points at the first character to keep
        // when the loop ends.
        if (!is_white_space(next_code_point(text, next)))
            break;
        start = next;
    }
    // `end` moves only past characters that are not white space, so inner spaces stay and trailing
    // ones fall away. If the text is blank, it stays equal to `start` and the result is empty.
    std::size_t end = start;
    for (std::size_t i = start; i < text.size();) {
        if (!is_white_space(next_code_point(text, i)))
            end = i;
    }
    return text.substr(start, end - start);
}

// An undated task sorts as the text "9999", which is no local date and so follows them all.
std::string_view due_key(const Task& task) {
    return task.due_date.empty() ? std::string_view("9999") : std::string_view(task.due_date);
}

std::string month_and_day(CivilDay date) {
    std::tm parts{};
    parts.tm_year = 100;  // any year: only the month's name is asked for
    parts.tm_mon = date.month - 1;
    parts.tm_mday = date.day;
    char month[64];
    // When strftime returns 0 the buffer's contents are not defined, so it is made an empty string
    // before use. The month's name follows the C locale in force.
    if (std::strftime(month, sizeof month, "%b", &parts) == 0) {
        month[0] = '\0';
    }
    return std::string(month) + " " + std::to_string(date.day);
}

// Whether the task's "title note", lower-cased, holds `wanted`, a query already trimmed and
// lower-cased.
bool holds_search(const Task& task, const std::string& wanted) {
    if (wanted.empty()) {
        return true;
    }
    // Title and note are searched as one text, so a query may match across the space between them.
    std::string text = task.title;
    text += ' ';
    text += task.note;
    return lower_cased(text).find(wanted) != std::string::npos;
}

std::string project_names(const AppData& workspace) {
    std::string names;
    for (const Project& project : workspace.projects) {
        names += names.empty() ? "\"" : ", \"";
        names += project.name;
        names += '"';
    }
    return names;
}

}  // namespace

TaskClock system_task_clock() {
    // Held by a shared pointer so that the engine outlives this function and copies of the clock
    // draw from one sequence instead of repeating each other's numbers.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return TaskClock{
        .now_milliseconds =
            [] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                    .count();
            },
        .random = [engine] { return (*engine)(); },
    };
}

// Joins prefix, time and a six-character tail in base 36, lowest digit first. A random value of 37
// gives the tail "110000": 37 % 36 is 1, then 37 / 36 leaves 1, then zeros. The tail keeps apart
// ids made in the same millisecond.
std::string make_record_id(std::string_view prefix, std::int64_t milliseconds,
                           std::uint64_t random) {
    static constexpr std::string_view digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string tail(6, '0');
    for (char& c : tail) {
        c = digits[random % 36];
        random /= 36;
    }
    return std::string(prefix) + "-" + std::to_string(milliseconds) + "-" + tail;
}

// Writes the instant in UTC, in the form of JavaScript's toISOString for four-digit years.
std::string timestamp_text(std::int64_t milliseconds) {
    // Rounds down for times before 1970 too, so that of_day is never negative: -1 gives day -1 and
    // 86399999 milliseconds, which is 1969-12-31T23:59:59.999Z.
    const std::int64_t days =
        (milliseconds >= 0 ? milliseconds : milliseconds - 86399999) / 86400000;
    const std::int64_t of_day = milliseconds - days * 86400000;
    const CivilDay date = civil_from_days(days);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<int>(of_day / 3600000), static_cast<int>(of_day / 60000 % 60),
                  static_cast<int>(of_day / 1000 % 60), static_cast<int>(of_day % 1000));
    return text;
}

std::string local_day_of(std::time_t instant) {
    std::tm parts{};
#ifdef _WIN32
    localtime_s(&parts, &instant);
#else
    localtime_r(&instant, &parts);
#endif
    // The tm fields count years from 1900 and months from 0.
    return day_text(CivilDay{parts.tm_year + 1900LL, parts.tm_mon + 1, parts.tm_mday});
}

// Goes through the day count, so month ends and leap years need no cases of their own: one day
// after 2024-02-28 is 2024-02-29. Gives nothing if `day` is no real day.
std::optional<std::string> day_after(std::string_view day, int days) {
    auto parts = real_day(day);
    if (!parts) {
        return std::nullopt;
    }
    return day_text(civil_from_days(days_from_civil(*parts) + days));
}

bool is_calendar_day(std::string_view text) {
    // Ten characters leave room for a four-digit year only, although real_day accepts longer ones.
    return text.size() == 10 && real_day(text).has_value();
}

// Orders due dates without decoding them: negative if `a` comes first, 0 for equal texts. Texts
// that are no local date come after those that are, and are ordered among themselves as plain
// text.
int compare_due_dates(std::string_view a, std::string_view b) {
    const bool a_is_date = is_local_date(a);
    if (a_is_date != is_local_date(b)) {
        return a_is_date ? -1 : 1;
    }
    // A longer date has the longer, hence later, year. Comparing characters alone would put
    // 10000-01-01 before 9999-12-31; at equal length the characters give the right order.
    if (a_is_date && a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

// An id beats a name, so a project can be reached by id even if another bears that text as its
// name. A name must fit exactly one project; otherwise the failure lists the names or ids to
// choose from. The pointer leads into `workspace`.
Result<const Project*> find_project(const AppData& workspace, std::string_view wanted) {
    for (const Project& project : workspace.projects) {
        if (project.id == wanted) {
            return &project;
        }
    }
    std::vector<const Project*> named;
    for (const Project& project : workspace.projects) {
        if (project.name == wanted) {
            named.push_back(&project);
        }
    }
    if (named.size() == 1) {
        return named.front();
    }
    if (named.empty()) {
        return Failure{workspace.projects.empty()
                           ? "no project is named \"" + std::string(wanted) +
                                 "\"; the workspace has no project"
                           : "no project is named \"" + std::string(wanted) +
                                 "\"; the projects are: " + project_names(workspace)};
    }
    std::string ids;
    for (const Project* project : named) {
        ids += ids.empty() ? "" : ", ";
        ids += project->id;
    }
    return Failure{"more than one project is named \"" + std::string(wanted) +
                   "\"; give one of their ids: " + ids};
}

// Makes its checks before it changes anything, so a failure leaves the workspace as it was. The
// title is stored trimmed, the note as given. The due date is not checked here: run_new_task does
// that beforehand.
Result<Task> add_new_task(AppData& workspace, const NewTaskInput& input, const TaskClock& clock) {
    const std::string_view title = trimmed(input.title);
    if (title.empty()) {
        return Failure{"the task's title is blank"};
    }
    const Project* project = nullptr;
    if (input.project) {
        auto found = find_project(workspace, *input.project);
        if (!found) {
            return std::move(found).failure();
        }
        project = found.value();
    } else if (workspace.projects.empty()) {
        return Failure{"the workspace has no project to add the task to; create one in the window"};
    } else {
        // Without a named project the task goes to the first one in the workspace.
        project = &workspace.projects.front();
    }
    // Read once, so that the id and created_at carry the same instant.
    const std::int64_t now = clock.now_milliseconds();
    Task task{
        .id = make_record_id("task", now, clock.random()),
        .project_id = project->id,
        .title = std::string(title),
        .note = input.note,
        .due_date = input.due_date,
        .priority = input.priority,
        .completed = false,
        .created_at = timestamp_text(now),
        .completed_at = std::nullopt,
    };
    // New tasks go to the front, which moves the others up by one; indexes from find_task and
    // pointers from list_tasks do not survive this.
    workspace.tasks.insert(workspace.tasks.begin(), task);
    return task;
}

std::optional<std::size_t> find_task(const AppData& workspace, std::string_view id) {
    for (std::size_t i = 0; i < workspace.tasks.size(); ++i) {
        if (workspace.tasks[i].id == id) {
            return i;
        }
    }
    return std::nullopt;
}

void set_task_completed(Task& task, bool completed, const std::string& at) {
    // Completing a done task again must not replace the time at which it was first completed.
    if (task.completed == completed) {
        return;
    }
    task.completed = completed;
    if (completed) {
        task.completed_at = at;
    } else {
        // An open task carries no completion time, so reopening drops it.
        task.completed_at.reset();
    }
}

bool search_matches(const Task& task, std::string_view query) {
    return holds_search(task, lower_cased(trimmed(query)));
}

// A task due today is not yet overdue, and neither is one whose due text is no date, since that
// orders after today.
bool is_overdue(const Task& task, const std::string& today) {
    return !task.due_date.empty() && !task.completed && compare_due_dates(task.due_date, today) < 0;
}

// With today 2024-05-10, an open task due 2024-05-03 reads "Overdue · May 3" under English month
// names, and a done one just "May 3". A date that names no real day is shown as it is stored.
std::string due_text(const Task& task, const std::string& today) {
    if (task.due_date.empty()) {
        return {};
    }
    std::string text = is_overdue(task, today) ? "Overdue \u00b7 " : "";
    if (task.due_date == today) {
        return text + "Today";
    }
    if (day_after(today, 1) == task.due_date) {
        return text + "Tomorrow";
    }
    const auto day = real_day(task.due_date);
    return text + (day ? month_and_day(*day) : task.due_date);
}

Result<std::vector<const Task*>> list_tasks(const AppData& workspace, const ListQuery& query,
                                            const std::string& today) {
    const Project* project = nullptr;
    if (query.project) {
        auto found = find_project(workspace, *query.project);
        if (!found) {
            return std::move(found).failure();
        }
        project = found.value();
    }
    // Prepared once, outside the loop, as holds_search expects a finished query. A blank query
    // becomes empty and matches every task.
    const std::string wanted = lower_cased(trimmed(query.search));
    std::vector<const Task*> listed;
    for (const Task& task : workspace.tasks) {
        if (project != nullptr && task.project_id != project->id) {
            continue;
        }
        if ((query.status == StatusFilter::open && task.completed) ||
            (query.status == StatusFilter::done && !task.completed)) {
            continue;
        }
        // The two day filters compare text and take done tasks as well; overdue leaves them out
        // through is_overdue.
        if ((query.due == DueFilter::today && task.due_date != today) ||
            (query.due == DueFilter::day && task.due_date != query.due_day) ||
            (query.due == DueFilter::overdue && !is_overdue(task, today))) {
            continue;
        }
        if (!holds_search(task, wanted)) {
            continue;
        }
        // Points into workspace.tasks, so the list is good only until that vector changes or goes
        // away.
        listed.push_back(&task);
    }
    // Open before done, then by due date with undated last; a stable sort keeps workspace order
    // among equals, as the window's grouping does.
    std::stable_sort(listed.begin(), listed.end(), [](const Task* a, const Task* b) {
        if (a->completed != b->completed) {
            return !a->completed;
        }
        return compare_due_dates(due_key(*a), due_key(*b)) < 0;
    });
    return listed;
}

}  // namespace veltrow
