#include "veltrow/exchange/icalendar.h"

#include <libical/ical.h>

#include <algorithm>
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
#include "veltrow/calendar_time.h"

namespace veltrow {
namespace {

// The six project colours, in the order new projects take them.
constexpr std::array<const char*, 6> project_colors{"#ff6b4a", "#7c6df2", "#32a981",
                                                    "#eda63f", "#3e8ed0", "#d85f87"};

constexpr std::string_view own_uid_suffix = "@veltrow";
constexpr std::string_view untitled_task = "Untitled task";

// The X- properties of Veltrow's own export. iCalendar property names are case-insensitive.
constexpr const char* x_project_id = "X-VELTROW-PROJECT-ID";
constexpr const char* x_project_name = "X-VELTROW-PROJECT-NAME";
constexpr const char* x_project_color = "X-VELTROW-PROJECT-COLOR";
constexpr const char* x_project_description = "X-VELTROW-PROJECT-DESCRIPTION";
constexpr const char* x_project_created_at = "X-VELTROW-PROJECT-CREATED-AT";
constexpr const char* x_created_at = "X-VELTROW-CREATED-AT";
constexpr const char* x_completed_at = "X-VELTROW-COMPLETED-AT";
constexpr const char* x_due_date = "X-VELTROW-DUE-DATE";
// The exact texts beside the standard properties that cannot carry them (see exact_text_value).
constexpr const char* x_title_exact = "X-VELTROW-TITLE-EXACT";
constexpr const char* x_note_exact = "X-VELTROW-NOTE-EXACT";
constexpr const char* x_project_name_exact = "X-VELTROW-PROJECT-NAME-EXACT";
constexpr const char* x_project_description_exact = "X-VELTROW-PROJECT-DESCRIPTION-EXACT";
constexpr const char* x_calendar_name = "X-WR-CALNAME";

struct ComponentFree {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

struct BufferFree {
    void operator()(char* buffer) const { icalmemory_free_buffer(buffer); }
};
using Buffer = std::unique_ptr<char, BufferFree>;

bool is_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Reads `count` decimal digits at `at`; -1 when any is no digit.
int digits_at(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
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
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
        return std::nullopt;
    }
    icaltimetype date = icaltime_null_date();
    date.year = year;
    date.month = month;
    date.day = day;
    return date;
}

// An instant written as the page writes it (YYYY-MM-DDTHH:MM:SS, optional fraction, Z) as a UTC
// date-time of whole seconds.
std::optional<icaltimetype> utc_instant(std::string_view text) {
    if (text.size() < 20 || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        text.back() != 'Z') {
        return std::nullopt;
    }
    auto date = calendar_day(text.substr(0, 10));
    const int hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2),
              second = digits_at(text, 17, 2);
    if (!date || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) {
        return std::nullopt;
    }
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
    const std::tm utc = utc_calendar(when);
    char text[80];  // room for any int, so the compiler sees nothing can be cut
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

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

// Property names are ASCII; compared without the locale, as this runs for every X- property read.
char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_name(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (ascii_upper(*a) != ascii_upper(*b)) {
            return false;
        }
    }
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
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// The local calendar day of a DUE value: a date as it is, a date-time with a zone or in UTC as
// the day it falls on here, a floating date-time as its own day.
std::string due_day(const icaltimetype& due) {
    if (due.is_date || (due.zone == nullptr && !icaltime_is_utc(due))) {
        return day_text(due.year, due.month, due.day);
    }
    const std::time_t when = icaltime_as_timet_with_zone(due, due.zone);
    const std::tm local = local_calendar(when);
    return day_text(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

icalproperty* new_x_property(const char* name, const char* value) {
    icalproperty* property = icalproperty_new_x(value);
    icalproperty_set_x_name(property, name);
    return property;
}

void add_x_property(icalcomponent* component, const char* name, const std::string& value) {
    icalcomponent_add_property(component, new_x_property(name, value.c_str()));
}

// The text of an X- property, unescaped; null when its value holds no text. libical keeps a value
// written without a VALUE parameter, or with one it does not know, as an X value, and one written
// with VALUE=TEXT (as Apple's calendar writes X-WR-CALNAME) as a TEXT value, which
// icalproperty_get_x does not give. A value of another type is no text: one that is not of its
// type, such as VALUE=INTEGER:Home, is held as 0.
const char* x_text(const icalproperty* property) {
    const icalvalue* value = icalproperty_get_value(property);
    if (value == nullptr) {
        return nullptr;
    }
    switch (icalvalue_isa(value)) {
        case ICAL_X_VALUE:
            return icalvalue_get_x(value);
        case ICAL_TEXT_VALUE:
            return icalvalue_get_text(value);
        default:
            return nullptr;
    }
}

// The text of the first X- property named `name`, whatever its parameters, if there is one with
// a text.
std::optional<std::string> x_property(icalcomponent* component, const char* name) {
    for (icalproperty* property = icalcomponent_get_first_property(component, ICAL_X_PROPERTY);
         property != nullptr;
         property = icalcomponent_get_next_property(component, ICAL_X_PROPERTY)) {
        const char* property_name = icalproperty_get_x_name(property);
        if (property_name != nullptr && same_name(property_name, name)) {
            const char* value = x_text(property);
            if (value != nullptr) {
                return std::string(value);
            }
        }
    }
    return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// How the reader takes a text from its standard property: whole, or without the white space at
// its ends, as titles and project names are read.
enum class Ends { kept, trimmed };

// The control characters an iCalendar TEXT value cannot hold: all but HTAB (RFC 5545's CONTROL)
// and LF, which is written as "\n".
bool is_uncarried_control(unsigned char byte) {
    return (byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f;
}

// True when the standard property gives `text` back exactly. libical writes the control
// characters other than HTAB and LF as they are, which no reader has to accept, and drops
// CR, BS and FF; and it reads a value without the spaces and tabs at its ends.
bool carried_exactly(std::string_view text, Ends ends) {
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return is_uncarried_control(static_cast<unsigned char>(c)); })) {
        return false;
    }
    if (ends == Ends::trimmed) {
        return trimmed(text) == text;
    }
    return text.empty() || (text.front() != ' ' && text.front() != '\t' && text.back() != ' ' &&
                            text.back() != '\t');
}

// What a calendar program is shown of a text it cannot be given exactly: CR LF and a lone CR
// become the line end LF, and each other control character a space, so the words on either side
// of it stay apart.
std::string readable_text(std::string_view text) {
    std::string readable;
    readable.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\r') {
            readable += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            readable += is_uncarried_control(byte) ? ' ' : text[i];
        }
    }
    return readable;
}

// `text` as an iCalendar TEXT value (RFC 5545, 3.3.11): the backslash, ";" and "," escaped, and
// LF written as "\n". The text is a readable one (see readable_text), so the only other control
// character in it is HTAB, which a value holds as it is.
std::string escaped_text(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size() + 8);
    for (const char c : text) {
        switch (c) {
            case '\\':
            case ';':
            case ',':
                escaped.append(1, '\\').append(1, c);
                break;
            case '\n':
                escaped.append("\\n");
                break;
            default:
                escaped += c;
                break;
        }
    }
    return escaped;
}

