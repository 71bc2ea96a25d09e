#include "veltrow/exchange/codec.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "exchange/codec_internal.h"

namespace veltrow {
namespace {

using detail::invalid_type;
using simdjson::dom::element;
using simdjson::dom::element_type;

// Writes `text` the way a debug dump of a string reads: quoted, with quotes, backslashes and
// control characters escaped.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buffer[12];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
                    out += buffer;
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string describe_float(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";  // a float always shows that it is one: 1.0, not 1
    }
    return text;
}

Failure missing_field(std::string_view name) {
    return Failure{"missing field `" + std::string(name) + "`", {}, FailureKind::invalid_input};
}

Failure duplicate_field(std::string_view name) {
    return Failure{"duplicate field `" + std::string(name) + "`", {}, FailureKind::invalid_input};
}

// One text member of a record: present, and a JSON string.
Result<void> read_text(element value, std::string& target) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) {
        return invalid_type(value, "a string");
    }
    target.assign(text);
    return {};
}

// Walks the members of a record object in the order they came, decoding every known one through
// `read_member(index, value)`; unknown members are skipped. A member given twice is an error, and
// so is a known member that never came, except the one at `optional_index`.
template <std::size_t N, typename ReadMember>
Result<void> read_record(element value, std::string_view struct_name,
                         const std::array<std::string_view, N>& names, ReadMember read_member,
                         std::size_t optional_index = N) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) {
        return invalid_type(value, struct_name);
    }
    std::array<bool, N> seen{};
    for (auto member : object) {
        std::size_t index = 0;
        while (index < N && names[index] != member.key) {
            ++index;
        }
        if (index == N) {
            continue;
        }
        if (seen[index]) {
            return duplicate_field(names[index]);
        }
        seen[index] = true;
        if (auto read = read_member(index, member.value); !read) {
            return std::move(read).failure();
        }
    }
    for (std::size_t index = 0; index < N; ++index) {
        if (!seen[index] && index != optional_index) {
            return missing_field(names[index]);
        }
    }
    return {};
}

constexpr std::array<std::string_view, 5> project_fields = {"id", "name", "description", "color",
                                                            "createdAt"};
constexpr std::array<std::string_view, 9> task_fields = {"id",        "projectId", "title",
                                                         "note",      "dueDate",   "priority",
                                                         "completed", "createdAt", "completedAt"};
constexpr std::array<std::string_view, 2> app_data_fields = {"projects", "tasks"};

Result<void> decode_project(element value, Project& project) {
    return read_record(
        value, "struct Project", project_fields, [&](std::size_t index, element member) {
            std::string* targets[] = {&project.id, &project.name, &project.description,
                                      &project.color, &project.created_at};
            return read_text(member, *targets[index]);
        });
}

// A task's `completedAt` is the one optional member: absent and null both mean none, so it is
// not reported missing.
constexpr std::size_t completed_at_index = 8;
constexpr std::size_t completed_index = 6;

Result<void> decode_task(element value, Task& task) {
    auto read_member = [&](std::size_t index, element member) -> Result<void> {
        if (index == completed_index) {
            if (member.get_bool().get(task.completed) != simdjson::SUCCESS) {
                return invalid_type(member, "a boolean");
            }
            return {};
        }
        if (index == completed_at_index) {
            if (member.is_null()) {
                task.completed_at.reset();
                return {};
            }
            std::string text;
            if (auto read = read_text(member, text); !read) {
                return read;
            }
            task.completed_at = std::move(text);
            return {};
        }
        std::string* targets[] = {&task.id,       &task.project_id, &task.title, &task.note,
                                  &task.due_date, &task.priority,   nullptr,     &task.created_at};
        return read_text(member, *targets[index]);
    };
    return read_record(value, "struct Task", task_fields, read_member, completed_at_index);
}

template <typename Record, typename DecodeOne>
Result<void> decode_list(element value, std::vector<Record>& list, DecodeOne decode_one) {
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) {
        return invalid_type(value, "a sequence");
    }
    list.reserve(array.size());
    for (element item : array) {
        Record record;
        if (auto decoded = decode_one(item, record); !decoded) {
            return decoded;
        }
        list.push_back(std::move(record));
    }
    return {};
}

}  // namespace

