#!/usr/bin/env bash
# Checks the Debian package with lintian (no error, no warning), installs it
# (as root), converts the example with the installed tool, finds its manual
# page, copyright and changelog, and removes the package again.
# Usage: package_test.sh ZIVUVI.DEB EXAMPLE.CSV REFERENCE_ZIVUVI
set -euo pipefail
deb=$1 example=$2 reference=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# lintian exits 0 on info and pedantic tags: those are not asked to be clean.
lintian --fail-on error,warning "$deb"
dpkg -i "$deb"
/usr/bin/zivuvi "$example" "$scratch/installed.bin" , ';' logger
"$reference" "$example" "$scratch/reference.bin" , ';' logger
cmp "$scratch/installed.bin" "$scratch/reference.bin"
# -v7, compressed with the libraries the package depends on.
/usr/bin/zivuvi -v7 "$example" "$scratch/installed7.mat" , ';' logger
"$reference" -v7 "$example" "$scratch/reference7.mat" , ';' logger
cmp "$scratch/installed7.mat" "$scratch/reference7.mat"
# -v7.3, where the build has it: the installed tool finds its libhdf5 module.
if [ -e "$(dirname "$reference")/zivuvi_mat73.so" ]; then
  /usr/bin/zivuvi -v7.3 "$example" "$scratch/installed.mat" , ';' logger
  "$reference" -v7.3 "$example" "$scratch/reference.mat" , ';' logger
  cmp "$scratch/installed.mat" "$scratch/reference.mat"
fi
[ "$(man -w zivuvi)" = /usr/share/man/man1/zivuvi.1.gz ]
grep -q "^License: Expat" /usr/share/doc/zivuvi/copyright
zcat /usr/share/doc/zivuvi/changelog.gz | head -n 1 | grep -q "^zivuvi (1.0)"
dpkg -r zivuvi
[ ! -e /usr/bin/zivuvi ] && [ ! -e /usr/share/man/man1/zivuvi.1.gz ] && [ ! -e /usr/libexec/zivuvi ]
echo "package: 1 passed, 0 failed"
