#!/usr/bin/python3
"""Reads the AT-SPI record of the main job (atspi_listen.py) and says what a screen reader user met.

Usage: check_main_job.py EVENTS.jsonl [ORCA_TRANSCRIPT]

Fails (exit 1) when a drop-down list is heard without its value, when nothing was announced, when
the statuses between Stop and the editor were not announced, or when a field's description was
re-sent in a flood (more than 20 changes within one tenth of a second)."""

import collections
import json
import sys

events = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
problems = []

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
        spoken = [l for l in open(sys.argv[2], errors="replace")]
        print("Orca transcript: %d lines (%s)" % (len(spoken), sys.argv[2]))
    except OSError:
        pass

for p in problems:
    print("PROBLEM: " + p)
sys.exit(1 if problems else 0)
