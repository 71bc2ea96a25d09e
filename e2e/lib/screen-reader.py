#!/usr/bin/python3
"""Reads the app's window as a screen reader does, over AT-SPI.

It listens on the accessibility bus for the events a screen reader acts on (children added to an
object, text inserted, states changed, announcements) and answers requests on standard input, one
JSON object a line:

  {"id": 1, "request": "events"}   every event recorded since the last "clear"
  {"id": 2, "request": "clear"}    forgets the recorded events
  {"id": 3, "request": "tree"}     the web page's objects, depth first
  {"id": 4, "request": "focused"}  the object that has the focus, if any

Each answer is one JSON line {"id": ..., "value": ...} (or {"id": ..., "error": ...}). The first
line, "ready", comes once the listeners are registered.
"""

import json
import sys

import pyatspi
from gi.repository import GLib

LISTENED = [
    "object:children-changed",
    "object:text-changed",
    "object:state-changed",
    "object:announcement",
    "object:property-change:accessible-name",
]

# A page's tree is walked to this many objects at most, so a mistake cannot make a request hang.
TREE_LIMIT = 4000

recorded = []


def safe(call, fallback=None):
    try:
        return call()
    except Exception:  # noqa: BLE001 - an object may go away while it is read
        return fallback


def attributes(accessible):
    pairs = safe(accessible.getAttributes, []) or []
    result = {}
    for pair in pairs:
        key, _, value = pair.partition(":")
        result[key] = value
    return result


def text_of(accessible):
    text = safe(accessible.queryText)
    if text is None:
        return None
    # WebKit stands for each child object in its parent's text with U+FFFC.
    return safe(lambda: text.getText(0, -1))


def describe(accessible, with_text=True):
    if accessible is None:
        return None
    described = {
        "role": safe(accessible.getRoleName, ""),
        "name": safe(lambda: accessible.name, ""),
        "description": safe(lambda: accessible.description, ""),
        "attributes": attributes(accessible),
    }
    if with_text:
        described["text"] = text_of(accessible)
    return described


def states(accessible):
    state_set = safe(accessible.getState)
    if state_set is None:
        return []
    return sorted(pyatspi.stateToString(s) for s in state_set.getStates())


def live_ancestor(accessible):
    """The nearest object at or above `accessible` that is marked live, with its live value."""
    current = accessible
    for _ in range(40):
        if current is None:
            return None
        found = attributes(current)
        if "live" in found:
            return {"role": safe(current.getRoleName, ""), "live": found["live"]}
        current = safe(lambda: current.parent)
    return None


def in_page(accessible):
    """Whether the object belongs to a web page (the document, or below one)."""
    current = accessible
    for _ in range(60):
        if current is None:
            return False
        if safe(current.getRole) == pyatspi.ROLE_DOCUMENT_WEB:
            return True
        current = safe(lambda: current.parent)
    return False


def on_event(event):
    source = event.source
    if not in_page(source):
        return
    entry = {
        "type": event.type,
        "detail1": event.detail1,
        "detail2": event.detail2,
        "source": describe(source, with_text=False),
        "sourceLive": live_ancestor(source),
    }
    data = event.any_data
    if isinstance(data, pyatspi.Accessible):
        entry["child"] = describe(data)
        entry["childLive"] = live_ancestor(data)
    elif isinstance(data, str):
        entry["data"] = data
    recorded.append(entry)


def documents():
    desktop = pyatspi.Registry.getDesktop(0)
    found = []

    def visit(accessible, depth):
        if accessible is None or depth > 12:
            return
        if safe(accessible.getRole) == pyatspi.ROLE_DOCUMENT_WEB:
            found.append(accessible)
            return
        for index in range(safe(lambda: accessible.childCount, 0)):
            visit(safe(lambda: accessible.getChildAtIndex(index)), depth + 1)

    for index in range(desktop.childCount):
        visit(safe(lambda: desktop.getChildAtIndex(index)), 0)
    return found


def tree():
    nodes = []

    def visit(accessible, depth):
        if accessible is None or len(nodes) >= TREE_LIMIT:
            return
        node = describe(accessible)
        node["depth"] = depth
        node["states"] = states(accessible)
        nodes.append(node)
        for index in range(safe(lambda: accessible.childCount, 0)):
            visit(safe(lambda: accessible.getChildAtIndex(index)), depth + 1)

    for document in documents():
        visit(document, 0)
    return nodes


def focused():
    for document in documents():
        stack = [document]
        while stack:
            accessible = stack.pop()
            if "focused" in states(accessible):
                node = describe(accessible)
                node["states"] = states(accessible)
                return node
            for index in range(safe(lambda: accessible.childCount, 0)):
                child = safe(lambda: accessible.getChildAtIndex(index))
                if child is not None:
                    stack.append(child)
    return None


def answer(line):
    message = json.loads(line)
    request = message.get("request")
    reply = {"id": message.get("id")}
    try:
        if request == "events":
            reply["value"] = list(recorded)
        elif request == "clear":
            recorded.clear()
            reply["value"] = True
        elif request == "tree":
            reply["value"] = tree()
        elif request == "focused":
            reply["value"] = focused()
        else:
            reply["error"] = f"unknown request {request!r}"
    except Exception as error:  # noqa: BLE001 - the test sees what went wrong
        reply["error"] = f"{type(error).__name__}: {error}"
    print(json.dumps(reply), flush=True)


def on_input(channel, condition):
    if condition & (GLib.IO_HUP | GLib.IO_ERR):
        line = sys.stdin.readline()
        if line.strip():
            answer(line)
        pyatspi.Registry.stop()
        return False
    line = sys.stdin.readline()
    if line == "":
        pyatspi.Registry.stop()
        return False
    if line.strip():
        answer(line)
    return True


def main():
    for kind in LISTENED:
        pyatspi.Registry.registerEventListener(on_event, kind)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_input)
    print("ready", flush=True)
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()
