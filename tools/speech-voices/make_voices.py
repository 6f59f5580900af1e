#!/usr/bin/env python3
"""Reads dictations aloud into 16 kHz mono WAV files, for the speech tests and the speech benchmark.

Voices: piper (a neural text-to-speech) with published voices from the model hub's
rhasspy/piper-voices (American and British English), and espeak-ng (a formant synthesiser, the
hardest to understand). Each recording can also be mixed with room noise at given signal-to-noise
ratios: a brown-ish hum with a little broadband hiss, seeded, so the same file comes out each time.

    make_voices.py --out DIR --text "Crown rump length twelve millimetres." --name crl
    make_voices.py --out DIR --fixtures tests/fixtures/dictations --snr 20 --snr 10

Writes DIR/<voice>/<snr>/<name>.wav ("clean" for no noise) and DIR/index.json, and skips files that
are already there. Nothing is written under a final name until it is complete.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import wave
from pathlib import Path

import numpy as np

RATE = 16000
PIPER_VOICES = {
    "piper-us-ljspeech": "en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx",
    "piper-us-john": "en/en_US/john/medium/en_US-john-medium.onnx",
    "piper-gb-cori": "en/en_GB/cori/high/en_GB-cori-high.onnx",
}
ESPEAK_VOICES = {"espeak-gb": "en-gb", "espeak-us": "en-us"}
DEFAULT_VOICES = ["piper-us-ljspeech", "piper-gb-cori", "espeak-gb"]


def read_wav(path):
    with wave.open(str(path), "rb") as w:
        channels, width, rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
        if width != 2:
            raise ValueError(f"{path}: {8 * width}-bit samples, expected 16-bit")
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    if channels > 1:
        data = data.reshape(-1, channels).mean(axis=1)
    return data, rate


def resample(data, rate):
    """Linear resampling to 16 kHz after a short moving-average low-pass (enough for speech tests)."""
    if rate == RATE:
        return data
    if rate > RATE:
        taps = int(np.ceil(rate / RATE))
        data = np.convolve(data, np.ones(taps) / taps, mode="same")
    n = int(round(len(data) * RATE / rate))
    return np.interp(np.arange(n) * rate / RATE, np.arange(len(data)), data)


def write_wav(path, data):
    """Writes 16-bit mono 16 kHz PCM, whole or not at all."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    pcm = (np.clip(data, -1.0, 1.0) * 32767.0).astype("<i2")
    fd, tmp = tempfile.mkstemp(prefix="." + path.name + ".", dir=path.parent)
    os.close(fd)
    try:
        with wave.open(tmp, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(pcm.tobytes())
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def room_noise(n, seed):
    """Room noise: low rumble (integrated white noise, high-passed a little) plus some hiss."""
    rng = np.random.default_rng(seed)
    white = rng.standard_normal(n)
    brown = np.cumsum(rng.standard_normal(n))
    brown -= np.convolve(brown, np.ones(801) / 801, mode="same")  # no drift below ~20 Hz
    brown /= np.std(brown) or 1.0
    noise = 0.8 * brown + 0.35 * white
    return noise / (np.std(noise) or 1.0)


def mix(speech, snr_db, seed):
    """Speech with room noise whose power is snr_db below the speech's (measured where it speaks)."""
    active = np.abs(speech) > 0.02 * (np.max(np.abs(speech)) or 1.0)
    power = np.mean(speech[active] ** 2) if active.any() else np.mean(speech**2)
    noise = room_noise(len(speech), seed) * np.sqrt(power / (10 ** (snr_db / 10)))
    out = speech + noise
    peak = np.max(np.abs(out))
    return out / peak * 0.9 if peak > 0.99 else out


class Synthesiser:
    def __init__(self, cache):
        self.cache = Path(cache)
        self.tmp = Path(tempfile.mkdtemp(prefix="voices."))

    def close(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def piper_model(self, voice):
        from huggingface_hub import hf_hub_download  # honours HF_ENDPOINT and the HF_HUB_* variables

        onnx = PIPER_VOICES[voice]
        model = hf_hub_download("rhasspy/piper-voices", onnx)
        config = hf_hub_download("rhasspy/piper-voices", onnx + ".json")
        return model, config

    def speak(self, voice, text):
        out = self.tmp / "speech.wav"
        if voice in PIPER_VOICES:
            model, config = self.piper_model(voice)
            piper = shutil.which("piper") or str(Path(sys.executable).with_name("piper"))
            subprocess.run([piper, "-m", model, "-c", config, "-f", str(out)], input=text.encode("utf8"),
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elif voice in ESPEAK_VOICES:
            subprocess.run(["espeak-ng", "-v", ESPEAK_VOICES[voice], "-s", "150", "-w", str(out), text],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            raise ValueError(f"unknown voice {voice}; known: {', '.join(list(PIPER_VOICES) + list(ESPEAK_VOICES))}")
        data, rate = read_wav(out)
        out.unlink()
        data = resample(data, rate)
        pad = np.zeros(RATE // 4)  # a quarter second either side, as a recorder has
        return np.concatenate([pad, data, pad])


def items_from(args):
    items = []
    if args.text:
        items.append({"name": args.name or "dictation", "transcript": args.text})
    if args.fixtures:
        for path in sorted(Path(args.fixtures).glob("*.json")):
            fixture = json.loads(path.read_text(encoding="utf8"))
            for d in fixture["dictations"]:
                items.append({"name": d["id"], "transcript": d["transcript"], "findings": d.get("findings", {}),
                              "template": fixture.get("template")})
    return items


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--text")
    parser.add_argument("--name")
    parser.add_argument("--fixtures", help="a folder of dictation fixtures (*.json with 'dictations')")
    parser.add_argument("--voice", action="append", help=f"default: {' '.join(DEFAULT_VOICES)}")
    parser.add_argument("--snr", action="append", type=float, default=[], help="add noise at this SNR in dB")
    parser.add_argument("--limit", type=int, default=0, help="only the first N dictations")
    parser.add_argument("--only", action="append", default=[], help="only the dictation with this id (repeatable)")
    args = parser.parse_args(argv)
    items = items_from(args)
    if args.only:
        items = [item for item in items if item["name"] in args.only]
    if args.limit:
        items = items[: args.limit]
    if not items:
        parser.error("nothing to read: give --text or --fixtures")
    out = Path(args.out)
    synth = Synthesiser(out)
    index = []
    try:
        for voice in args.voice or DEFAULT_VOICES:
            for n, item in enumerate(items):
                clean = out / voice / "clean" / f"{item['name']}.wav"
                if not clean.exists():
                    write_wav(clean, synth.speak(voice, item["transcript"]))
                entry = dict(item, voice=voice, snr="clean", wav=str(clean))
                index.append(entry)
                for snr in args.snr:
                    label = f"snr{int(snr)}"
                    noisy = out / voice / label / f"{item['name']}.wav"
                    if not noisy.exists():
                        speech, _ = read_wav(clean)
                        write_wav(noisy, mix(speech, snr, seed=n * 1000 + int(snr)))
                    index.append(dict(item, voice=voice, snr=label, wav=str(noisy)))
    finally:
        synth.close()
    tmp = out / ".index.json.tmp"
    tmp.write_text(json.dumps(index, indent=1), encoding="utf8")
    os.replace(tmp, out / "index.json")
    print(f"{len(index)} recordings in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
