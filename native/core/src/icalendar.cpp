/*
 * Turns a workspace's tasks and projects into iCalendar text and reads such text, from its own
 * export or from other programs, back into tasks. Encoding writes one VTODO per task, using
 * standard properties that other programs understand plus X- properties for what those cannot
 * carry exactly. Decoding checks the raw text, lets libical parse it, then collects tasks together
 * with counts of what could not be kept. Adding is a separate last step: it gives the decoded
 * tasks their ids and projects and changes the workspace. Ids are derived from the UID rather than
 * drawn at random, so reading the same file twice adds its tasks once.
 */
#include "veltrow/icalendar.h"

#include <libical/ical.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "simdjson.h"

namespace veltrow {
namespace {

// The six project colours, in the order new projects take them.
constexpr std::array<const char*, 6> project_colors{"#ff6b4a", "#7c6df2", "#32a981",
                                                    "#eda63f", "#3e8ed0", "#d85f87"};

// Joins the two directions: encoding appends it to the task id to form the UID, and
// task_id_for_uid cuts it off again. With another suffix here, tasks from files exported earlier
// would get hashed ids instead of their own and be added a second time.
constexpr std::string_view own_uid_suffix = "@veltrow";
constexpr std::string_view untitled_task = "Untitled task";

// The X- properties of Veltrow's own export. iCalendar property names are case-insensitive.
constexpr const char* x_project_id = "X-VELTROW-PROJECT-ID";
constexpr const char* x_project_name = "X-VELTROW-PROJECT-NAME";
constexpr const char* x_project_color = "X-VELTROW-PROJECT-COLOR";
constexpr const char* x_project_description = "X-VELTROW-PROJECT-DESCRIPTION";
constexpr const char* x_project_created_at = "X-VELTROW-PROJECT-CREATED-AT";
// The next three carry the page's own text of a time or due date where the standard property is
// missing or would not give the same text back.
constexpr const char* x_created_at = "X-VELTROW-CREATED-AT";
constexpr const char* x_completed_at = "X-VELTROW-COMPLETED-AT";
constexpr const char* x_due_date = "X-VELTROW-DUE-DATE";
// Widely used for a calendar's name. On reading it serves as the project name for tasks that name
// no project of their own.
constexpr const char* x_calendar_name = "X-WR-CALNAME";

// Freeing a component also frees the properties and components added to it, so only the root of a
// tree may be held by a Component.
struct ComponentFree {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

// The libical functions ending in _r hand their buffer to the caller, and it has to go back
// through libical's own free function, not delete.
struct BufferFree {
    void operator()(char* buffer) const { icalmemory_free_buffer(buffer); }
};
using Buffer = std::unique_ptr<char, BufferFree>;

bool is_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, because it indexes the table directly.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Reads `count` decimal digits at `at`; -1 when any is no digit.
int digits_at(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    // A range that runs past the end of the text also gives -1, so callers need no length check of
    // their own.
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// A YYYY-MM-DD text that names a real calendar day, as an iCalendar date.
std::optional<icaltimetype> calendar_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    const int year = digits_at(text, 0, 4), month = digits_at(text, 5, 2),
              day = digits_at(text, 8, 2);
    // The order matters: the month is checked before days_in_month uses it as an index. 2023-02-29
    // fails here because that February has 28 days, while 2024-02-29 passes.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
        return std::nullopt;
    }
    // The null date is already marked as a date without a time, so DUE is written as a whole day.
    // utc_instant has to clear that mark.
    icaltimetype date = icaltime_null_date();
    date.year = year;
    date.month = month;
    date.day = day;
    return date;
}

// An instant written as the page writes it (YYYY-MM-DDTHH:MM:SS, optional fraction, Z) as a UTC
// date-time of whole seconds.
std::optional<icaltimetype> utc_instant(std::string_view text) {
    // The shortest valid form, 2024-05-01T10:20:30Z, has exactly 20 characters. This check comes
    // first because the fixed positions read after it rely on that length.
    if (text.size() < 20 || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        text.back() != 'Z') {
        return std::nullopt;
    }
    auto date = calendar_day(text.substr(0, 10));
    const int hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2),
              second = digits_at(text, 17, 2);
    // A second of 60 is let through, since UTC has leap seconds.
    if (!date || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) {
        return std::nullopt;
    }
    // What stands between the seconds and the Z: for 2024-05-01T10:20:30.250Z (24 characters) it
    // is the 4 characters ".250", and for the 20-character form it is empty. It is checked for
    // form only, as the result holds whole seconds.
    const std::string_view fraction = text.substr(19, text.size() - 20);
    if (!fraction.empty() && (fraction[0] != '.' || fraction.size() < 2 ||
                              digits_at(fraction, 1, fraction.size() - 1) < 0)) {
        return std::nullopt;
    }
    icaltimetype instant = *date;
    instant.is_date = 0;
    instant.hour = hour;
    instant.minute = minute;
    instant.second = second;
    instant.zone = icaltimezone_get_utc_timezone();
    return instant;
}

// The instant as the page writes instants: UTC with milliseconds and a trailing Z.
std::string instant_text(std::time_t when) {
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &when);
#else
    gmtime_r(&when, &utc);
#endif
    char text[80];  // room for any int, so the compiler sees nothing can be cut
    // The milliseconds are fixed at 000 because a time_t counts whole seconds here.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// Zero-padded, so 2024, 5, 1 gives 2024-05-01, the form calendar_day accepts.
std::string day_text(int year, int month, int day) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

// True when an iCalendar UTC time read back gives `text` again: the page's own form of an
// instant, to the second.
bool comes_back_exactly(std::string_view text) {
    auto instant = utc_instant(text);
    return instant && instant_text(icaltime_as_timet_with_zone(*instant, instant->zone)) == text;
}

bool same_name(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        // The cast keeps bytes above 127 from becoming negative, which toupper must not be given.
        if (std::toupper(static_cast<unsigned char>(*a)) !=
            std::toupper(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    // The loop ends with the shorter name, so this holds only if both ended together; a mere
    // prefix does not match.
    return *a == *b;
}

// The moment a date-time names. A floating time (no zone) is taken in the local time zone, as
// the person who wrote it meant it.
std::time_t moment_of(const icaltimetype& time) {
    if (time.zone != nullptr || icaltime_is_utc(time)) {
        return icaltime_as_timet_with_zone(time, time.zone);
    }
    std::tm local{};
    local.tm_year = time.year - 1900;
    local.tm_mon = time.month - 1;
    local.tm_mday = time.day;
    local.tm_hour = time.hour;
    local.tm_min = time.minute;
    local.tm_sec = time.second;
    // Lets mktime work out whether daylight saving time applied at that local time.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// The local calendar day of a DUE value: a date as it is, a date-time with a zone or in UTC as
// the day it falls on here, a floating date-time as its own day.
std::string due_day(const icaltimetype& due) {
    if (due.is_date || (due.zone == nullptr && !icaltime_is_utc(due))) {
        return day_text(due.year, due.month, due.day);
    }
    // The day can differ from the one written: a DUE of 23:30 UTC on 1 May is 2 May where local
    // time is two hours ahead.
    const std::time_t when = icaltime_as_timet_with_zone(due, due.zone);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    return day_text(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// The component owns the property once it is added, so nothing here frees it.
void add_x_property(icalcomponent* component, const char* name, const std::string& value) {
    icalproperty* property = icalproperty_new_x(value.c_str());
    icalproperty_set_x_name(property, name);
    icalcomponent_add_property(component, property);
}

// The value of the first X- property named `name`, if there is one with a value.
std::optional<std::string> x_property(icalcomponent* component, const char* name) {
    for (icalproperty* property = icalcomponent_get_first_property(component, ICAL_X_PROPERTY);
         property != nullptr;
         property = icalcomponent_get_next_property(component, ICAL_X_PROPERTY)) {
        const char* property_name = icalproperty_get_x_name(property);
        if (property_name != nullptr && same_name(property_name, name)) {
            const char* value = icalproperty_get_x(property);
            if (value != nullptr) {
                return std::string(value);
            }
        }
    }
    return std::nullopt;
}

std::size_t count_properties(icalcomponent* component, icalproperty_kind kind) {
    return static_cast<std::size_t>(icalcomponent_count_properties(component, kind));
}

// The result is a view into `text`, so the caller must keep that text alive or copy the result.
// Text that is all white space gives an empty view.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// 64-bit FNV-1a, seeded: a stable hash of a text, the same on every platform and run.
std::uint64_t hash_text(std::string_view text, std::uint64_t seed) {
    std::uint64_t hash = 0xcbf29ce484222325ULL ^ seed;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    return hash;
}

// Writes the lowest six base-36 digits, filled from the right and padded with zeros: 37 becomes
// 000011. Anything above 36^6 is dropped, so different values can share a tail.
std::string base36_tail(std::uint64_t value) {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string tail(6, '0');
    for (std::size_t i = 0; i < tail.size(); ++i, value /= 36) {
        tail[tail.size() - 1 - i] = digits[value % 36];
    }
    return tail;
}

// A damage libical found while reading: a line that is no property and no component tag. The
// values it cannot read (a DUE that is no date, say) are only dropped, as other programs do.
std::optional<std::string> structural_error(icalcomponent* component) {
    for (icalproperty* property =
             icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY);
         property != nullptr;
         property = icalcomponent_get_next_property(component, ICAL_XLICERROR_PROPERTY)) {
        icalparameter* type =
            icalproperty_get_first_parameter(property, ICAL_XLICERRORTYPE_PARAMETER);
        if (type != nullptr &&
            icalparameter_get_xlicerrortype(type) == ICAL_XLICERRORTYPE_COMPONENTPARSEERROR) {
            const char* text = icalproperty_get_xlicerror(property);
            return std::string(text != nullptr ? text : "a line that is no property");
        }
    }
    for (icalcomponent* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT);
         child != nullptr;
         child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
        if (auto error = structural_error(child)) {
            return error;
        }
    }
    return std::nullopt;
}

// True when `text` is UTF-8 once its folded lines are joined again. Some writers fold in the
// middle of a multi-byte character, which readers must put back together.
bool is_utf8_unfolded(std::string_view text) {
    std::string unfolded;
    unfolded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The length of the line break at this position: 2 for CRLF, 1 for a bare LF, 0 for none.
        // It is a fold only if a space or tab follows.
        const std::size_t fold = text.compare(i, 2, "\r\n") == 0 ? 2 : text[i] == '\n' ? 1 : 0;
        if (fold > 0 && i + fold < text.size() &&
            (text[i + fold] == ' ' || text[i + fold] == '\t')) {
            // Lands on the space or tab, which the loop's own step then skips. The bytes C3, CR,
            // LF, space, A9 become C3 A9, one valid character.
            i += fold;
            continue;
        }
        unfolded += text[i];
    }
    return simdjson::validate_utf8(unfolded.data(), unfolded.size());
}

Failure invalid(std::string reason) {
    return Failure{std::move(reason), {}, FailureKind::invalid_input};
}

// The time of a date-time property, when it has one that libical could read.
std::optional<icaltimetype> time_of(icalcomponent* todo, icalproperty_kind kind) {
    icalproperty* property = icalcomponent_get_first_property(todo, kind);
    if (property == nullptr) {
        return std::nullopt;
    }
    const icaltimetype time = icalvalue_get_datetime(icalproperty_get_value(property));
    if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time)) {
        return std::nullopt;
    }
    return time;
}

// Fills in everything except the task's id and project_id, which add_tasks sets once it knows the
// workspace. Most values are looked up in several places, ending in a default, so a sparse VTODO
// still gives a usable task. The counts in `losses` are added to, not reset, because one record
// serves the whole file.
IcalendarTask read_todo(icalcomponent* todo, const std::string& calendar_name,
                        std::string_view fallback_project, std::time_t now,
                        IcalendarLosses& losses) {
    IcalendarTask read;
    Task& task = read.task;

    const char* uid = icalcomponent_get_uid(todo);
    if (uid != nullptr && !trimmed(uid).empty()) {
        read.uid = uid;
    } else {
        // A VTODO without a UID is known again by its own text, so adding the same file twice
        // still adds it once.
        const Buffer text(icalcomponent_as_ical_string_r(todo));
        // Two identical entries without a UID in the same file share this value too and so become
        // one task.
        read.uid = "content-" + std::to_string(hash_text(text.get(), 0));
    }

    const char* summary = icalcomponent_get_summary(todo);
    const std::string_view title = trimmed(summary != nullptr ? summary : "");
    task.title = std::string(title.empty() ? untitled_task : title);
    if (const char* description = icalcomponent_get_description(todo)) {
        task.note = description;
    }

    // The X- text is read only when there is no DUE at all. This matches the encoder, which writes
    // one or the other: DUE for a real calendar day, the X- property for any other text that is
    // not empty.
    if (icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY) != nullptr) {
        // Resolves a TZID against the calendar's VTIMEZONEs, then libical's own zones.
        const icaltimetype due = icalcomponent_get_due(todo);
        if (!icaltime_is_null_time(due) && icaltime_is_valid_time(due)) {
            task.due_date = due_day(due);
        }
    } else if (auto kept = x_property(todo, x_due_date)) {
        task.due_date = *kept;
    }

