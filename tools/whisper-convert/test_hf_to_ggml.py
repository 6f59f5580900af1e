"""Tests of hf_to_ggml over a tiny checkpoint of the test's own: the file's layout as whisper.cpp
reads it, the tensors' names, order, types and values, the vocabulary's bytes, the mel filter bank,
and that a refused or failed conversion leaves nothing behind.

    python -m unittest tools/whisper-convert/test_hf_to_ggml.py
"""

import json
import struct
import sys
import tempfile
import unittest
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import hf_to_ggml  # noqa: E402

CONFIG = {
    "vocab_size": 7,
    "max_source_positions": 3,
    "d_model": 4,
    "encoder_attention_heads": 1,
    "encoder_layers": 1,
    "max_target_positions": 5,
    "decoder_attention_heads": 1,
    "decoder_layers": 1,
    "num_mel_bins": 80,
}
VOCAB = {"a": 0, "b": 1, "\u0120c": 2, "\u010a": 3, "<|endoftext|>": 4}


def shape_of(ggml_name):
    d = CONFIG["d_model"]
    if ggml_name == "encoder.positional_embedding":
        return (CONFIG["max_source_positions"], d)
    if ggml_name == "decoder.positional_embedding":
        return (CONFIG["max_target_positions"], d)
    if ggml_name == "decoder.token_embedding.weight":
        return (CONFIG["vocab_size"], d)
    if ggml_name == "encoder.conv1.weight":
        return (d, CONFIG["num_mel_bins"], 3)
    if ggml_name == "encoder.conv2.weight":
        return (d, d, 3)
    if ggml_name.endswith("mlp.0.weight"):
        return (4 * d, d)
    if ggml_name.endswith("mlp.0.bias"):
        return (4 * d,)
    if ggml_name.endswith("mlp.2.weight"):
        return (d, 4 * d)
    if ggml_name.endswith(".weight") and not ggml_name.endswith("ln.weight") and "ln" not in ggml_name.split(".")[-2]:
        return (d, d)
    return (d,)


def write_safetensors(path, tensors):
    header, body, offset = {}, b"", 0
    for name, array in tensors.items():
        raw = array.astype("<f4").tobytes()
        header[name] = {"dtype": "F32", "shape": list(array.shape), "data_offsets": [offset, offset + len(raw)]}
        body += raw
        offset += len(raw)
    encoded = json.dumps(header).encode()
    Path(path).write_bytes(struct.pack("<Q", len(encoded)) + encoded + body)


def make_checkpoint(folder):
    rng = np.random.default_rng(7)
    tensors = {}
    for ggml_name, source in hf_to_ggml.tensor_plan(CONFIG):
        # Values that float16 holds exactly, as in the published checkpoints.
        tensors[source] = rng.standard_normal(shape_of(ggml_name)).astype(np.float16).astype(np.float32)
    folder = Path(folder)
    (folder / "config.json").write_text(json.dumps(CONFIG))
    (folder / "vocab.json").write_text(json.dumps(VOCAB))
    write_safetensors(folder / "model.safetensors", tensors)
    return tensors


def read_ggml(path):
    data = Path(path).read_bytes()
    at = 0

    def take(fmt):
        nonlocal at
        values = struct.unpack_from(fmt, data, at)
        at += struct.calcsize(fmt)
        return values

    (magic,) = take("<i")
    hparams = take("<11i")
    n_mel, n_fft = take("<ii")
    filters = np.frombuffer(data, "<f4", n_mel * n_fft, at).reshape(n_mel, n_fft)
    at += 4 * n_mel * n_fft
    (n_tokens,) = take("<i")
    tokens = []
    for _ in range(n_tokens):
        (length,) = take("<i")
        tokens.append(data[at : at + length])
        at += length
    tensors = []
    while at < len(data):
        n_dims, name_len, ftype = take("<iii")
        dims = take(f"<{n_dims}i")
        name = data[at : at + name_len].decode()
        at += name_len
        dtype = "<f2" if ftype == 1 else "<f4"
        count = int(np.prod(dims))
        values = np.frombuffer(data, dtype, count, at).reshape(tuple(reversed(dims)))
        at += count * np.dtype(dtype).itemsize
        tensors.append((name, ftype, values))
    return magic, hparams, filters, tokens, tensors


class ConverterTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = Path(self.tmp.name)
        self.source = make_checkpoint(self.dir)

    def tearDown(self):
        self.tmp.cleanup()

    def test_the_file_has_the_engines_layout_and_the_checkpoints_values(self):
        out = self.dir / "ggml-test.bin"
        hf_to_ggml.convert(self.dir, out)
        magic, hparams, filters, tokens, tensors = read_ggml(out)
        self.assertEqual(magic, 0x67676D6C)
        self.assertEqual(hparams, (7, 3, 4, 1, 1, 5, 4, 1, 1, 80, 1))
        self.assertEqual(filters.shape, (80, 201))
        # GPT-2's byte-level spelling undone: "Ġc" is " c", "Ċ" a line break.
        self.assertEqual(tokens, [b"a", b"b", b" c", b"\n", b"<|endoftext|>"])
        plan = hf_to_ggml.tensor_plan(CONFIG)
        self.assertEqual([name for name, _, _ in tensors], [g for g, _ in plan])
        for (name, ftype, values), (_, source) in zip(tensors, plan):
            expected = np.squeeze(self.source[source])
            if name in ("encoder.conv1.bias", "encoder.conv2.bias"):
                expected = expected.reshape(-1, 1)
            with self.subTest(name=name):
                matrix = expected.ndim >= 2 and name not in hf_to_ggml.FLOAT32_TENSORS
                self.assertEqual(ftype, 1 if matrix else 0)
                np.testing.assert_array_equal(values.astype(np.float32), expected)

    def test_mel_filters_are_slaney_normalised_triangles(self):
        filters = hf_to_ggml.mel_filters(80)
        self.assertEqual(filters.dtype, np.float32)
        self.assertTrue((filters >= 0).all())
        peaks = filters.argmax(axis=1)
        self.assertTrue((np.diff(peaks) >= 0).all())
        # Slaney's normalisation gives each triangle unit area over frequency; the bins are 40 Hz wide
        # (16 kHz over 400 points), so wide filters sum to 1/40.
        areas = filters.sum(axis=1) * 40.0
        np.testing.assert_allclose(areas[50:79], 1.0, rtol=0.05)
        # The first filter starts at 0 Hz and peaks in the first bins; the last ends below 8 kHz.
        self.assertLessEqual(peaks[0], 2)
        self.assertEqual(filters[:, 0].max(), 0.0)

    def test_a_refused_or_failed_conversion_leaves_nothing(self):
        out = self.dir / "out" / "ggml-test.bin"
        with self.assertRaises(ValueError):
            hf_to_ggml.convert(self.dir, out, expect_sha1="0" * 40)
        self.assertEqual(list(out.parent.iterdir()), [])
        # A checkpoint without one of its tensors.
        tensors = {k: v for k, v in self.source.items() if k != "model.decoder.layer_norm.bias"}
        write_safetensors(self.dir / "model.safetensors", tensors)
        with self.assertRaises(ValueError):
            hf_to_ggml.convert(self.dir, out)
        self.assertEqual(list(out.parent.iterdir()), [])

    def test_a_damaged_safetensors_file_is_refused(self):
        path = self.dir / "model.safetensors"
        for damage in (b"\x01", struct.pack("<Q", 10**9) + b"{}", struct.pack("<Q", 2) + b"{}"
                       + b"", struct.pack("<Q", 60) + json.dumps(
                           {"x": {"dtype": "F32", "shape": [4], "data_offsets": [0, 400]}}).encode().ljust(60)):
            with self.subTest(damage=damage[:12]):
                path.write_bytes(damage)
                if damage == struct.pack("<Q", 2) + b"{}":
                    self.assertEqual(hf_to_ggml.read_safetensors(path), {})
                    continue
                with self.assertRaises(ValueError):
                    hf_to_ggml.read_safetensors(path)


if __name__ == "__main__":
    unittest.main()