// Appends the content line `line` to `text` with its CRLF, folded as RFC 5545 (3.1) asks: at most
// 75 octets a line, each continuation line begun with a space, and no fold inside a UTF-8
// character.
void append_folded(std::string& text, std::string_view line) {
    constexpr std::size_t line_octets = 75;
    std::size_t room = line_octets;
    while (line.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) {
            --cut;
        }
        if (cut == 0) {
            cut = room;  // a run of continuation bytes is no UTF-8 character to keep whole
        }
        text.append(line.substr(0, cut)).append("\r\n ");
        line.remove_prefix(cut);
        room = line_octets - 1;
    }
    text.append(line).append("\r\n");
}

// The bytes an exact text's value holds only as %XX: every control character, the space (libical
// drops spaces at the ends of a value), and the characters that have a meaning in iCalendar text
// (the escape character, the list and field separators) or in this encoding. What is left needs
// no escaping, so a reader that takes an X- value as it stands and one that reads it as TEXT see
// the same characters, and a program that writes the value again has nothing to escape in it.
bool is_percent_encoded(unsigned char byte) {
    return byte <= 0x20 || byte == 0x7f || byte == '%' || byte == '\\' || byte == ',' ||
           byte == ';';
}

// The value of an X-VELTROW-*-EXACT property: the UTF-8 bytes of `text`, percent-encoded where
// is_percent_encoded says. The hexadecimal digits are lower-case because Python's icalendar
// module takes %2C, %3A, %3B and %5C in any value it reads for escaped characters of its own and
// decodes them before its own unescaping, which would change the text; it leaves %2c and the
// like alone.
std::string exact_text_value(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string value;
    value.reserve(text.size() + text.size() / 4);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_percent_encoded(byte)) {
            value.append(1, '%').append(1, digits[byte >> 4]).append(1, digits[byte & 0xf]);
        } else {
            value += c;
        }
    }
    return value;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The text an exact value holds, read as percent-encoding: %XX (in either case) is the byte XX,