    task.priority = "medium";
    if (icalproperty* priority = icalcomponent_get_first_property(todo, ICAL_PRIORITY_PROPERTY)) {
        // iCalendar counts 1 as the most urgent and 9 as the least, with 0 for undefined. So 5, 0
        // and numbers out of range are medium, and the 1, 5 and 9 the encoder writes read back as
        // high, medium and low.
        const int value = icalproperty_get_priority(priority);
        task.priority = value >= 1 && value <= 4   ? "high"
                        : value >= 6 && value <= 9 ? "low"
                                                   : "medium";
    }

    const auto completed = time_of(todo, ICAL_COMPLETED_PROPERTY);
    icalproperty* percent = icalcomponent_get_first_property(todo, ICAL_PERCENTCOMPLETE_PROPERTY);
    const bool has_status = icalcomponent_get_first_property(todo, ICAL_STATUS_PROPERTY) != nullptr;
    // Programs mark a finished task in different ways, so any one of the three signs is enough,
    // even when STATUS says something else.
    task.completed = (has_status && icalcomponent_get_status(todo) == ICAL_STATUS_COMPLETED) ||
                     completed.has_value() ||
                     (percent != nullptr && icalproperty_get_percentcomplete(percent) >= 100);
    // Kept even if the task is open. The encoder uses only the X- property for the old completion
    // time of an open task, and that property does not count as a sign of completion above.
    if (auto kept = x_property(todo, x_completed_at)) {
        task.completed_at = *kept;
    } else if (completed) {
        task.completed_at = instant_text(moment_of(*completed));
    } else if (task.completed) {
        task.completed_at = instant_text(now);
    }

