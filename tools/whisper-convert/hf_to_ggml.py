#!/usr/bin/env python3
"""Turns a Whisper checkpoint in the Hugging Face layout (openai/whisper-*: config.json, vocab.json,
model.safetensors) into the ggml file whisper.cpp loads (ggml-NAME.bin).

The file is written the way whisper.cpp's own converter writes the models it publishes: the same
header, the log-mel filter bank, the GPT-2 byte-level vocabulary, and the
tensors under the original checkpoint's names and in its order, matrices as float16 and vectors,
convolution biases and positional embeddings as float32. For the English models the result is byte
for byte the published ggml file, so the program's published SHA-1 accepts it; `--expect-sha1`
makes the converter refuse a file that differs.

Needs numpy only (the safetensors file is read directly). With `--repo` it fetches the checkpoint
through huggingface_hub, which honours HF_ENDPOINT, HF_HOME, HF_HUB_CACHE, HF_HUB_OFFLINE and the
other HF_HUB_* variables.

    hf_to_ggml.py --repo openai/whisper-base.en --out ~/models/ggml-base.en.bin
    hf_to_ggml.py --dir ./whisper-base.en --out ggml-base.en.bin
"""

import argparse
import hashlib
import json
import os
import struct
import sys
import tempfile
from pathlib import Path

import numpy as np

GGML_MAGIC = 0x67676D6C
SAMPLE_RATE = 16000
N_FFT = 400
CHECKPOINT_FILES = ("config.json", "vocab.json", "model.safetensors")


def bytes_to_unicode():
    """GPT-2's reversible map from bytes to printable characters, as its vocab.json spells tokens."""
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + list(range(ord("®"), ord("ÿ") + 1))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return dict(zip(bs, [chr(c) for c in cs]))


def _hz_to_mel(freq):
    """Slaney's mel scale: linear below 1 kHz, logarithmic above."""
    f_sp = 200.0 / 3
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    freq = np.asanyarray(freq, dtype=np.float64)
    mels = freq / f_sp
    if mels.ndim:
        above = freq >= min_log_hz
        mels[above] = min_log_mel + np.log(freq[above] / min_log_hz) / logstep
    elif freq >= min_log_hz:
        mels = min_log_mel + np.log(freq / min_log_hz) / logstep
    return mels


def _mel_to_hz(mels):
    f_sp = 200.0 / 3
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    freqs = f_sp * mels
    above = mels >= min_log_mel
    freqs[above] = min_log_hz * np.exp(logstep * (mels[above] - min_log_mel))
    return freqs