// any other byte itself, so a value whose escapes a program decoded in part on the way still
// gives its text. None when an escape is cut or holds no hexadecimal number, when a control
// character stands in the value as it is (exact_text_value never writes one), or when the text
// is not UTF-8.
std::optional<std::string> text_of_exact_value(std::string_view value) {
    std::string text;
    text.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        if (byte != '%') {
            if (byte < 0x20 || byte == 0x7f) {
                return std::nullopt;
            }
            text += value[i];
            continue;
        }
        const int high = i + 2 < value.size() ? hex_digit(value[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(value[i + 2]) : -1;
        if (low < 0) {
            return std::nullopt;
        }
        text += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!simdjson::validate_utf8(text.data(), text.size())) {
        return std::nullopt;
    }
    return text;
}

// The exact text of an X-VELTROW-*-EXACT value `exact` (null when there is none), taken only when
// it is well formed, not empty, and its readable form is what the standard property beside it
// holds (`standard`, as read, null when there is none; spaces and tabs at the ends aside, which
// libical drops). A program that changed the standard property and kept ours as it was leaves a
// text that is no longer the task's, and the standard property is taken instead.
std::optional<std::string> exact_text(const char* exact, const char* standard) {
    if (exact == nullptr) {
        return std::nullopt;
    }
    auto text = text_of_exact_value(exact);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    constexpr std::string_view edges = " \t";
    const auto without_edges = [&](std::string_view value) {
        const std::size_t first = value.find_first_not_of(edges);
        return first == std::string_view::npos
                   ? std::string_view()
                   : value.substr(first, value.find_last_not_of(edges) - first + 1);
    };
    const std::string readable = readable_text(*text);
    if (without_edges(readable) != without_edges(standard != nullptr ? standard : "")) {
        return std::nullopt;
    }
    return text;
}

// Writes `text` into the property `make` builds from a value, the standard property that other
// programs show. When that property cannot carry the text exactly, it gets the readable form,
// and the exact text goes beside it in the X- property `exact_name`.
template <typename Make>
void add_text(icalcomponent* component, const std::string& text, Ends ends, Make make,
              const char* exact_name) {
    if (carried_exactly(text, ends)) {
        icalcomponent_add_property(component, make(text.c_str()));
        return;
    }
    icalcomponent_add_property(component, make(readable_text(text).c_str()));
    add_x_property(component, exact_name, exact_text_value(text));
}

// A project colour the page can draw as it is: "#" and six hexadecimal digits, in either case.
// Anything else in a file (a CSS expression, a URL) never reaches the store.
bool is_hex_color(std::string_view color) {
    return color.size() == 7 && color[0] == '#' &&
           std::all_of(color.begin() + 1, color.end(), [](char c) { return hex_digit(c) >= 0; });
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
std::optional<std::string> parse_error(icalproperty* property) {
    icalparameter* type = icalproperty_get_first_parameter(property, ICAL_XLICERRORTYPE_PARAMETER);
    if (type != nullptr &&
        icalparameter_get_xlicerrortype(type) == ICAL_XLICERRORTYPE_COMPONENTPARSEERROR) {
        const char* text = icalproperty_get_xlicerror(property);
        return std::string(text != nullptr ? text : "a line that is no property");
    }
    return std::nullopt;
}

// The first such damage among the component's own properties.
std::optional<std::string> own_structural_error(icalcomponent* component) {
    for (icalproperty* property =
             icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY);
         property != nullptr;
         property = icalcomponent_get_next_property(component, ICAL_XLICERROR_PROPERTY)) {
        if (auto error = parse_error(property)) {
            return error;
        }
    }
    return std::nullopt;
}

// The first damage in the component and the components within it, in the order of the text.
std::optional<std::string> structural_error(icalcomponent* component) {
    if (auto error = own_structural_error(component)) {
        return error;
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
        const std::size_t fold = text.compare(i, 2, "\r\n") == 0 ? 2 : text[i] == '\n' ? 1 : 0;
        if (fold > 0 && i + fold < text.size() &&
            (text[i + fold] == ' ' || text[i + fold] == '\t')) {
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
std::optional<icaltimetype> time_of(icalproperty* property) {
    if (property == nullptr) {
        return std::nullopt;
    }
    const icaltimetype time = icalvalue_get_datetime(icalproperty_get_value(property));
    if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time)) {
        return std::nullopt;
    }
    return time;
}

// The properties of one VTODO that a task is read from, gathered in one pass over them: libical
// keeps a component's properties in a list, which each lookup by kind walks from the start.
struct TodoProperties {
    // The first of each kind.
    icalproperty* uid = nullptr;
    icalproperty* summary = nullptr;
    icalproperty* description = nullptr;
    icalproperty* due = nullptr;
    icalproperty* priority = nullptr;
    icalproperty* status = nullptr;
    icalproperty* completed = nullptr;
    icalproperty* percent = nullptr;
    icalproperty* created = nullptr;
    icalproperty* stamp = nullptr;
    std::vector<icalproperty*> categories;
    bool repeats = false;  // an RRULE
    bool related = false;  // a RELATED-TO
    std::size_t attendees = 0;
    std::optional<std::string> error;  // the first damage libical found in the VTODO
    // The value of the first X- property of each of Veltrow's names, in the order of x_names.
    std::array<const char*, 12> x_values{};
};

constexpr std::array<const char*, 12> x_names{
    x_due_date,    x_completed_at,  x_created_at,          x_project_name,
    x_project_id,  x_project_color, x_project_description, x_project_created_at,
    x_title_exact, x_note_exact,    x_project_name_exact,  x_project_description_exact};

enum XIndex : std::size_t {
    x_due_date_index,
    x_completed_at_index,
    x_created_at_index,
    x_project_name_index,
    x_project_id_index,
    x_project_color_index,
    x_project_description_index,
    x_project_created_at_index,
    x_title_exact_index,
    x_note_exact_index,
    x_project_name_exact_index,
    x_project_description_exact_index,
};

void gather_x(TodoProperties& found, icalproperty* property) {
    const char* name = icalproperty_get_x_name(property);
    if (name == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < x_names.size(); ++i) {
        if (found.x_values[i] == nullptr && same_name(name, x_names[i])) {
            found.x_values[i] = x_text(property);
            return;
        }
    }
}

TodoProperties gather(icalcomponent* todo) {
    TodoProperties found;
    const auto first = [](icalproperty*& slot, icalproperty* property) {
        if (slot == nullptr) {
            slot = property;
        }
    };
    for (icalproperty* property = icalcomponent_get_first_property(todo, ICAL_ANY_PROPERTY);
         property != nullptr; property = icalcomponent_get_next_property(todo, ICAL_ANY_PROPERTY)) {
        switch (icalproperty_isa(property)) {
            case ICAL_UID_PROPERTY:
                first(found.uid, property);
                break;
            case ICAL_SUMMARY_PROPERTY:
                first(found.summary, property);
                break;
            case ICAL_DESCRIPTION_PROPERTY:
                first(found.description, property);
                break;
            case ICAL_DUE_PROPERTY:
                first(found.due, property);
                break;
            case ICAL_PRIORITY_PROPERTY:
                first(found.priority, property);
                break;
            case ICAL_STATUS_PROPERTY:
                first(found.status, property);
                break;
            case ICAL_COMPLETED_PROPERTY:
                first(found.completed, property);
                break;
            case ICAL_PERCENTCOMPLETE_PROPERTY:
                first(found.percent, property);
                break;
            case ICAL_CREATED_PROPERTY:
                first(found.created, property);
                break;
            case ICAL_DTSTAMP_PROPERTY:
                first(found.stamp, property);
                break;
            case ICAL_CATEGORIES_PROPERTY:
                found.categories.push_back(property);
                break;
            case ICAL_RRULE_PROPERTY:
                found.repeats = true;
                break;
            case ICAL_RELATEDTO_PROPERTY:
                found.related = true;
                break;
            case ICAL_ATTENDEE_PROPERTY:
                ++found.attendees;
                break;
            case ICAL_X_PROPERTY:
                gather_x(found, property);
                break;
            case ICAL_XLICERROR_PROPERTY:
                if (!found.error) {
                    found.error = parse_error(property);
                }
                break;
            default:
                break;
        }
    }
    return found;
}

std::optional<std::string> kept_x(const TodoProperties& found, XIndex index) {
    const char* value = found.x_values[index];
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Reads one VTODO of a calendar. `error` receives the first damage libical found in the VTODO
// or the components within it.
IcalendarTask read_todo(icalcomponent* todo, const std::string& calendar_name,
                        std::string_view fallback_project, std::time_t now, IcalendarLosses& losses,
                        std::optional<std::string>& error) {
    const TodoProperties found = gather(todo);
    IcalendarTask read;
    Task& task = read.task;

    const char* uid = found.uid != nullptr ? icalproperty_get_uid(found.uid) : nullptr;
    if (uid != nullptr && !trimmed(uid).empty()) {
        read.uid = uid;
    } else {
        // A VTODO without a UID is known again by its own text, so adding the same file twice
        // still adds it once.
        const Buffer text(icalcomponent_as_ical_string_r(todo));
        read.uid = "content-" + std::to_string(hash_text(text.get(), 0));
    }

    const char* summary =
        found.summary != nullptr ? icalproperty_get_summary(found.summary) : nullptr;
    if (auto exact = exact_text(found.x_values[x_title_exact_index], summary)) {
        task.title = std::move(*exact);
    } else {
        const std::string_view title = trimmed(summary != nullptr ? summary : "");
        task.title = std::string(title.empty() ? untitled_task : title);
    }
    const char* description =
        found.description != nullptr ? icalproperty_get_description(found.description) : nullptr;
    if (auto exact = exact_text(found.x_values[x_note_exact_index], description)) {
        task.note = std::move(*exact);
    } else if (description != nullptr) {
        task.note = description;
    }

    if (found.due != nullptr) {
        // Resolves a TZID against the calendar's VTIMEZONEs, then libical's own zones.
        const icaltimetype due = icalproperty_get_datetime_with_component(found.due, todo);
        if (!icaltime_is_null_time(due) && icaltime_is_valid_time(due)) {
            task.due_date = due_day(due);
        }
    } else if (auto kept = kept_x(found, x_due_date_index)) {
        task.due_date = *kept;
    }

    task.priority = "medium";
    if (found.priority != nullptr) {
        const int value = icalproperty_get_priority(found.priority);
        task.priority = value >= 1 && value <= 4   ? "high"
                        : value >= 6 && value <= 9 ? "low"
                                                   : "medium";
    }

    const auto completed = time_of(found.completed);
    task.completed =
        (found.status != nullptr &&
         icalproperty_get_status(found.status) == ICAL_STATUS_COMPLETED) ||
        completed.has_value() ||
        (found.percent != nullptr && icalproperty_get_percentcomplete(found.percent) >= 100);
    if (auto kept = kept_x(found, x_completed_at_index)) {
        task.completed_at = *kept;
    } else if (completed) {
        task.completed_at = instant_text(moment_of(*completed));
    } else if (task.completed) {
        task.completed_at = instant_text(now);
    }

    if (auto kept = kept_x(found, x_created_at_index)) {
        task.created_at = *kept;
    } else if (auto created = time_of(found.created)) {
        task.created_at = instant_text(moment_of(*created));
    } else if (auto stamp = time_of(found.stamp)) {
        task.created_at = instant_text(moment_of(*stamp));
    } else {
        task.created_at = instant_text(now);
    }

    const char* project_name = found.x_values[x_project_name_index];
    if (auto exact = exact_text(found.x_values[x_project_name_exact_index], project_name)) {
        read.project_name = std::move(*exact);
    } else if (project_name != nullptr && !trimmed(project_name).empty()) {
        read.project_name = trimmed(project_name);
    } else {
        for (icalproperty* category : found.categories) {
            const char* value = icalproperty_get_categories(category);
            read.project_name = trimmed(value != nullptr ? value : "");
            if (!read.project_name.empty()) {
                break;
            }
        }
    }
    if (read.project_name.empty()) {
        read.project_name = calendar_name.empty() ? std::string(fallback_project) : calendar_name;
    }
    read.project_id = kept_x(found, x_project_id_index).value_or("");
    if (auto color = kept_x(found, x_project_color_index); color && is_hex_color(*color)) {
        read.project_color = std::move(color);
    }
    read.project_description = exact_text(found.x_values[x_project_description_exact_index],
                                          found.x_values[x_project_description_index]);
    if (!read.project_description) {
        read.project_description = kept_x(found, x_project_description_index);
    }
    read.project_created_at = kept_x(found, x_project_created_at_index);

    if (found.repeats) {
        ++losses.repeating_tasks;
    }
    if (found.related) {
        ++losses.sub_tasks;
    }
    losses.attendees += found.attendees;
    error = found.error;
    for (icalcomponent* child = icalcomponent_get_first_component(todo, ICAL_ANY_COMPONENT);
         child != nullptr; child = icalcomponent_get_next_component(todo, ICAL_ANY_COMPONENT)) {
        if (icalcomponent_isa(child) == ICAL_VALARM_COMPONENT) {
            ++losses.alarms;
        }
        if (!error) {
            error = structural_error(child);
        }
    }
    return read;
}

std::string new_project_id(std::time_t now, std::mt19937_64& random) {
    return "project-" + std::to_string(static_cast<long long>(now) * 1000) + "-" +
           base36_tail(random());
}

}  // namespace

std::string encode_icalendar(const AppData& workspace, std::string_view version, std::time_t now) {
    // The calendar is written without its VTODOs, and each VTODO is built, written and freed on
    // its own, its text put in before the calendar's END line. libical writes every line; one
    // tree of the whole workspace would only cost its allocation and its freeing, and the
    // heap's growth to hold it all at once.
    const Component calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    const std::string prodid = "-//Marbeck//Veltrow " + std::string(version) + "//EN";
    icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(prodid.c_str()));
    add_x_property(calendar.get(), x_calendar_name, "Veltrow");
    const Buffer frame(icalcomponent_as_ical_string_r(calendar.get()));
    const std::string_view frame_text(frame.get());
    // libical ends the text with the calendar's END line.
    const std::string_view head = frame_text.substr(0, frame_text.rfind("END:VCALENDAR"));
    const std::string_view tail = frame_text.substr(head.size());

    std::unordered_map<std::string_view, const Project*> projects;
    for (const Project& project : workspace.projects) {
        projects.emplace(project.id, &project);
    }
    const icaltimetype stamp =
        icaltime_from_timet_with_zone(now, 0, icaltimezone_get_utc_timezone());

    std::string text;
    // About 550 bytes a task, as measured on a workspace with notes on most tasks.
    text.reserve(frame_text.size() + workspace.tasks.size() * 600);
    text.append(head);
    std::string uid;
    std::string categories;
    for (const Task& task : workspace.tasks) {
        categories.clear();
        const Component component(icalcomponent_new(ICAL_VTODO_COMPONENT));
        icalcomponent* todo = component.get();
        uid.assign(task.id).append(own_uid_suffix);
        icalcomponent_add_property(todo, icalproperty_new_uid(uid.c_str()));
        icalcomponent_add_property(todo, icalproperty_new_dtstamp(stamp));
        if (auto created = utc_instant(task.created_at)) {
            icalcomponent_add_property(todo, icalproperty_new_created(*created));
        }
        // CREATED holds whole seconds; a text it cannot give back exactly travels beside it.
        if (!comes_back_exactly(task.created_at)) {
            add_x_property(todo, x_created_at, task.created_at);
        }
        add_text(todo, task.title, Ends::trimmed, icalproperty_new_summary, x_title_exact);
        if (!task.note.empty()) {
            add_text(todo, task.note, Ends::kept, icalproperty_new_description, x_note_exact);
        }
        if (auto due = calendar_day(task.due_date)) {
            icalcomponent_add_property(todo, icalproperty_new_due(*due));
        } else if (!task.due_date.empty()) {
            add_x_property(todo, x_due_date, task.due_date);
        }
        const int priority = task.priority == "high" ? 1 : task.priority == "low" ? 9 : 5;
        icalcomponent_add_property(todo, icalproperty_new_priority(priority));
        if (task.completed) {
            icalcomponent_add_property(todo, icalproperty_new_status(ICAL_STATUS_COMPLETED));
            if (auto completed = utc_instant(task.completed_at.value_or(""))) {
                icalcomponent_add_property(todo, icalproperty_new_completed(*completed));
            }
            icalcomponent_add_property(todo, icalproperty_new_percentcomplete(100));
        } else {
            icalcomponent_add_property(todo, icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
        }
        if (task.completed_at && (!task.completed || !comes_back_exactly(*task.completed_at))) {
            add_x_property(todo, x_completed_at, *task.completed_at);
        }
        if (const auto found = projects.find(task.project_id); found != projects.end()) {
            const Project& project = *found->second;
            const bool name_carried = carried_exactly(project.name, Ends::trimmed);
            const std::string readable_name =
                name_carried ? std::string() : readable_text(project.name);
            const std::string& name = name_carried ? project.name : readable_name;
            // libical writes a CATEGORIES value as a list, leaving its commas and semicolons
            // unescaped, so a name holding one would be read back as several categories. The line
            // is written here instead, the name escaped as the one value it is.
            if (!trimmed(name).empty()) {
                categories.assign("CATEGORIES:").append(escaped_text(name));
            }
            add_x_property(todo, x_project_id, project.id);
            add_x_property(todo, x_project_name, name);
            if (!name_carried) {
                add_x_property(todo, x_project_name_exact, exact_text_value(project.name));
            }
            add_x_property(todo, x_project_color, project.color);
            if (!project.description.empty()) {
                add_text(
                    todo, project.description, Ends::kept,
                    [](const char* value) { return new_x_property(x_project_description, value); },
                    x_project_description_exact);
            }
            add_x_property(todo, x_project_created_at, project.created_at);
        }
        const Buffer todo_text(icalcomponent_as_ical_string_r(todo));
        const std::string_view todo_view(todo_text.get());
        if (categories.empty()) {
            text.append(todo_view);
        } else {
            // libical ends the text with the VTODO's END line.
            const std::size_t end = todo_view.rfind("END:VTODO");
            text.append(todo_view.substr(0, end));
            append_folded(text, categories);
            text.append(todo_view.substr(end));
        }
    }
    text.append(tail);
    return text;
}

Result<IcalendarTasks> decode_icalendar(std::string_view text, std::string_view fallback_project,
                                        std::time_t now) {
    if (!looks_like_icalendar(text)) {
        return invalid("it is not an iCalendar file (it does not begin with BEGIN:VCALENDAR)");
    }
    if (text.find('\0') != std::string_view::npos) {
        return invalid("the file is damaged: it holds a NUL byte");
    }
    if (!simdjson::validate_utf8(text.data(), text.size()) && !is_utf8_unfolded(text)) {
        return invalid("the file is damaged: it is not UTF-8 text");
    }
    const std::string terminated(text);
    const Component root(icalparser_parse_string(terminated.c_str()));
    if (!root) {
        return invalid("the file is damaged: no VCALENDAR in it is complete (it may be cut short)");
    }
    std::vector<icalcomponent*> calendars;
    if (icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT) {
        // The calendar's own lines are checked here, each component's as it is read.
        calendars.push_back(root.get());
        if (auto error = own_structural_error(root.get())) {
            return invalid("the file is damaged: " + *error);
        }
    } else {
        for (icalcomponent* child =
                 icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT);
             child != nullptr;
             child = icalcomponent_get_next_component(root.get(), ICAL_VCALENDAR_COMPONENT)) {
            calendars.push_back(child);
        }
        if (auto error = structural_error(root.get())) {
            return invalid("the file is damaged: " + *error);
        }
    }

    IcalendarTasks read;
    std::size_t todos = 0;
    for (icalcomponent* calendar : calendars) {
        todos += static_cast<std::size_t>(
            icalcomponent_count_components(calendar, ICAL_VTODO_COMPONENT));
    }
    read.tasks.reserve(todos);
    std::optional<std::string> error;
    for (icalcomponent* calendar : calendars) {
        const std::string calendar_name(
            trimmed(x_property(calendar, x_calendar_name).value_or("")));
        for (icalcomponent* child = icalcomponent_get_first_component(calendar, ICAL_ANY_COMPONENT);
             child != nullptr;
             child = icalcomponent_get_next_component(calendar, ICAL_ANY_COMPONENT)) {
            switch (icalcomponent_isa(child)) {
                case ICAL_VTODO_COMPONENT:
                    read.tasks.push_back(
                        read_todo(child, calendar_name, fallback_project, now, read.losses, error));
                    break;
                case ICAL_VEVENT_COMPONENT:
                    ++read.losses.events;
                    error = structural_error(child);
                    break;
                case ICAL_VJOURNAL_COMPONENT:
                    ++read.losses.journal_entries;
                    error = structural_error(child);
                    break;
                default:
                    if (icalcomponent_isa(child) != ICAL_VTIMEZONE_COMPONENT) {
                        ++read.losses.other_entries;
                    }
                    error = structural_error(child);
                    break;
            }
            if (error) {
                return invalid("the file is damaged: " + *error);
            }
        }
    }
    if (read.tasks.empty()) {
        return invalid("it holds no tasks (no VTODO)");
    }
    return read;
}

std::string task_id_for_uid(std::string_view uid) {
    if (uid.size() > own_uid_suffix.size() && uid.ends_with(own_uid_suffix)) {
        return std::string(uid.substr(0, uid.size() - own_uid_suffix.size()));
    }
    // The form of the ids the page makes (a 13-digit number and six base-36 characters), both
    // parts from hashes of the UID: 2^73 ids, so two UIDs of one workspace never meet.
    constexpr std::uint64_t low = 1'000'000'000'000ULL;
    const std::uint64_t number = low + hash_text(uid, 1) % (9 * low);
    return "task-" + std::to_string(number) + "-" + base36_tail(hash_text(uid, 2));
}

AddedTasks add_tasks(AppData& workspace, const IcalendarTasks& read, std::time_t now) {
    AddedTasks added;
    added.losses = read.losses;
    std::unordered_set<std::string> task_ids;
    task_ids.reserve(workspace.tasks.size() + read.tasks.size());
    for (const Task& task : workspace.tasks) {
        task_ids.insert(task.id);
    }
    std::unordered_map<std::string, std::size_t> project_by_id, project_by_name;
    for (std::size_t i = 0; i < workspace.projects.size(); ++i) {
        project_by_id.emplace(workspace.projects[i].id, i);
        project_by_name.emplace(workspace.projects[i].name, i);
    }
    std::random_device seed;
    std::mt19937_64 random(seed());

    for (const IcalendarTask& item : read.tasks) {
        std::string id = task_id_for_uid(item.uid);
        if (!task_ids.insert(id).second) {
            ++added.already_present;
            continue;
        }
        std::size_t project = 0;
        if (auto by_id = project_by_id.find(item.project_id);
            !item.project_id.empty() && by_id != project_by_id.end()) {
            project = by_id->second;
        } else if (auto by_name = project_by_name.find(item.project_name);
                   by_name != project_by_name.end()) {
            project = by_name->second;
        } else {
            Project made;
            made.id = item.project_id;
            while (made.id.empty() || project_by_id.contains(made.id)) {
                made.id = new_project_id(now, random);
            }
            made.name = item.project_name;
            made.description = item.project_description.value_or("");
            made.color = item.project_color.value_or(project_colors[workspace.projects.size() % 6]);
            made.created_at = item.project_created_at.value_or(instant_text(now));
            project = workspace.projects.size();
            project_by_id.emplace(made.id, project);
            project_by_name.emplace(made.name, project);
            workspace.projects.push_back(std::move(made));
            ++added.new_projects;
        }
        Task task = item.task;
        task.id = std::move(id);
        task.project_id = workspace.projects[project].id;
        workspace.tasks.push_back(std::move(task));
        ++added.added;
    }
    return added;
}

}  // namespace veltrow