    // From most to least exact: the page's own text, then CREATED, then DTSTAMP, then the time of
    // reading.
    if (auto kept = x_property(todo, x_created_at)) {
        task.created_at = *kept;
    } else if (auto created = time_of(todo, ICAL_CREATED_PROPERTY)) {
        task.created_at = instant_text(moment_of(*created));
    } else if (auto stamp = time_of(todo, ICAL_DTSTAMP_PROPERTY)) {
        task.created_at = instant_text(moment_of(*stamp));
    } else {
        task.created_at = instant_text(now);
    }

    if (auto name = x_property(todo, x_project_name); name && !trimmed(*name).empty()) {
        read.project_name = trimmed(*name);
    } else {
        for (icalproperty* category =
                 icalcomponent_get_first_property(todo, ICAL_CATEGORIES_PROPERTY);
             category != nullptr && read.project_name.empty();
             category = icalcomponent_get_next_property(todo, ICAL_CATEGORIES_PROPERTY)) {
            const char* value = icalproperty_get_categories(category);
            read.project_name = trimmed(value != nullptr ? value : "");
        }
    }
    if (read.project_name.empty()) {
        read.project_name = calendar_name.empty() ? std::string(fallback_project) : calendar_name;
    }
    // An empty id means the file gave none, which add_tasks checks for. The three details below
    // stay optional so that add_tasks can put in defaults if it has to make the project.
    read.project_id = x_property(todo, x_project_id).value_or("");
    read.project_color = x_property(todo, x_project_color);
    read.project_description = x_property(todo, x_project_description);
    read.project_created_at = x_property(todo, x_project_created_at);