def mel_filters(n_mels, sr=SAMPLE_RATE, n_fft=N_FFT):
    """The Slaney-normalised triangular mel filter bank Whisper was trained with (librosa's
    filters.mel with its defaults), computed in the same steps and roundings."""
    weights = np.zeros((n_mels, n_fft // 2 + 1), dtype=np.float32)
    fftfreqs = np.linspace(0, float(sr) / 2, int(1 + n_fft // 2), endpoint=True)
    mel_f = _mel_to_hz(np.linspace(_hz_to_mel(0.0), _hz_to_mel(sr / 2.0), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = np.subtract.outer(mel_f, fftfreqs)
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    enorm = 2.0 / (mel_f[2 : n_mels + 2] - mel_f[:n_mels])
    weights *= enorm[:, np.newaxis]
    return weights


SAFETENSORS_DTYPES = {"F32": np.float32, "F16": np.float16, "F64": np.float64}


def read_safetensors(path):
    """name → array for every tensor of a .safetensors file (read whole; bounded by its header)."""
    data = Path(path).read_bytes()
    if len(data) < 8:
        raise ValueError(f"{path}: too short for a safetensors file")
    (header_len,) = struct.unpack("<Q", data[:8])
    if header_len > len(data) - 8 or header_len > 100 * 1024 * 1024:
        raise ValueError(f"{path}: its header length {header_len} does not fit the file")
    header = json.loads(data[8 : 8 + header_len])
    body = memoryview(data)[8 + header_len :]
    tensors = {}
    for name, info in header.items():
        if name == "__metadata__":
            continue
        dtype = SAFETENSORS_DTYPES.get(info["dtype"])
        if dtype is None:
            raise ValueError(f"{path}: tensor {name} has the unsupported type {info['dtype']}")
        start, end = info["data_offsets"]
        if not 0 <= start <= end <= len(body):
            raise ValueError(f"{path}: tensor {name} lies outside the file")
        array = np.frombuffer(body[start:end], dtype=dtype)
        if array.size != int(np.prod(info["shape"], dtype=np.int64)):
            raise ValueError(f"{path}: tensor {name} has {array.size} values for the shape {info['shape']}")
        tensors[name] = array.reshape(info["shape"])
    return tensors


# Per-layer parameter names: the original checkpoint's, then the Hugging Face layout's, in the
# original's order.
ENCODER_BLOCK = [
    ("attn.query.weight", "self_attn.q_proj.weight"),
    ("attn.query.bias", "self_attn.q_proj.bias"),
    ("attn.key.weight", "self_attn.k_proj.weight"),
    ("attn.value.weight", "self_attn.v_proj.weight"),
    ("attn.value.bias", "self_attn.v_proj.bias"),
    ("attn.out.weight", "self_attn.out_proj.weight"),
    ("attn.out.bias", "self_attn.out_proj.bias"),
    ("attn_ln.weight", "self_attn_layer_norm.weight"),
    ("attn_ln.bias", "self_attn_layer_norm.bias"),
    ("mlp.0.weight", "fc1.weight"),
    ("mlp.0.bias", "fc1.bias"),
    ("mlp.2.weight", "fc2.weight"),
    ("mlp.2.bias", "fc2.bias"),
    ("mlp_ln.weight", "final_layer_norm.weight"),
    ("mlp_ln.bias", "final_layer_norm.bias"),
]
DECODER_BLOCK = ENCODER_BLOCK[:9] + [
    ("cross_attn.query.weight", "encoder_attn.q_proj.weight"),
    ("cross_attn.query.bias", "encoder_attn.q_proj.bias"),
    ("cross_attn.key.weight", "encoder_attn.k_proj.weight"),
    ("cross_attn.value.weight", "encoder_attn.v_proj.weight"),
    ("cross_attn.value.bias", "encoder_attn.v_proj.bias"),
    ("cross_attn.out.weight", "encoder_attn.out_proj.weight"),
    ("cross_attn.out.bias", "encoder_attn.out_proj.bias"),
    ("cross_attn_ln.weight", "encoder_attn_layer_norm.weight"),
    ("cross_attn_ln.bias", "encoder_attn_layer_norm.bias"),
] + ENCODER_BLOCK[9:]


def tensor_plan(config):
    """(ggml name, checkpoint name) for every tensor, in the order the published files hold them."""
    plan = [
        ("encoder.positional_embedding", "model.encoder.embed_positions.weight"),
        ("encoder.conv1.weight", "model.encoder.conv1.weight"),
        ("encoder.conv1.bias", "model.encoder.conv1.bias"),
        ("encoder.conv2.weight", "model.encoder.conv2.weight"),
        ("encoder.conv2.bias", "model.encoder.conv2.bias"),
    ]
    for i in range(config["encoder_layers"]):
        plan += [(f"encoder.blocks.{i}.{g}", f"model.encoder.layers.{i}.{h}") for g, h in ENCODER_BLOCK]
    plan += [
        ("encoder.ln_post.weight", "model.encoder.layer_norm.weight"),
        ("encoder.ln_post.bias", "model.encoder.layer_norm.bias"),
        ("decoder.positional_embedding", "model.decoder.embed_positions.weight"),
        ("decoder.token_embedding.weight", "model.decoder.embed_tokens.weight"),
    ]
    for i in range(config["decoder_layers"]):
        plan += [(f"decoder.blocks.{i}.{g}", f"model.decoder.layers.{i}.{h}") for g, h in DECODER_BLOCK]
    plan += [
        ("decoder.ln.weight", "model.decoder.layer_norm.weight"),
        ("decoder.ln.bias", "model.decoder.layer_norm.bias"),
    ]
    return plan


FLOAT32_TENSORS = {
    "encoder.conv1.bias",
    "encoder.conv2.bias",
    "encoder.positional_embedding",
    "decoder.positional_embedding",
}


def write_ggml(model_dir, out):
    """Writes the ggml model of the checkpoint in model_dir to the open binary file `out`."""
    model_dir = Path(model_dir)
    config = json.loads((model_dir / "config.json").read_text(encoding="utf8"))
    vocab = json.loads((model_dir / "vocab.json").read_text(encoding="utf8"))
    tensors = read_safetensors(model_dir / "model.safetensors")

    n_mels = config["num_mel_bins"]
    hparams = [
        config["vocab_size"],
        config["max_source_positions"],
        config["d_model"],
        config["encoder_attention_heads"],
        config["encoder_layers"],
        config["max_target_positions"],
        config["d_model"],
        config["decoder_attention_heads"],
        config["decoder_layers"],
        n_mels,
        1,  # float16 matrices
    ]
    out.write(struct.pack("<i", GGML_MAGIC))
    out.write(struct.pack("<" + "i" * len(hparams), *hparams))

    filters = mel_filters(n_mels)
    out.write(struct.pack("<ii", *filters.shape))
    out.write(filters.astype("<f4").tobytes())

    # The text tokens in id order, <|endoftext|> (50256) among them as in the published English
    # models; the engine names the later special tokens itself.
    byte_decoder = {c: b for b, c in bytes_to_unicode().items()}
    tokens = sorted((idx, tok) for tok, idx in vocab.items())
    if [idx for idx, _ in tokens] != list(range(len(tokens))):
        raise ValueError("vocab.json does not number its tokens 0, 1, 2, … without gaps")
    out.write(struct.pack("<i", len(tokens)))
    for _, tok in tokens:
        raw = tok.encode("utf8") if tok == "<|endoftext|>" else bytes(byte_decoder[c] for c in tok)
        out.write(struct.pack("<i", len(raw)))
        out.write(raw)

    for name, source in tensor_plan(config):
        if source not in tensors:
            raise ValueError(f"the checkpoint has no tensor {source}")
        data = np.squeeze(tensors[source])
        if name in ("encoder.conv1.bias", "encoder.conv2.bias"):
            data = data.reshape(data.shape[0], 1)
        # Whisper was trained and published in float16: every value survives the round trip.
        data = data.astype(np.float16)
        if data.ndim < 2 or name in FLOAT32_TENSORS:
            data, ftype = data.astype("<f4"), 0
        else:
            data, ftype = data.astype("<f2"), 1
        encoded = name.encode("utf8")
        out.write(struct.pack("<iii", data.ndim, len(encoded), ftype))
        out.write(struct.pack("<" + "i" * data.ndim, *reversed(data.shape)))
        out.write(encoded)
        out.write(data.tobytes())


def fetch_checkpoint(repo, revision):
    """The local folder of `repo`'s checkpoint files, fetched through the hub's own client."""
    try:
        from huggingface_hub import snapshot_download
    except ImportError:
        sys.exit("hf_to_ggml: --repo needs the huggingface_hub package (pip install huggingface_hub)")
    return snapshot_download(repo_id=repo, revision=revision, allow_patterns=list(CHECKPOINT_FILES))


def convert(model_dir, out_path, expect_sha1=None):
    """Writes out_path whole or not at all (a temporary file beside it, renamed into place). Gives
    the SHA-1 of what was written."""
    out_path = Path(out_path)
    out_path.parent.mkdir(parents=True, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix="." + out_path.name + ".", dir=out_path.parent)
    try:
        with os.fdopen(fd, "wb") as out:
            write_ggml(model_dir, out)
            out.flush()
            os.fsync(out.fileno())
        sha1 = hashlib.sha1()
        with open(tmp, "rb") as f:
            for chunk in iter(lambda: f.read(1 << 20), b""):
                sha1.update(chunk)
        digest = sha1.hexdigest()
        if expect_sha1 and digest != expect_sha1.lower():
            raise ValueError(f"the converted model's SHA-1 is {digest}, not the expected {expect_sha1}")
        os.replace(tmp, out_path)
        return digest
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--repo", help="a hub repository such as openai/whisper-base.en")
    source.add_argument("--dir", help="a folder holding config.json, vocab.json and model.safetensors")
    parser.add_argument("--revision", default=None, help="the repository's branch, tag or commit")
    parser.add_argument("--out", required=True, help="the ggml file to write (ggml-NAME.bin)")
    parser.add_argument("--expect-sha1", default=None, help="refuse a result whose SHA-1 differs")
    args = parser.parse_args(argv)
    model_dir = fetch_checkpoint(args.repo, args.revision) if args.repo else args.dir
    try:
        digest = convert(model_dir, args.out, args.expect_sha1)
    except (OSError, ValueError, KeyError) as error:
        print(f"hf_to_ggml: {error}", file=sys.stderr)
        return 1
    print(f"{args.out} sha1 {digest}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
