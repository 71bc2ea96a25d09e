// Fuzzes the iCalendar reader on the path --add takes: any input must give tasks or a failure
// text, never a crash, and tasks that are added must make a workspace the store would take:
// unique ids, every task in a project of the workspace, one of the three priorities, UTF-8 texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "simdjson.h"
#include "veltrow/exchange/icalendar.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool is_utf8(const std::string& text) {
    return simdjson::validate_utf8(text.data(), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto read = veltrow::decode_icalendar(input, "fuzz", 1'780'000'000);
    if (!read) {
        require(!read.error().empty());  // a failure must say what went wrong
        return 0;
    }
    require(!read.value().tasks.empty());
    veltrow::AppData workspace;
    const veltrow::AddedTasks added = veltrow::add_tasks(workspace, read.value(), 1'780'000'000);
    require(added.added + added.already_present == read.value().tasks.size());
    require(added.added == workspace.tasks.size());
    std::unordered_set<std::string> projects, tasks;
    for (const veltrow::Project& project : workspace.projects) {
        require(projects.insert(project.id).second);
        require(is_utf8(project.name) && is_utf8(project.description));
    }
    for (const veltrow::Task& task : workspace.tasks) {
        require(tasks.insert(task.id).second && !task.id.empty());
        require(projects.contains(task.project_id));
        require(task.priority == "low" || task.priority == "medium" || task.priority == "high");
        require(!task.title.empty() && is_utf8(task.title) && is_utf8(task.note));
        require(is_utf8(task.due_date) && is_utf8(task.created_at));
    }
    // A second add of the same tasks finds every one of them.
    const veltrow::AddedTasks again = veltrow::add_tasks(workspace, read.value(), 1'780'000'000);
    require(again.added == 0);
    return 0;
}
