#!/usr/bin/env python3
"""Parses HL7 v2 messages with python-hl7 (Debian's python3-hl7), an HL7 parser independent of the
program, and prints each as one JSON line: its segments, each a list of fields, each field a list of
repetitions of components (sub-components joined by '&'), every text unescaped the way the parser
reads it. Used by the tests to read what the program wrote and what a listener received."""
import json
import sys

import hl7


def unescape(message, text):
    return message.unescape(text) if text else text


def field_value(message, field):
    reps = []
    for rep in field:
        if isinstance(rep, hl7.Repetition) or isinstance(rep, list):
            comps = []
            for comp in rep:
                if isinstance(comp, list):
                    comps.append("&".join(unescape(message, str(sub)) for sub in comp))
                else:
                    comps.append(unescape(message, str(comp)))
            reps.append(comps)
        else:
            reps.append([unescape(message, str(rep))])
    return reps


def main():
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            raw = f.read().decode("utf-8")
        message = hl7.parse(raw)
        segments = []
        for segment in message:
            name = str(segment[0])
            fields = [name]
            for index in range(1, len(segment)):
                if name == "MSH" and index <= 2:
                    fields.append([[str(segment[index])]])
                    continue
                fields.append(field_value(message, segment[index]))
            segments.append(fields)
        print(json.dumps({"file": path, "segments": segments}))


if __name__ == "__main__":
    main()
