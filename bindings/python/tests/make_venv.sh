#!/usr/bin/env bash
# Installs the package the way its README says, into a fresh virtual
# environment that sees Debian's python-can: a copy of the sources is built,
# so the source tree stays clean.
#
#   make_venv.sh VENV_DIR PACKAGE_SOURCE_DIR
set -euo pipefail
venv=$1
source=$2
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -r "$source/pyproject.toml" "$source/README.md" "$source/tarvik_can" "$copy/"
"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index --no-deps "$copy"
"$venv/bin/python" -c "import can, tarvik_can; print('tarvik_can installed beside python-can', can.__version__)"
