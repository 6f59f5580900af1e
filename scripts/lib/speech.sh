# Shared by scripts/test, scripts/run and the speech benchmark: the Python tools' venv, the speech
# models and the test voices, all kept in the user's cache folder (outside the build folder, so a
# clean checkout or a fresh build reuses them).
#
#   speech_venv                  makes/updates the venv; prints its python
#   speech_model NAME            ggml-NAME.bin (tiny.en, base.en, small.en) in the cache; prints its path
#   speech_voices OUT ARGS...    tools/speech-voices/make_voices.py into OUT
#
# A model comes from the engine's model repository on the hub (the published file, its published
# SHA-1) or, where the hub serves only the original checkpoints, from openai/whisper-NAME through
# tools/whisper-convert (its known SHA-1). The hub is reached through HF_ENDPOINT and the HF_HUB_*
# variables, as the hub's own client does.

speech_cache="${XDG_CACHE_HOME:-$HOME/.cache}/corvanta"
speech_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

speech_venv() {
  local venv="$speech_cache/speech-venv"
  local requirements="$speech_root/tools/speech-voices/requirements.txt"
  local stamp="$venv/.corvanta-requirements"
  if [ ! -x "$venv/bin/python" ] || ! cmp -s "$requirements" "$stamp"; then
    mkdir -p "$speech_cache"
    echo "speech: installing the speech tools' Python packages into $venv" >&2
    python3 -m venv "$venv" >&2 || return 1
    "$venv/bin/pip" install --quiet --disable-pip-version-check -r "$requirements" >&2 || return 1
    cp "$requirements" "$stamp"
  fi
  echo "$venv/bin/python"
}

# name → "published-sha1 converted-sha1 openai-revision"
speech_model_facts() {
  case "$1" in
    tiny.en) echo "c78c86eb1a8faa21b369bcd33207cc90d64ae9df cbf5e1fa3e9ee1676b86237eaa54cb06f81a0f3f 87c7102498dcde7456f24cfd30239ca606ed9063" ;;
    base.en) echo "137c40403d78fd54d454da0f9bd998f78703390c d3ab92d56297310cca9d7e55b4790cbe609a2fc1 911407f4214e0e1d82085af863093ec0b66f9cd6" ;;
    small.en) echo "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022 526dcf20952f885045ecf5e73fc7c7a160f7a812 e8727524f962ee844a7319d92be39ac1bd25655a" ;;
    *) return 1 ;;
  esac
}

speech_model() {
  local name=$1 facts published converted revision
  facts=$(speech_model_facts "$name") || { echo "speech: no such model: $name" >&2; return 1; }
  read -r published converted revision <<<"$facts"
  local dir="$speech_cache/models" file
  file="$dir/ggml-$name.bin"
  mkdir -p "$dir"
  if [ -f "$file" ]; then
    local sha
    sha=$(sha1sum "$file" | cut -d' ' -f1)
    if [ "$sha" = "$published" ] || [ "$sha" = "$converted" ]; then
      echo "$file"
      return 0
    fi
    echo "speech: $file does not match its SHA-1; fetching it again" >&2
    rm -f "$file"
  fi
  case "${HF_HUB_OFFLINE:-}" in 1|true|TRUE|yes|on) echo "speech: HF_HUB_OFFLINE is set; $name is not here" >&2; return 1 ;; esac
  local endpoint="${HF_ENDPOINT:-https://huggingface.co}"
  endpoint=${endpoint%/}
  local part
  part=$(mktemp "$dir/.ggml-$name.XXXXXX")
  if curl -fsSL --retry 2 -o "$part" "$endpoint/ggerganov/whisper.cpp/resolve/main/ggml-$name.bin" 2>/dev/null &&
     [ "$(sha1sum "$part" | cut -d' ' -f1)" = "$published" ]; then
    mv "$part" "$file"
    echo "$file"
    return 0
  fi
  rm -f "$part"
  echo "speech: the hub serves no ggml-$name.bin here; converting openai/whisper-$name" >&2
  local python
  python=$(speech_venv) || return 1
  "$python" "$speech_root/tools/whisper-convert/hf_to_ggml.py" --repo "openai/whisper-$name" --revision "$revision" \
    --out "$file" --expect-sha1 "$converted" >&2 || return 1
  echo "$file"
}

speech_voices() {
  local python
  python=$(speech_venv) || return 1
  PATH="$(dirname "$python"):$PATH" "$python" "$speech_root/tools/speech-voices/make_voices.py" --out "$@"
}
