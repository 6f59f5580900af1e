#!/usr/bin/python3
"""Reads the AT-SPI record of the main job (atspi_listen.py) and says what a screen reader user met.

Usage: check_main_job.py EVENTS.jsonl [ORCA_TRANSCRIPT [DEMO_LOG]]

Fails (exit 1) when a drop-down list is heard without its value, when nothing was announced, when
the statuses between Stop and the editor were not announced, when a field's description was
re-sent in a flood (more than 20 changes within one tenth of a second), when the editor's opening
sends a screen reader more than EDITOR_EVENTS_AT_MOST changes of children, states and properties,
or when Orca's transcript (when there is one) lacks a status of the job."""

import collections
import json
import sys

records = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
events = [e for e in records if not e.get("bulk")]
bulk = [e for e in records if e.get("bulk")]
problems = []

# What the editor's opening costs a screen reader: the changes it is sent from a second before the
# editor is in place (its widgets are made then) to three seconds after, by kind, and how many of
# them come from objects gone three seconds later (a screen reader that lags finds those dead, and
# spends the longest on them: Orca some 200 ms each).
EDITOR_EVENTS_AT_MOST = 120
EDITOR_GONE_AT_MOST = 20
marks = {}
if len(sys.argv) > 3:
    for line in open(sys.argv[3], errors="replace"):
        if line.startswith("mark: "):
            name, when = line[6:].split()
            marks.setdefault(name, float(when))


def late_gone(es):
    return sum(1 for e in es if e.get("late_gone"))


if "editor" in marks:
    start, end = marks["editor"] - 1.0, marks["editor"] + 3.0
    opening = [e for e in bulk if start <= e["t"] <= end]
    kinds = collections.Counter(e["type"].split(":")[1] for e in opening)
    print("Editor's opening: %d changes (%s), %d from objects gone 3 s later"
          % (len(opening), ", ".join("%s %d" % kv for kv in kinds.most_common()), late_gone(opening)))
    detail = collections.Counter((e["type"], e.get("role"), bool(e.get("late_gone"))) for e in opening)
    for (kind, role, dead), n in detail.most_common(12):
        print("  %4d  %s  %s%s" % (n, kind, role if role else "?", "  (gone 3 s later)" if dead else ""))
    if len(opening) > EDITOR_EVENTS_AT_MOST:
        problems.append("the editor's opening sends %d changes (at most %d)" % (len(opening), EDITOR_EVENTS_AT_MOST))
    if late_gone(opening) > EDITOR_GONE_AT_MOST:
        problems.append("the editor's opening sends %d changes from objects gone 3 s later (at most %d)"
                        % (late_gone(opening), EDITOR_GONE_AT_MOST))
    if "stop" in marks:
        processing = [e for e in bulk if marks["stop"] <= e["t"] < start]
        print("From Stop to the editor: %d changes, %d from objects gone 3 s later" % (len(processing), late_gone(processing)))
# The whole job, phase by phase (between the demo's marks), until the program begins to close.
if marks:
    last = max(marks.values()) + 10
    job = [e for e in bulk if e["t"] <= last]
    print("The whole job: %d changes, %d from objects gone 3 s later" % (len(job), late_gone(job)))
    top = collections.Counter((e["type"], e.get("role"), e.get("parent")) for e in job if e.get("late_gone"))
    for (kind, role, parent), n in top.most_common(10):
        print("  %4d gone 3 s later: %s  %s  in %s" % (n, kind, role or "?", parent or "?"))

# 1. A drop-down list heard with the focus: its name (the label) and the value it shows.
combos = {}
for e in events:
    if e.get("role") == "combo box" and e["type"] == "object:state-changed:focused":
        combos.setdefault(e["name"], e.get("text"))
print("Drop-down lists met with the focus:")
for name, value in combos.items():
    print("  %-50s value heard: %r" % (name, value))
    if not value:
        problems.append("the list %r is heard without its value" % name)

# 2 and 4. Messages that appeared on their own, as notifications.
said = [e["name"] for e in events if e.get("role") == "notification" and e["type"] == "object:state-changed:showing"]
print("Announcements (%d):" % len(said))
for s in said:
    print("  " + s)
if not said:
    problems.append("nothing was announced")

# 3. Fields that await review say so in their description when they get the focus.
pending = [e for e in events if e["type"] == "object:state-changed:focused" and "Awaits review" in (e.get("description") or "")]
print("Focus stops that said they await review: %d" % len(pending))

# 4. Floods of description changes.
times = [e["t"] for e in events if e["type"] == "object:property-change:accessible-description"]
burst, start = 0, 0
for i, t in enumerate(times):
    while times[start] < t - 0.1:
        start += 1
    burst = max(burst, i - start + 1)
print("Description changes: %d in all, at most %d within 0.1 s" % (len(times), burst))
if burst > 20:
    problems.append("a flood of %d description changes within 0.1 s" % burst)

focus = collections.Counter(e.get("role") for e in events if e["type"] == "object:state-changed:focused")
print("Focus stops by role: " + ", ".join("%s %d" % kv for kv in focus.most_common()))

if len(sys.argv) > 2:
    try:
        spoken = [l.strip() for l in open(sys.argv[2], errors="replace")]
        print("Orca transcript: %d lines (%s)" % (len(spoken), sys.argv[2]))
        if spoken:
            # The statuses of the job, each heard at least once, in this order.
            wanted = [("Processing",), ("Stopped",), ("Report opened",), ("All required fields are reviewed",),
                      ("Report saved", "Report finalized")]
            at = 0
            for w in wanted:
                found = next((i for i in range(at, len(spoken)) if any(x in spoken[i] for x in w)), None)
                w = " / ".join(w)
                print("  %-35s %s" % (w, "line %d" % (found + 1) if found is not None else "NOT HEARD"))
                if found is None:
                    problems.append("Orca did not say %r (in its place in the job)" % w)
                else:
                    at = found
    except OSError:
        pass

for p in problems:
    print("PROBLEM: " + p)
sys.exit(1 if problems else 0)