    // The task itself is still read; these counts only record what it loses. Repetition and
    // relations count once per task, while alarms and attendees are counted one by one.
    if (icalcomponent_get_first_property(todo, ICAL_RRULE_PROPERTY) != nullptr) {
        ++losses.repeating_tasks;
    }
    if (icalcomponent_get_first_property(todo, ICAL_RELATEDTO_PROPERTY) != nullptr) {
        ++losses.sub_tasks;
    }
    losses.alarms +=
        static_cast<std::size_t>(icalcomponent_count_components(todo, ICAL_VALARM_COMPONENT));
    losses.attendees += count_properties(todo, ICAL_ATTENDEE_PROPERTY);
    return read;
}

// With `now` at 1700000000 the id begins project-1700000000000-. That part is the same for every
// project made in one call of add_tasks, so only the random tail tells them apart and the caller
// must check that the id is free.
std::string new_project_id(std::time_t now, std::mt19937_64& random) {
    return "project-" + std::to_string(static_cast<long long>(now) * 1000) + "-" +
           base36_tail(random());
}

}  // namespace

// Projects have no entry of their own: each task repeats its project's details, and a project
// appears in the text only through its tasks.
std::string encode_icalendar(const AppData& workspace, std::string_view version, std::time_t now) {
    const Component calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    const std::string prodid = "-//Marbeck//Veltrow " + std::string(version) + "//EN";
    icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(prodid.c_str()));
    add_x_property(calendar.get(), x_calendar_name, "Veltrow");

    // The keys are views of the ids inside the workspace and the values point at its projects, so
    // both hold only while the workspace stays unchanged, as it does here.
    std::unordered_map<std::string_view, const Project*> projects;
    for (const Project& project : workspace.projects) {
        projects.emplace(project.id, &project);
    }
    const icaltimetype stamp =
        icaltime_from_timet_with_zone(now, 0, icaltimezone_get_utc_timezone());

    for (const Task& task : workspace.tasks) {
        icalcomponent* todo = icalcomponent_new(ICAL_VTODO_COMPONENT);
        // Added at once so that the calendar owns it from here and frees it if a later step
        // throws.
        icalcomponent_add_component(calendar.get(), todo);
        const std::string uid = task.id + std::string(own_uid_suffix);
        icalcomponent_add_property(todo, icalproperty_new_uid(uid.c_str()));
        icalcomponent_add_property(todo, icalproperty_new_dtstamp(stamp));
        if (auto created = utc_instant(task.created_at)) {
            icalcomponent_add_property(todo, icalproperty_new_created(*created));
        }
        // CREATED holds whole seconds; a text it cannot give back exactly travels beside it.
        if (!comes_back_exactly(task.created_at)) {
            add_x_property(todo, x_created_at, task.created_at);
        }
        icalcomponent_add_property(todo, icalproperty_new_summary(task.title.c_str()));
        if (!task.note.empty()) {
            icalcomponent_add_property(todo, icalproperty_new_description(task.note.c_str()));
        }
        if (auto due = calendar_day(task.due_date)) {
            icalcomponent_add_property(todo, icalproperty_new_due(*due));
        } else if (!task.due_date.empty()) {
            add_x_property(todo, x_due_date, task.due_date);
        }
        const int priority = task.priority == "high" ? 1 : task.priority == "low" ? 9 : 5;
        icalcomponent_add_property(todo, icalproperty_new_priority(priority));
        // Status and percentage are written even when the completion time cannot be read, so the
        // task still reads back as completed.
        if (task.completed) {
            icalcomponent_add_property(todo, icalproperty_new_status(ICAL_STATUS_COMPLETED));
            if (auto completed = utc_instant(task.completed_at.value_or(""))) {
                icalcomponent_add_property(todo, icalproperty_new_completed(*completed));
            }
            icalcomponent_add_property(todo, icalproperty_new_percentcomplete(100));
        } else {
            icalcomponent_add_property(todo, icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
        }
        // An open task's completion time must not go into COMPLETED, since its presence alone
        // makes a reader of this format, read_todo included, take the task as done.
        if (task.completed_at && (!task.completed || !comes_back_exactly(*task.completed_at))) {
            add_x_property(todo, x_completed_at, *task.completed_at);
        }
        // A task whose project id is unknown to the workspace is written without any project
        // properties.
        if (const auto found = projects.find(task.project_id); found != projects.end()) {
            const Project& project = *found->second;
            if (!trimmed(project.name).empty()) {
                icalcomponent_add_property(todo, icalproperty_new_categories(project.name.c_str()));
            }
            add_x_property(todo, x_project_id, project.id);
            add_x_property(todo, x_project_name, project.name);
            add_x_property(todo, x_project_color, project.color);
            if (!project.description.empty()) {
                add_x_property(todo, x_project_description, project.description);
            }
            add_x_property(todo, x_project_created_at, project.created_at);
        }
    }
    const Buffer text(icalcomponent_as_ical_string_r(calendar.get()));
    return text.get();
}

