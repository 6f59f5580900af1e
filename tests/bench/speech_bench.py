#!/usr/bin/env python3
"""The speech benchmark: the reporting service's dictation fixtures read aloud by several voices, with
room noise at a few signal-to-noise ratios, sent as recordings to the reporting service running a real
speech model, and the answers scored.

Per model, voice and noise level it reports
  - the word error rate of the transcript against the text read aloud (numbers written either way
    count as the same words: "fifteen" and "15"),
  - the field precision, recall and F1 of the service's findings against the fixture's findings, the
    way tests/bench/extraction_score scores typed text,
  - wrong numbers: a number in the findings that the dictation does not state or states otherwise
    (a number missed awaits review; a number wrong is a fault),
  - seconds of transcription per second of audio (the service pinned to two cores),
and per model the service's peak memory (VmHWM).

Never a timed test: it takes minutes per model. Run it with the speech tools' venv:

    source scripts/lib/speech.sh
    "$(speech_venv)" tests/bench/speech_bench.py --bin build/bin --models tiny.en base.en \
        --voices piper-us-ljspeech piper-gb-cori espeak-gb --snr 20 --snr 10 --per-template 4

The recordings are made once into the cache (~/.cache/corvanta/voices/fixtures); the models come from
speech_model (scripts/lib/speech.sh). Prints one table and writes --json if given.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time
import urllib.request
import uuid
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
UPLOAD = "/api/v1/pipeline/audio-to-report"

# ---------------------------------------------------------------- word error rate

ONES = {w: i for i, w in enumerate("zero one two three four five six seven eight nine".split())}
ONES["oh"] = 0
ONES["nought"] = 0
TEENS = {w: 10 + i for i, w in enumerate("ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen".split())}
TENS = {w: 20 + 10 * i for i, w in enumerate("twenty thirty forty fifty sixty seventy eighty ninety".split())}


def words_of(text):
    text = text.lower().replace("-", " ").replace("–", " ")
    text = re.sub(r"(\d),(\d{3})", r"\1\2", text)
    return re.findall(r"[a-z']+|\d+(?:\.\d+)?", text)


def numbers_as_digits(words):
    """Runs of number words become one number in digits ("one hundred and forty two" → "142")."""
    out, i = [], 0
    while i < len(words):
        w = words[i]
        if w in ONES or w in TEENS or w in TENS or (w == "a" and i + 1 < len(words) and words[i + 1] == "hundred"):
            total, current, j = 0, 0, i
            while j < len(words):
                x = words[j]
                if x in ONES and x != "oh":
                    current += ONES[x]
                elif x in TEENS:
                    current += TEENS[x]
                elif x in TENS:
                    current += TENS[x]
                elif x == "a" and j + 1 < len(words) and words[j + 1] == "hundred":
                    current += 1
                elif x == "hundred":
                    current = max(current, 1) * 100
                elif x == "thousand":
                    total += max(current, 1) * 1000
                    current = 0
                elif x == "and" and j + 1 < len(words) and (words[j + 1] in ONES or words[j + 1] in TEENS or words[j + 1] in TENS):
                    pass
                else:
                    break
                j += 1
            number = str(total + current)
            if j + 1 < len(words) and words[j] == "point" and (words[j + 1] in ONES):
                digits, j = "", j + 1
                while j < len(words) and words[j] in ONES:
                    digits += str(ONES[words[j]])
                    j += 1
                number += "." + digits
            out.append(number)
            i = j
        else:
            out.append(w)
            i += 1
    return out


def normalised(text):
    return numbers_as_digits(words_of(text))


def word_errors(reference, hypothesis):
    """(edits, reference length): the Levenshtein distance over words."""
    r, h = normalised(reference), normalised(hypothesis)
    previous = list(range(len(h) + 1))
    for i, rw in enumerate(r, 1):
        current = [i]
        for j, hw in enumerate(h, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (rw != hw)))
        previous = current
    return previous[-1], len(r)


# ---------------------------------------------------------------- field scores


def leaves(findings, prefix=""):
    """path → value, the gestational age as one value."""
    out = {}
    if isinstance(findings, dict):
        if set(findings) == {"weeks", "days"}:
            out[prefix] = (findings["weeks"], findings["days"])
            return out
        for key, value in findings.items():
            out.update(leaves(value, f"{prefix}/{key}" if prefix else key))
    elif isinstance(findings, list):
        for i, value in enumerate(findings):
            out.update(leaves(value, f"{prefix}/{i}"))
    else:
        out[prefix] = findings
    return out


# Free-text findings hold the transcript's own words: a description matches when at least half of
# the dictated words are in it, so that a misheard word counts in the word error rate, not as a
# wrong finding.
DESCRIPTIONS = ("uterus/description", "adnexae/")


def same(a, b, path=""):
    if isinstance(a, str) and isinstance(b, str) and any(d in path for d in DESCRIPTIONS):
        x, y = set(normalised(a)), set(normalised(b))
        return bool(x) and len(x & y) / len(x) >= 0.5
    if isinstance(a, bool) or isinstance(b, bool):
        return a is b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return abs(a - b) < 1e-6
    if isinstance(a, str) and isinstance(b, str):
        return a.strip().rstrip(".").lower() == b.strip().rstrip(".").lower()
    return a == b


def score(expected, extracted):
    e, x = leaves(expected), leaves(extracted)
    tp = sum(1 for p, v in x.items() if p in e and same(e[p], v, p))
    fp = len(x) - tp
    fn = sum(1 for p, v in e.items() if p not in x or not same(x[p], v, p))
    wrong = [f"{p}: said {e.get(p, '—')}, got {v}" for p, v in x.items()
             if isinstance(v, (int, float)) and not isinstance(v, bool) and not (p in e and same(e[p], v, p))]
    return tp, fp, fn, wrong


def mismatches(expected, extracted):
    e, x = leaves(expected), leaves(extracted)
    out = [f"{p}: expected {e.get(p, '—')}, extracted {v}" for p, v in x.items() if not (p in e and same(e[p], v, p))]
    out += [f"{p}: expected {v}, extracted —" for p, v in e.items() if p not in x]
    return out


# ---------------------------------------------------------------- the service


class Service:
    def __init__(self, binary, model, cores):
        command = [str(binary), "--port", "0", "--model", str(model), "--max-audio-seconds", "600",
                   "--max-audio-bytes", "40000000"]
        if cores:
            command = ["taskset", "-c", cores] + command
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline().strip()
        if not line.startswith("listening on "):
            self.process.kill()
            raise RuntimeError(f"the reporting service did not start with {model}")
        self.url = "http://" + line[len("listening on "):]

    def pid(self):
        # taskset execs the service: same process.
        return self.process.pid

    def peak_memory_mb(self):
        try:
            for line in Path(f"/proc/{self.pid()}/status").read_text().splitlines():
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        except OSError:
            pass
        return None

    def upload(self, wav):
        boundary = uuid.uuid4().hex
        body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"dictation.wav\"\r\n"
                f"Content-Type: audio/wav\r\n\r\n").encode() + Path(wav).read_bytes() + f"\r\n--{boundary}--\r\n".encode()
        request = urllib.request.Request(self.url + UPLOAD, data=body, method="POST",
                                         headers={"Content-Type": f"multipart/form-data; boundary={boundary}"})
        started = time.monotonic()
        with urllib.request.urlopen(request, timeout=900) as answer:
            result = json.loads(answer.read())
        return result, time.monotonic() - started

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


# ---------------------------------------------------------------- the run


def pick_fixtures(per_template):
    chosen = []
    for path in sorted((ROOT / "tests/fixtures/dictations").glob("*.json")):
        dictations = json.loads(path.read_text(encoding="utf8"))["dictations"]
        step = max(1, len(dictations) // per_template) if per_template else 1
        chosen += dictations[::step][: per_template or None]
    return chosen


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", default=str(ROOT / "build/bin"))
    parser.add_argument("--models", nargs="+", default=["tiny.en", "base.en", "small.en"])
    parser.add_argument("--model-dir", default=os.path.expanduser("~/.cache/corvanta/models"))
    parser.add_argument("--voices", nargs="+", default=["piper-us-ljspeech", "piper-gb-cori", "espeak-gb"])
    parser.add_argument("--snr", action="append", type=float, default=[])
    parser.add_argument("--per-template", type=int, default=4, help="dictations per template (0: all)")
    parser.add_argument("--cores", default="0,1", help="taskset cores for the service ('' for none)")
    parser.add_argument("--voices-dir", default=os.path.expanduser("~/.cache/corvanta/voices/fixtures"))
    parser.add_argument("--json")
    args = parser.parse_args(argv)

    fixtures = pick_fixtures(args.per_template)
    ids = {d["id"] for d in fixtures}
    # The recordings, made once.
    make = [sys.executable, str(ROOT / "tools/speech-voices/make_voices.py"), "--out", args.voices_dir,
            "--fixtures", str(ROOT / "tests/fixtures/dictations")]
    for voice in args.voices:
        make += ["--voice", voice]
    for name in sorted(ids):
        make += ["--only", name]
    for snr in args.snr:
        make += ["--snr", str(snr)]
    env = dict(os.environ, PATH=f"{Path(sys.executable).parent}:{os.environ.get('PATH', '')}")
    subprocess.run(make, check=True, env=env, stdout=subprocess.DEVNULL)
    index = [e for e in json.loads(Path(args.voices_dir, "index.json").read_text())
             if e["name"] in ids and e["voice"] in args.voices and e["snr"] in ["clean"] + [f"snr{int(s)}" for s in args.snr]]

    rows, results = [], []
    for model in args.models:
        path = Path(args.model_dir) / f"ggml-{model}.bin"
        service = Service(Path(args.bin) / "corvanta-reporting-service", path, args.cores)
        try:
            groups = {}
            for entry in index:
                answer, seconds = service.upload(entry["wav"])
                transcript = answer["transcription"]["transcript"]
                findings = answer["extracted_findings"]["findings"]
                edits, length = word_errors(entry["transcript"], transcript)
                tp, fp, fn, wrong = score(entry.get("findings", {}), findings)
                key = (entry["voice"], entry["snr"])
                g = groups.setdefault(key, {"edits": 0, "words": 0, "tp": 0, "fp": 0, "fn": 0, "wrong": [],
                                            "seconds": 0.0, "audio": 0.0})
                g["edits"] += edits
                g["words"] += length
                g["tp"] += tp
                g["fp"] += fp
                g["fn"] += fn
                g["wrong"] += [f"{entry['name']} {w}" for w in wrong]
                g["seconds"] += seconds
                g["audio"] += answer.get("audio_seconds", 0.0)
                results.append(dict(model=model, voice=entry["voice"], snr=entry["snr"], id=entry["name"],
                                    transcript=transcript, edits=edits, words=length, tp=tp, fp=fp, fn=fn,
                                    wrong=wrong, seconds=seconds, findings=findings,
                                    mismatches=mismatches(entry.get("findings", {}), findings)))
            peak = service.peak_memory_mb()
        finally:
            service.close()
        for (voice, snr), g in sorted(groups.items()):
            precision = g["tp"] / (g["tp"] + g["fp"]) if g["tp"] + g["fp"] else 1.0
            recall = g["tp"] / (g["tp"] + g["fn"]) if g["tp"] + g["fn"] else 1.0
            f1 = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
            rows.append(dict(model=model, voice=voice, snr=snr, wer=g["edits"] / max(1, g["words"]), precision=precision,
                             recall=recall, f1=f1, wrong=len(g["wrong"]), wrong_list=g["wrong"],
                             rtf=g["seconds"] / max(1e-9, g["audio"]), peak_mb=peak))

    print(f"{'model':9} {'voice':18} {'noise':6} {'WER':>6} {'prec':>6} {'recall':>6} {'F1':>6} {'wrong':>5} {'s/s':>6} {'peak MB':>8}")
    for r in rows:
        print(f"{r['model']:9} {r['voice']:18} {r['snr']:6} {r['wer']:6.3f} {r['precision']:6.3f} {r['recall']:6.3f} "
              f"{r['f1']:6.3f} {r['wrong']:5d} {r['rtf']:6.3f} {r['peak_mb'] or 0:8.0f}")
    for r in rows:
        for w in r["wrong_list"]:
            print(f"wrong number ({r['model']}, {r['voice']}, {r['snr']}): {w}")
    if args.json:
        Path(args.json).write_text(json.dumps({"rows": rows, "results": results}, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
