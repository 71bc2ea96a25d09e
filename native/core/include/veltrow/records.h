// The workspace and its two record kinds. Records are plain values that own their texts; the
// native half never interprets those texts (the database constraints judge them at save time).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veltrow {

struct Project {
    std::string id;
    std::string name;
    std::string description;
    std::string color;
    std::string created_at;

    bool operator==(const Project&) const = default;
};

struct Task {
    std::string id;
    std::string project_id;
    std::string title;
    std::string note;
    std::string due_date;
    std::string priority;
    bool completed = false;
    std::string created_at;
    std::optional<std::string> completed_at;

    bool operator==(const Task&) const = default;
};

// The whole workspace. A record's position is its index in its list; tasks are counted over the
// whole list, not per project.
struct AppData {
    std::vector<Project> projects;
    std::vector<Task> tasks;

    bool operator==(const AppData&) const = default;
};

}  // namespace veltrow