// The checks on the raw text come before parsing, and one failure refuses the whole file, so the
// caller gets either a complete reading with at least one task or a reason.
Result<IcalendarTasks> decode_icalendar(std::string_view text, std::string_view fallback_project,
                                        std::time_t now) {
    if (!looks_like_icalendar(text)) {
        return invalid("it is not an iCalendar file (it does not begin with BEGIN:VCALENDAR)");
    }
    // The parser takes a C string and would stop at a NUL, losing the rest without a word.
    if (text.find('\0') != std::string_view::npos) {
        return invalid("the file is damaged: it holds a NUL byte");
    }
    // The text is tested as it stands first; the joined copy is built only if that fails.
    if (!simdjson::validate_utf8(text.data(), text.size()) && !is_utf8_unfolded(text)) {
        return invalid("the file is damaged: it is not UTF-8 text");
    }
    // A string_view need not end in a NUL, which the parser requires.
    const std::string terminated(text);
    const Component root(icalparser_parse_string(terminated.c_str()));
    if (!root) {
        return invalid("the file is damaged: no VCALENDAR in it is complete (it may be cut short)");
    }
    // Several calendars in one text come back under a wrapper component, a single one as the root
    // itself. The pointers collected here belong to `root` and must not be freed or outlive it.
    std::vector<icalcomponent*> calendars;
    if (icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT) {
        calendars.push_back(root.get());
    } else {
        for (icalcomponent* child =
                 icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT);
             child != nullptr;
             child = icalcomponent_get_next_component(root.get(), ICAL_VCALENDAR_COMPONENT)) {
            calendars.push_back(child);
        }
    }
    if (auto error = structural_error(root.get())) {
        return invalid("the file is damaged: " + *error);
    }

    IcalendarTasks read;
    for (icalcomponent* calendar : calendars) {
        // Copied into a string within this statement because trimmed returns a view into a
        // temporary that is gone after it.
        const std::string calendar_name(
            trimmed(x_property(calendar, x_calendar_name).value_or("")));
        for (icalcomponent* child = icalcomponent_get_first_component(calendar, ICAL_ANY_COMPONENT);
             child != nullptr;
             child = icalcomponent_get_next_component(calendar, ICAL_ANY_COMPONENT)) {
            switch (icalcomponent_isa(child)) {
                case ICAL_VTODO_COMPONENT:
                    read.tasks.push_back(
                        read_todo(child, calendar_name, fallback_project, now, read.losses));
                    break;
                case ICAL_VEVENT_COMPONENT:
                    ++read.losses.events;
                    break;
                case ICAL_VJOURNAL_COMPONENT:
                    ++read.losses.journal_entries;
                    break;
                // Not counted as a loss: time zones are used when a DUE is resolved.
                case ICAL_VTIMEZONE_COMPONENT:
                    break;
                default:
                    ++read.losses.other_entries;
                    break;
            }
        }
    }
    if (read.tasks.empty()) {
        return invalid("it holds no tasks (no VTODO)");
    }
    return read;
}