namespace detail {

std::string describe_unexpected(element value) {
    switch (value.type()) {
        case element_type::NULL_VALUE:
            return "null";
        case element_type::BOOL:
            return value.get_bool().value() ? "boolean `true`" : "boolean `false`";
        case element_type::INT64:
            return "integer `" + std::to_string(value.get_int64().value()) + "`";
        case element_type::UINT64:
            return "integer `" + std::to_string(value.get_uint64().value()) + "`";
        case element_type::DOUBLE:
            return "floating point `" + describe_float(value.get_double().value()) + "`";
        case element_type::STRING:
            return "string " + debug_quoted(value.get_string().value());
        case element_type::ARRAY:
            return "sequence";
        case element_type::OBJECT:
            return "map";
    }
    return "unknown value";
}

Failure invalid_type(element value, std::string_view expected) {
    return Failure{
        "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected),
        {},
        FailureKind::invalid_input};
}

Failure invalid_json(simdjson::error_code code) {
    return Failure{std::string("invalid JSON: ") + simdjson::error_message(code),
                   {},
                   FailureKind::invalid_input};
}

Result<AppData> decode_app_data(element root) {
    AppData workspace;
    auto read = read_record(
        root, "struct AppData", app_data_fields, [&](std::size_t index, element member) {
            return index == 0 ? decode_list(member, workspace.projects, decode_project)
                              : decode_list(member, workspace.tasks, decode_task);
        });
    if (!read) {
        return std::move(read).failure();
    }
    return workspace;
}

}  // namespace detail

Result<AppData> decode_app_data(std::string_view json) {
    simdjson::dom::parser parser;
    element root;
    if (auto code = parser.parse(json.data(), json.size()).get(root); code != simdjson::SUCCESS) {
        return detail::invalid_json(code);
    }
    return detail::decode_app_data(root);
}

// Whether any of the eight bytes of `word` must be escaped in a JSON string: a control character
// (below 0x20), the quotation mark or the backslash. Each test is exact about whether some byte
// matches, which is all that is asked.
bool needs_escape(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto has_zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
    return (below_space | has_zero_byte(word ^ (ones * '"')) |
            has_zero_byte(word ^ (ones * '\\'))) != 0;
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Texts are mostly plain: eight bytes are passed over at once while none needs escaping.
        if (i + 8 <= text.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + i, 8);
            if (!needs_escape(word)) {
                i += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(text.data() + start, i - start);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xf]);
        }
        ++i;
        start = i;
    }
    out.append(text.data() + start, text.size() - start);
    out.push_back('"');
}

std::string encode_app_data(const AppData& workspace) {
    // Size the buffer once: every text plus the fixed member names and punctuation.
    std::size_t size = 32;
    for (const Project& p : workspace.projects) {
        size += 64 + p.id.size() + p.name.size() + p.description.size() + p.color.size() +
                p.created_at.size();
    }
    for (const Task& t : workspace.tasks) {
        size += 140 + t.id.size() + t.project_id.size() + t.title.size() + t.note.size() +
                t.due_date.size() + t.priority.size() + t.created_at.size() +
                (t.completed_at ? t.completed_at->size() : 0);
    }
    std::string out;
    out.reserve(size);

    out += "{\"projects\":[";
    bool first = true;
    for (const Project& p : workspace.projects) {
        out += first ? "{\"id\":" : ",{\"id\":";
        first = false;
        append_json_string(out, p.id);
        out += ",\"name\":";
        append_json_string(out, p.name);
        out += ",\"description\":";
        append_json_string(out, p.description);
        out += ",\"color\":";
        append_json_string(out, p.color);
        out += ",\"createdAt\":";
        append_json_string(out, p.created_at);
        out.push_back('}');
    }
    out += "],\"tasks\":[";
    first = true;
    for (const Task& t : workspace.tasks) {
        out += first ? "{\"id\":" : ",{\"id\":";
        first = false;
        append_json_string(out, t.id);
        out += ",\"projectId\":";
        append_json_string(out, t.project_id);
        out += ",\"title\":";
        append_json_string(out, t.title);
        out += ",\"note\":";
        append_json_string(out, t.note);
        out += ",\"dueDate\":";
        append_json_string(out, t.due_date);
        out += ",\"priority\":";
        append_json_string(out, t.priority);
        out += t.completed ? ",\"completed\":true" : ",\"completed\":false";
        out += ",\"createdAt\":";
        append_json_string(out, t.created_at);
        if (t.completed_at) {
            out += ",\"completedAt\":";
            append_json_string(out, *t.completed_at);
            out.push_back('}');
        } else {
            out += ",\"completedAt\":null}";
        }
    }
    out += "]}";
    return out;
}

}  // namespace veltrow
