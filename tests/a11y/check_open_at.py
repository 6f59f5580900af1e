#!/usr/bin/python3
"""Reads what a screen reader finds in a program started at a location (corvanta --location ...).

Usage: check_open_at.py APP_NAME SECONDS [finalized]

Waits up to SECONDS for the program, then walks its accessible tree and fails (exit 1) when a text
field says it is both editable and read-only, when a field of a finalized report can be edited,
when the screen is there twice (a hidden copy would take the first focus), or when the keyboard
focus is anywhere but on the screen shown."""

import sys
import time

import pyatspi

APP, WAIT = sys.argv[1], float(sys.argv[2])
finalized = len(sys.argv) > 3 and sys.argv[3] == "finalized"
problems = []


def find_app():
    for app in pyatspi.Registry.getDesktop(0):
        if app and app.name == APP:
            return app
    return None


def walk(obj, out, showing=True):
    try:
        states = obj.getState()
        shown = showing and states.contains(pyatspi.STATE_SHOWING)
        out.append((obj, states, shown))
        for i in range(obj.childCount):
            walk(obj.getChildAtIndex(i), out, shown)
    except Exception:
        pass


deadline = time.monotonic() + WAIT
app = None
nodes = []
while time.monotonic() < deadline:
    app = find_app()
    nodes = []
    if app:
        walk(app, nodes)
        # The screen is up once its export button is.
        if any(o.getRoleName() == "push button" and o.name == "Export PDF" for o, _, _ in nodes):
            time.sleep(2)  # and once it has settled
            nodes = []
            walk(app, nodes)
            break
    time.sleep(0.5)
if not app:
    print("PROBLEM: %s never appeared on the accessibility bus" % APP)
    sys.exit(1)

texts = [(o, s, shown) for o, s, shown in nodes if o.getRoleName() in ("text", "entry", "password text")]
print("Text fields: %d (%d shown)" % (len(texts), sum(1 for _, _, sh in texts if sh)))
for o, s, shown in texts:
    editable, read_only = s.contains(pyatspi.STATE_EDITABLE), s.contains(pyatspi.STATE_READ_ONLY)
    if editable and read_only:
        problems.append("the field %r says it is editable and read-only" % o.name)
    if not editable and not read_only:
        problems.append("the field %r says neither editable nor read-only" % o.name)
    if finalized and shown and editable:
        problems.append("the field %r of a finalized report can be edited" % o.name)

exports = [(o, shown) for o, _, shown in nodes if o.getRoleName() == "push button" and o.name == "Export PDF"]
print("Report screens (their Export PDF buttons): %d, %d shown" % (len(exports), sum(1 for _, sh in exports if sh)))
if len(exports) != 1:
    problems.append("the report screen is there %d times" % len(exports))

focused = [(o, shown) for o, s, shown in nodes if s.contains(pyatspi.STATE_FOCUSED)]
for o, shown in focused:
    print("Focus: %s %r%s" % (o.getRoleName(), o.name, "" if shown else " (not shown)"))
    if not shown:
        problems.append("the focus is on %r, which is not shown" % o.name)

for p in problems:
    print("PROBLEM: " + p)
sys.exit(1 if problems else 0)
