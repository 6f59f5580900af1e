#!/usr/bin/python3
"""Records what a screen reader gets from one program over AT-SPI, one JSON object a line.

Usage: atspi_listen.py APP_NAME OUT.jsonl   (stops on SIGTERM or SIGINT)

Each line: the event's type, the time, and the source's role, name, description, states and, for a
combo box or a text, the text it shows (where a screen reader reads a closed list's value).

Every change of children, of any state and of any property is recorded too, briefly (type, time,
role, name, whether the state was set), and as "gone" when its source no longer exists by the time
it is asked: the work a screen reader does for each, and wastes on the gone ones."""

import json
import signal
import sys
import time

import pyatspi
from gi.repository import GLib

APP, OUT = sys.argv[1], sys.argv[2]
out = open(OUT, "w", buffering=1)

EVENTS = [
    "object:state-changed:focused",
    "object:state-changed:showing",
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "object:selection-changed",
    "object:text-changed",
    "window:activate",
]


def text_of(obj):
    try:
        if "Text" in pyatspi.listInterfaces(obj):
            t = obj.queryText()
            return t.getText(0, t.characterCount)
    except Exception:
        pass
    return None


def labels_of(obj):
    try:
        names = []
        for rel in obj.getRelationSet():
            if rel.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                for i in range(rel.getNTargets()):
                    names.append(rel.getTarget(i).name)
        return names
    except Exception:
        return []


BULK = ["object:children-changed", "object:state-changed", "object:property-change"]


# A screen reader asks about an event's source when it gets round to it, often seconds later: the
# bulk events are looked at again after LATE seconds, and those whose source is gone by then are
# marked "late_gone" (what a screen reader that lags finds dead, and spends the most time on).
LATE = 3.0
pending = []


def on_bulk(event):
    # libatspi's own word that an object it asked about is gone, not the program's.
    if event.type.startswith("object:state-changed:defunct"):
        return
    rec = {"t": round(time.monotonic(), 3), "type": event.type, "bulk": True, "detail1": event.detail1}
    src = None
    try:
        src = event.source
        app = src.getApplication()
        if not app or app.name != APP:
            return
        rec["role"] = src.getRoleName()
        rec["name"] = src.name
        parent = src.parent
        if parent:
            rec["parent"] = "%s %s" % (parent.getRoleName(), parent.name)
    except Exception:  # the source is gone, or its program
        rec["gone"] = True
    pending.append((rec, src))


def gone(src):
    try:
        return src is None or src.getState().contains(pyatspi.STATE_DEFUNCT) or src.getRoleName() is None
    except Exception:
        return True


def look_again(flush=False):
    now = time.monotonic()
    while pending and (flush or pending[0][0]["t"] <= now - LATE):
        rec, src = pending.pop(0)
        if not flush:
            rec["late_gone"] = rec.get("gone", False) or gone(src)
        out.write(json.dumps(rec) + "\n")
    return True


def on_event(event):
    try:
        src = event.source
        app = src.getApplication()
        if not app or app.name != APP:
            return
        states = src.getState()
        if event.type.startswith("object:state-changed") and not event.detail1:
            return
        rec = {
            "t": round(time.monotonic(), 3),
            "type": event.type,
            "role": src.getRoleName(),
            "name": src.name,
            "description": src.description,
            "focused": states.contains(pyatspi.STATE_FOCUSED),
            "any": event.any_data if isinstance(event.any_data, (str, int)) else None,
        }
        if rec["role"] in ("combo box", "text", "entry") or event.type.startswith("object:state-changed:focused"):
            rec["text"] = text_of(src)
            rec["labels"] = labels_of(src)
        if src.getRoleName() == "combo box":
            try:
                rec["selectionInterface"] = "Selection" in pyatspi.listInterfaces(src)
            except Exception:
                pass
        out.write(json.dumps(rec) + "\n")
    except Exception as e:  # a source that went away while we asked
        out.write(json.dumps({"type": "error", "error": str(e)}) + "\n")


def stop(*_):
    look_again(flush=True)
    pyatspi.Registry.stop()
    return False


for kind in EVENTS:
    pyatspi.Registry.registerEventListener(on_event, kind)
for kind in BULK:
    pyatspi.Registry.registerEventListener(on_bulk, kind)
GLib.timeout_add(250, look_again)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, stop)
out.write(json.dumps({"type": "listening"}) + "\n")
pyatspi.Registry.start()
