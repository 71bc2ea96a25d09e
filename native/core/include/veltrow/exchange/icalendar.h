// Tasks in iCalendar (RFC 5545) form, read and written with libical: the workspace written as one
// VCALENDAR with a VTODO per task, and the VTODOs of a file read as tasks to add to a workspace.
//
// Nothing here touches the store or the file system; exchange.h puts it to work on files.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrow/records.h"
#include "veltrow/result.h"

namespace veltrow {

// The largest iCalendar file that is read.
inline constexpr std::size_t icalendar_size_limit = std::size_t{100} * 1024 * 1024;

// The workspace as an iCalendar text: CRLF line ends, lines folded at 75 octets. Each task is a
// VTODO whose UID is "{task id}@veltrow"; its project travels as CATEGORIES (the name) and as
// X-VELTROW-PROJECT-* properties (id, name, colour, description, creation time), and the texts
// an iCalendar value cannot carry exactly (the creation and completion instants with their
// milliseconds, a due date that is no calendar day) as X-VELTROW-* properties. `version` goes
// into the PRODID, `now` is the DTSTAMP of every VTODO.
//
// A title, note, project name or project description that its property cannot give back exactly
// (one holding a control character other than TAB and LF, or space at an end that the reader
// drops) is written there in a readable form, CR LF and a lone CR as a line end and every other
// control character as a space, and whole beside it in X-VELTROW-TITLE-EXACT,
// X-VELTROW-NOTE-EXACT, X-VELTROW-PROJECT-NAME-EXACT or X-VELTROW-PROJECT-DESCRIPTION-EXACT: its
// UTF-8 bytes with the control characters, space, "%", "\", "," and ";" written as %xx
// (lower-case hexadecimal digits). Other texts get no such property.
std::string encode_icalendar(const AppData& workspace, std::string_view version, std::time_t now);

// What a file held that a workspace cannot hold as it is; each count says how it was treated.
struct IcalendarLosses {
    std::size_t events = 0;           // VEVENTs, skipped
    std::size_t journal_entries = 0;  // VJOURNALs, skipped
    std::size_t other_entries = 0;    // other components (VFREEBUSY, ...), skipped
    std::size_t repeating_tasks = 0;  // VTODOs with an RRULE, added once
    std::size_t sub_tasks = 0;        // VTODOs with a RELATED-TO, added as tasks of their own
    std::size_t alarms = 0;           // VALARMs of VTODOs, dropped
    std::size_t attendees = 0;        // ATTENDEEs of VTODOs, dropped

    bool operator==(const IcalendarLosses&) const = default;
};

// One VTODO, read. Its task has no id and no project yet: those are given when it is added.
struct IcalendarTask {
    std::string uid;  // the UID; one made from the VTODO's own text when it has none
    Task task;
    std::string project_name;  // the first CATEGORIES value, the calendar's name or the fallback
    // From X-VELTROW-PROJECT-* properties, as Veltrow's own export writes them.
    std::string project_id;
    std::optional<std::string> project_color;  // only "#" and six hexadecimal digits, as written
    std::optional<std::string> project_description;
    std::optional<std::string> project_created_at;
};

struct IcalendarTasks {
    std::vector<IcalendarTask> tasks;
    IcalendarLosses losses;
};

// Reads the VTODOs of an iCalendar text. `fallback_project` names the project of a task with
// neither CATEGORIES nor an X-WR-CALNAME; `now` stands for the time of the import where a task
// has no time of its own. Due dates that are date-times become their calendar day in the local
// time zone. A text's X-VELTROW-*-EXACT property (see encode_icalendar) is taken instead of its
// standard property when it is well formed, holds UTF-8 text that is not empty, and its readable
// form is what the standard property holds; otherwise, as when another program changed the
// standard property, the standard property is read as if there were no exact one. An
// X-VELTROW-PROJECT-COLOR that is not "#" and six hexadecimal digits is left out. Fails (kind
// invalid_input) on a text that is no iCalendar, one that is damaged (not UTF-8, cut short,
// lines that are no property), and one without any VTODO; the failure text is the reason alone,
// such as "it is not an iCalendar file".
Result<IcalendarTasks> decode_icalendar(std::string_view text, std::string_view fallback_project,
                                        std::time_t now);

// True when `text` starts as an iCalendar file does (after a byte order mark and blank lines).
bool looks_like_icalendar(std::string_view text);

// What adding a file's tasks did.
struct AddedTasks {
    std::size_t added = 0;
    std::size_t new_projects = 0;
    std::size_t already_present = 0;  // tasks whose UID the workspace already holds
    IcalendarLosses losses;
};

// The id a task read from a VTODO with `uid` is stored under: for Veltrow's own "{id}@veltrow"
// the id itself, else "task-{number}-{six base-36 characters}", both derived from the UID alone,
// so the same UID always gives the same id and a second add finds it.
std::string task_id_for_uid(std::string_view uid);

// Appends the tasks of `read` to `workspace`, each to the project of its name (or, for a task of
// Veltrow's export, of its project id), making the projects that are missing with their own
// colour when they have one and otherwise with the six project colours in turn. A task whose id is
// already in the workspace, or came earlier in the same file, is left out and counted as already
// present. `now` names the new projects' ids and creation time.
AddedTasks add_tasks(AppData& workspace, const IcalendarTasks& read, std::time_t now);

}  // namespace veltrow
