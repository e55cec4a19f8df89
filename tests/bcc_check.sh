#!/bin/sh
# Compiles the shared modules with bcc, as the DOS build does, to keep them
# within its C subset (bcc takes const in only some places, so it is
# defined away, as the DOS build does).  Exits 77 (skipped) when bcc is not installed.
src=$(cd "$1" && pwd) || exit 1
command -v bcc >/dev/null 2>&1 || { echo "bcc not installed: skipped"; exit 77; }
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
# the modules of src/sources.txt that the DOS program is built from
modules=$(awk '$1 == "entry" || $1 == "shared" || $1 == "sequential" { print $2 }' \
  "$src/sources.txt")
[ -n "$modules" ] || { echo "no modules listed in $src/sources.txt"; exit 1; }
for m in $modules; do
  base=$(basename "$m" .cpp)
  cp "$src/$m" "$tmp/$base.c"
  (cd "$tmp" && bcc -ansi -Md -Dconst= -DHEXPRY_DOS -DHP_VERSION='"0"' -I"$src" -I"$src/platform" -c "$base.c" -o "$base.o") || exit 1
done
echo "shared modules compile with bcc"
