#!/usr/bin/env bash
# Sets up the FHIR validator the tests check the program's bundles with (tests/tools/fhir_validator):
# the HL7 validator engine through HAPI FHIR's validation support, with the R4 core definitions, all
# from Maven Central, copied once into ~/.cache/corvanta/fhir-validator (or $CORVANTA_FHIR_VALIDATOR)
# and compiled there; afterwards it runs offline. Quiet when it is set up already. A failure leaves
# the tests that need it skipped, saying why, and the rest of the suite as it is.
# Usage: scripts/lib/fhir_validator.sh
set -uo pipefail

repo_root="$(cd "$(dirname "$0")/../.." && pwd)"
tool="$repo_root/tests/tools/fhir_validator"
dest="${CORVANTA_FHIR_VALIDATOR:-$HOME/.cache/corvanta/fhir-validator}"
stamp="$dest/classes/.made-from"
want="$(cat "$tool/pom.xml" "$tool/ValidateBundles.java" | sha256sum | cut -d' ' -f1)"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -f "$dest/classes/ValidateBundles.class" ]; then
  exit 0
fi
if ! command -v mvn >/dev/null 2>&1 || ! command -v javac >/dev/null 2>&1; then
  echo "fhir_validator: no mvn or javac here: the FHIR validation tests will be skipped" >&2
  exit 0
fi
echo "fhir_validator: fetching the FHIR validator into $dest"
mkdir -p "$dest"
rm -rf "$dest/lib.new" "$dest/classes.new"
if ! mvn -B -q -f "$tool/pom.xml" dependency:copy-dependencies -DoutputDirectory="$dest/lib.new" >"$dest/mvn.log" 2>&1; then
  echo "fhir_validator: Maven could not fetch it (see $dest/mvn.log): the FHIR validation tests will be skipped" >&2
  rm -rf "$dest/lib.new"
  exit 0
fi
mkdir -p "$dest/classes.new"
if ! javac -cp "$dest/lib.new/*" -d "$dest/classes.new" "$tool/ValidateBundles.java" >"$dest/javac.log" 2>&1; then
  echo "fhir_validator: it does not compile (see $dest/javac.log): the FHIR validation tests will be skipped" >&2
  rm -rf "$dest/lib.new" "$dest/classes.new"
  exit 0
fi
echo "$want" >"$dest/classes.new/.made-from"
# The new copy replaces the old only once it is whole.
rm -rf "$dest/lib" "$dest/classes"
mv "$dest/lib.new" "$dest/lib"
mv "$dest/classes.new" "$dest/classes"
rm -f "$dest/mvn.log" "$dest/javac.log"
