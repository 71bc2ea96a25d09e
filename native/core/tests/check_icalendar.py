"""Reads an iCalendar export with an independent parser (Debian's python3-icalendar) and checks it
against the JSON export of the same workspace: the form of every line, then each VTODO's fields.

Usage: check_icalendar.py WORKSPACE.json EXPORT.ics
Exits 0 when the export is right, 1 with the first difference otherwise, and 77 when the
icalendar module is missing.
"""

import datetime
import json
import sys

try:
    import icalendar
except ImportError:
    sys.exit(77)


def fail(message):
    print(message)
    sys.exit(1)


def main(workspace_path, export_path):
    with open(workspace_path, encoding="utf-8") as f:
        workspace = json.load(f)
    with open(export_path, "rb") as f:
        raw = f.read()

    if not raw.endswith(b"\r\n"):
        fail("the export does not end with CRLF")
    for number, line in enumerate(raw.split(b"\r\n")[:-1], start=1):
        if b"\n" in line or b"\r" in line:
            fail(f"line {number} has a bare line end")
        if len(line) > 75:
            fail(f"line {number} is {len(line)} octets long")

    calendar = icalendar.Calendar.from_ical(raw.decode("utf-8"))
    if str(calendar.get("VERSION")) != "2.0":
        fail("VERSION is not 2.0")
    if "Veltrow" not in str(calendar.get("PRODID")):
        fail("PRODID does not name Veltrow")
    if str(calendar.get("X-WR-CALNAME")) != "Veltrow":
        fail("X-WR-CALNAME is not Veltrow")

    todos = [c for c in calendar.walk() if c.name == "VTODO"]
    if len(todos) != len(workspace["tasks"]):
        fail(f"{len(todos)} VTODOs for {len(workspace['tasks'])} tasks")
    projects = {p["id"]: p for p in workspace["projects"]}
    priorities = {"high": 1, "medium": 5, "low": 9}
    for todo, task in zip(todos, workspace["tasks"]):
        label = task["id"]
        expect = [
            ("UID", str(todo.get("UID")), task["id"] + "@veltrow"),
            ("SUMMARY", str(todo.get("SUMMARY")), task["title"]),
            ("PRIORITY", int(todo.get("PRIORITY")), priorities[task["priority"]]),
            ("STATUS", str(todo.get("STATUS")),
             "COMPLETED" if task["completed"] else "NEEDS-ACTION"),
        ]
        # python3-icalendar 4.0 unescapes "\\n" before "\\\\", so it reads a backslash written
        # before an "n" as a line break; such a note is left to the round trip through libical.
        if task["note"] and "\\n" not in task["note"] and "\\N" not in task["note"]:
            expect.append(("DESCRIPTION", str(todo.get("DESCRIPTION")), task["note"]))
        elif not task["note"] and "DESCRIPTION" in todo:
            fail(f"{label}: a DESCRIPTION for an empty note")
        try:
            due = datetime.date.fromisoformat(task["dueDate"])
        except ValueError:
            due = None
        got_due = todo.get("DUE")
        expect.append(("DUE", got_due.dt if got_due is not None else None, due))
        if task["completed"]:
            expect.append(("PERCENT-COMPLETE", int(todo.get("PERCENT-COMPLETE")), 100))
            if todo.get("COMPLETED") is None:
                fail(f"{label}: a done task without COMPLETED")
        project = projects[task["projectId"]]
        categories = todo.get("CATEGORIES")
        if "," not in project["name"]:
            expect.append(("CATEGORIES", [str(c) for c in categories.cats], [project["name"]]))
        expect.append(("X-VELTROW-PROJECT-ID", str(todo.get("X-VELTROW-PROJECT-ID")),
                       project["id"]))
        expect.append(("X-VELTROW-PROJECT-COLOR", str(todo.get("X-VELTROW-PROJECT-COLOR")),
                       project["color"]))
        if todo.get("DTSTAMP") is None or todo.get("CREATED") is None:
            fail(f"{label}: no DTSTAMP or CREATED")
        for name, got, wanted in expect:
            if got != wanted:
                fail(f"{label}: {name} is {got!r}, not {wanted!r}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
