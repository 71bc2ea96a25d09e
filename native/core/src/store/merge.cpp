// The three-way merge of a window's save (see merge.h).
#include "veltrow/store/merge.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace veltrow {
namespace {

// Takes the stored side's value of one field where the save left it as the base had it.
template <typename Value>
void take_stored_unless_saved_changed(Value& merged, const Value& base, const Value& stored) {
    if (merged == base)
        merged = stored;
}

Project merge_fields(const Project& base, const Project& stored, const Project& saved) {
    Project merged = saved;
    take_stored_unless_saved_changed(merged.name, base.name, stored.name);
    take_stored_unless_saved_changed(merged.description, base.description, stored.description);
    take_stored_unless_saved_changed(merged.color, base.color, stored.color);
    take_stored_unless_saved_changed(merged.created_at, base.created_at, stored.created_at);
    return merged;
}

Task merge_fields(const Task& base, const Task& stored, const Task& saved) {
    Task merged = saved;
    take_stored_unless_saved_changed(merged.project_id, base.project_id, stored.project_id);
    take_stored_unless_saved_changed(merged.title, base.title, stored.title);
    take_stored_unless_saved_changed(merged.note, base.note, stored.note);
    take_stored_unless_saved_changed(merged.due_date, base.due_date, stored.due_date);
    take_stored_unless_saved_changed(merged.priority, base.priority, stored.priority);
    take_stored_unless_saved_changed(merged.created_at, base.created_at, stored.created_at);
    if (merged.completed == base.completed && merged.completed_at == base.completed_at) {
        merged.completed = stored.completed;
        merged.completed_at = stored.completed_at;
    }
    return merged;
}

// Where one id stands on each side.
template <typename Record>
struct Sides {
    const Record* base = nullptr;
    const Record* stored = nullptr;
    const Record* saved = nullptr;
    bool kept = false;  // among the merged records, from the save's side
};

// One kind of record merged: the kept records in the save's order, and those that only the store
// has, each after the record that precedes it in the store's order. One table holds every id with
// its three sides, so each id is hashed once per side.
template <typename Record>
std::vector<Record> merge_records(const std::vector<Record>& base_list,
                                  const std::vector<Record>& stored_list,
                                  const std::vector<Record>& saved_list) {
    std::unordered_map<std::string_view, Sides<Record>> sides;
    sides.reserve(saved_list.size() + stored_list.size() / 8 + 16);
    for (const Record& record : base_list)
        sides[record.id].base = &record;
    std::vector<Sides<Record>*> stored_order;
    stored_order.reserve(stored_list.size());
    for (const Record& record : stored_list) {
        Sides<Record>& side = sides[record.id];
        side.stored = &record;
        stored_order.push_back(&side);
    }
    std::vector<Sides<Record>*> saved_order;
    saved_order.reserve(saved_list.size());
    for (const Record& record : saved_list) {
        Sides<Record>& side = sides[record.id];
        side.saved = &record;
        saved_order.push_back(&side);
    }

    // The records of the save that are kept, in the save's order.
    std::vector<Record> merged;
    merged.reserve(saved_list.size() + 8);
    for (Sides<Record>* side : saved_order) {
        const Record& record = *side->saved;
        if (side->stored != nullptr) {
            if (side->base == nullptr || *side->stored == *side->base) {
                merged.push_back(record);  // added on both sides, or unchanged by the store
            } else if (record == *side->base) {
                merged.push_back(*side->stored);  // changed by the store only
            } else {
                merged.push_back(merge_fields(*side->base, *side->stored, record));
            }
        } else if (side->base == nullptr || !(record == *side->base)) {
            // Added by the save, or deleted by the store but changed by the save.
            merged.push_back(record);
        } else {
            continue;  // deleted by the store, unchanged by the save
        }
        side->kept = true;
    }

    // Records only the store has: added by it, or deleted by the save but changed by the store.
    // Each goes after the record that precedes it in the store's order and is kept, or first.
    std::unordered_map<std::string_view, std::vector<const Record*>> after;
    std::vector<const Record*> first;
    const Record* anchor = nullptr;
    for (const Sides<Record>* side : stored_order) {
        const Record& record = *side->stored;
        if (side->kept) {
            anchor = &record;
            continue;
        }
        if (side->saved != nullptr)
            continue;  // one of the save's records, decided above
        if (side->base != nullptr && record == *side->base)
            continue;  // deleted by the save, unchanged by the store
        (anchor != nullptr ? after[anchor->id] : first).push_back(&record);
    }
    if (first.empty() && after.empty())
        return merged;
    std::vector<Record> ordered;
    ordered.reserve(merged.size() + stored_list.size());
    for (const Record* record : first)
        ordered.push_back(*record);
    for (Record& record : merged) {
        const auto followers = after.find(record.id);
        ordered.push_back(std::move(record));
        if (followers != after.end()) {
            for (const Record* follower : followers->second)
                ordered.push_back(*follower);
        }
    }
    return ordered;
}

}  // namespace

AppData merge_workspaces(const AppData& base, const AppData& stored, const AppData& saved) {
    AppData merged;
    merged.tasks = merge_records(base.tasks, stored.tasks, saved.tasks);
    merged.projects = merge_records(base.projects, stored.projects, saved.projects);

    // A project the merge deleted while a kept task still names it comes back: the save's version
    // of it, else the store's, else the base's, after the merged project that precedes it there.
    std::unordered_set<std::string_view> present;
    for (const Project& project : merged.projects)
        present.insert(project.id);
    std::unordered_set<std::string_view> missing;
    for (const Task& task : merged.tasks) {
        if (!present.contains(task.project_id))
            missing.insert(task.project_id);
    }
    if (missing.empty())
        return merged;
    std::unordered_map<std::string_view, std::vector<Project>> after;
    std::vector<Project> first;
    for (const std::vector<Project>* side : {&saved.projects, &stored.projects, &base.projects}) {
        std::string_view previous;  // the last merged project before it on this side
        for (const Project& project : *side) {
            if (missing.erase(project.id) > 0) {
                (previous.empty() ? first : after[previous]).push_back(project);
            } else if (present.contains(project.id)) {
                previous = project.id;
            }
        }
    }
    std::vector<Project> with_restored = std::move(first);
    with_restored.reserve(merged.projects.size() + after.size());
    for (Project& project : merged.projects) {
        const auto followers = after.find(project.id);
        with_restored.push_back(std::move(project));
        if (followers != after.end()) {
            for (Project& follower : followers->second)
                with_restored.push_back(std::move(follower));
        }
    }
    merged.projects = std::move(with_restored);
    return merged;
}

}  // namespace veltrow