std::string task_id_for_uid(std::string_view uid) {
    // The UID must be longer than the suffix, or a UID of the suffix alone would give an empty id;
    // such a UID is hashed instead.
    if (uid.size() > own_uid_suffix.size() && uid.ends_with(own_uid_suffix)) {
        return std::string(uid.substr(0, uid.size() - own_uid_suffix.size()));
    }
    // The form of the ids the page makes (a 13-digit number and six base-36 characters), both
    // parts from hashes of the UID: 2^73 ids, so two UIDs of one workspace never meet.
    constexpr std::uint64_t low = 1'000'000'000'000ULL;
    // The remainder is below 9'000'000'000'000, so the sum runs from 1'000'000'000'000 to
    // 9'999'999'999'999 and has 13 digits in every case. The different seeds keep the number and
    // the tail from following each other.
    const std::uint64_t number = low + hash_text(uid, 1) % (9 * low);
    return "task-" + std::to_string(number) + "-" + base36_tail(hash_text(uid, 2));
}

// Appends to the workspace in file order and leaves the tasks already there untouched. Each task
// read is counted either as added or as already present.
AddedTasks add_tasks(AppData& workspace, const IcalendarTasks& read, std::time_t now) {
    AddedTasks added;
    added.losses = read.losses;
    std::unordered_set<std::string> task_ids;
    task_ids.reserve(workspace.tasks.size() + read.tasks.size());
    for (const Task& task : workspace.tasks) {
        task_ids.insert(task.id);
    }
    // Positions are stored rather than pointers, since adding a project may move the vector's
    // contents. Where projects share a name, emplace keeps the first.
    std::unordered_map<std::string, std::size_t> project_by_id, project_by_name;
    for (std::size_t i = 0; i < workspace.projects.size(); ++i) {
        project_by_id.emplace(workspace.projects[i].id, i);
        project_by_name.emplace(workspace.projects[i].name, i);
    }
    std::random_device seed;
    std::mt19937_64 random(seed());

    for (const IcalendarTask& item : read.tasks) {
        std::string id = task_id_for_uid(item.uid);
        // The set grows with each task, so this catches repeats inside the file as well as tasks
        // already in the workspace. It runs before the project is chosen, so a skipped task does
        // not cause a new project.
        if (!task_ids.insert(id).second) {
            ++added.already_present;
            continue;
        }
        std::size_t project = 0;
        // The id goes first so that a project renamed since the export still receives its tasks.
        // Only then is the name compared, and it must match exactly, case included.
        if (auto by_id = project_by_id.find(item.project_id);
            !item.project_id.empty() && by_id != project_by_id.end()) {
            project = by_id->second;
        } else if (auto by_name = project_by_name.find(item.project_name);
                   by_name != project_by_name.end()) {
            project = by_name->second;
        } else {
            Project made;
            made.id = item.project_id;
            // The file's id is kept if it has one. Otherwise ids are drawn until one is free.
            while (made.id.empty() || project_by_id.contains(made.id)) {
                made.id = new_project_id(now, random);
            }
            made.name = item.project_name;
            made.description = item.project_description.value_or("");
            // Picks by the number of projects before this one is added: with 7 present, 7 % 6 is
            // 1, the second colour.
            made.color = item.project_color.value_or(project_colors[workspace.projects.size() % 6]);
            made.created_at = item.project_created_at.value_or(instant_text(now));
            // The position is taken before the push, and both maps are filled before `made` is
            // moved from. Later tasks in this file with the same id or name then join this
            // project.
            project = workspace.projects.size();
            project_by_id.emplace(made.id, project);
            project_by_name.emplace(made.name, project);
            workspace.projects.push_back(std::move(made));
            ++added.new_projects;
        }
        Task task = item.task;
        task.id = std::move(id);
        // Taken from the chosen project, not from the file, because a match by name may lead to a
        // project with another id.
        task.project_id = workspace.projects[project].id;
        workspace.tasks.push_back(std::move(task));
        ++added.added;
    }
    return added;
}

}  // namespace veltrow
