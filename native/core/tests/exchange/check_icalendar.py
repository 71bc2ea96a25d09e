"""Reads an iCalendar export with an independent parser (Debian's python3-icalendar) and checks it
against the JSON export of the same workspace: the form of every line, then each VTODO's fields.
A text that its property cannot carry exactly must stand there in its readable form, and whole
in the X-VELTROW-*-EXACT property beside it; any other text must have no such property.

Usage: check_icalendar.py WORKSPACE.json EXPORT.ics
Exits 0 when the export is right, 1 with the first difference otherwise, and 77 when the
icalendar module is missing.
"""

import datetime
import json
import re
import sys
import urllib.parse

try:
    import icalendar
except ImportError:
    sys.exit(77)


def fail(message):
    print(message)
    sys.exit(1)


# The control characters an iCalendar TEXT value cannot hold (all but HTAB, and LF, written "\n").
UNCARRIED = re.compile("[\x00-\x08\x0b-\x1f\x7f]")
# An exact value as this reader must see it: percent-encoded controls, space, "%", "\\", "," and
# ";" in lower case (python3-icalendar decodes some upper-case escapes itself, wrongly), everything
# else as it is.
EXACT_FORM = re.compile(r"(?:[^\x00-\x20\x7f%\\,;]|%(?:[01][0-9a-f]|20|7f|25|5c|2c|3b))*")


def misread(text):
    """python3-icalendar 4.0 unescapes "\\n" before "\\\\", so it reads a backslash written before
    an "n" as a line break, and it loses a backslash written before a comma or a semicolon; such a
    text is left to the round trip through libical."""
    return any(f"\\{c}" in text for c in "nN,;")


# What a backslash stands for before each character it may escape in a TEXT value (RFC 5545,
# 3.3.11).
ESCAPED = {"\\": "\\", ";": ";", ",": ",", "n": "\n", "N": "\n"}


def text_list(value):
    """The texts of a TEXT list value as it is written: split at each comma that is not escaped,
    then unescaped. None when the value is no TEXT: a ";" that is not escaped, or a backslash that
    escapes nothing."""
    texts, current = [], ""
    characters = iter(value)
    for c in characters:
        if c == "\\":
            escaped = ESCAPED.get(next(characters, ""))
            if escaped is None:
                return None
            current += escaped
        elif c == ";":
            return None
        elif c == ",":
            texts.append(current)
            current = ""
        else:
            current += c
    texts.append(current)
    return texts


def written_categories(text):
    """The CATEGORIES values of each VTODO as they stand in the text, folds joined, in order."""
    todos, current = [], None
    for line in re.sub("\r\n[ \t]", "", text).split("\r\n"):
        if line == "BEGIN:VTODO":
            current = []
        elif line == "END:VTODO":
            todos.append(current)
            current = None
        elif current is not None:
            name, _, value = line.partition(":")
            if name.upper() == "CATEGORIES":
                current.append(value)
    return todos


def reads_escaped_commas():
    """True when this icalendar module reads an escaped comma in CATEGORIES as part of one
    category. Version 4 (Debian 12's) unescapes the whole value first and splits it at every comma
    after, so it reads "a\\,b" as two categories; it is asked only about names without a comma."""
    probe = icalendar.Calendar.from_ical(
        "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nCATEGORIES:a\\,b\r\nEND:VTODO\r\nEND:VCALENDAR\r\n")
    todo = next(c for c in probe.walk() if c.name == "VTODO")
    return [str(c) for c in todo.get("CATEGORIES").cats] == ["a,b"]


def readable(text):
    """What the standard property holds of a text: line ends as LF, other controls as spaces."""
    return UNCARRIED.sub(" ", re.sub("\r\n?", "\n", text))


def needs_exact(text, trimmed):
    """True when the standard property cannot give `text` back: a control character, or white
    space at an end that the reader (titles and project names) or libical (spaces, tabs) drops."""
    if UNCARRIED.search(text):
        return True
    if trimmed:
        return text != text.strip(" \t\r\n\f\v")
    return text != text.strip(" \t")


def check_exact(label, component, name, text, trimmed):
    value = component.get(name)
    if not needs_exact(text, trimmed):
        if value is not None:
            fail(f"{label}: {name} for a text its property carries: {text!r}")
        return
    if value is None:
        fail(f"{label}: no {name} for {text!r}")
    if not EXACT_FORM.fullmatch(str(value)):
        fail(f"{label}: {name} is not in the exact form: {str(value)!r}")
    exact = urllib.parse.unquote(str(value), errors="strict")
    if exact != text:
        fail(f"{label}: {name} gives {exact!r}, not {text!r}")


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
        if re.search(b"[\x00-\x08\x0b-\x1f\x7f]", line):
            fail(f"line {number} holds a control character: {line!r}")
        if len(line) > 75:
            fail(f"line {number} is {len(line)} octets long")

    text = raw.decode("utf-8")
    calendar = icalendar.Calendar.from_ical(text)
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
    written = written_categories(text)
    if len(written) != len(todos):
        fail(f"{len(written)} VTODOs in the text, {len(todos)} read")
    escaped_commas_read = reads_escaped_commas()
    for todo, task, written_values in zip(todos, workspace["tasks"], written):
        label = task["id"]
        expect = [
            ("UID", str(todo.get("UID")), task["id"] + "@veltrow"),
            ("PRIORITY", int(todo.get("PRIORITY")), priorities[task["priority"]]),
            ("STATUS", str(todo.get("STATUS")),
             "COMPLETED" if task["completed"] else "NEEDS-ACTION"),
        ]
        # Spaces and tabs at the ends aside, which a reader need not keep.
        if not misread(task["title"]):
            expect.append(("SUMMARY", str(todo.get("SUMMARY")).strip(" \t"),
                           readable(task["title"]).strip(" \t")))
        if task["note"] and not misread(task["note"]):
            expect.append(("DESCRIPTION", str(todo.get("DESCRIPTION")).strip(" \t"),
                           readable(task["note"]).strip(" \t")))
        elif not task["note"] and "DESCRIPTION" in todo:
            fail(f"{label}: a DESCRIPTION for an empty note")
        check_exact(label, todo, "X-VELTROW-TITLE-EXACT", task["title"], trimmed=True)
        check_exact(label, todo, "X-VELTROW-NOTE-EXACT", task["note"], trimmed=False)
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
        shown_name = readable(project["name"])
        if not shown_name.strip(" \t\r\n\f\v"):
            if categories is not None or written_values:
                fail(f"{label}: CATEGORIES for a blank project name")
        else:
            # The name is one category, whatever it holds, escaped as TEXT.
            if len(written_values) != 1:
                fail(f"{label}: {len(written_values)} CATEGORIES lines, not 1")
            expect.append(("CATEGORIES as written", text_list(written_values[0]), [shown_name]))
            if ("," not in shown_name or escaped_commas_read) and not misread(shown_name):
                expect.append(("CATEGORIES", [str(c).strip(" \t") for c in categories.cats],
                               [shown_name.strip(" \t")]))
        check_exact(label, todo, "X-VELTROW-PROJECT-NAME-EXACT", project["name"], trimmed=True)
        check_exact(label, todo, "X-VELTROW-PROJECT-DESCRIPTION-EXACT", project["description"],
                    trimmed=False)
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
