#!/bin/sh
# Builds the 16-bit DOS program HEXPRY.COM with bcc -Md (a .COM file: code in
# one 64 KiB segment, data, heap and stack in another) from the shared
# modules and the DOS platform layer.
#   build.sh SRC-DIR OUT-DIR
# The modules are those of src/sources.txt's groups entry, shared,
# sequential and dos.  bcc takes only .c files, so the C++ modules, which
# keep to the C subset it accepts, are copied to .c names in OUT-DIR first.
set -e
src=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
modules=$(awk '$1 == "entry" || $1 == "shared" || $1 == "sequential" || $1 == "dos" { print $2 }' \
  "$src/sources.txt")
objects=
for m in $modules; do
  c=$(basename "$m" .cpp)
  c=${c%.c}.c
  cp "$src/$m" "$out/$c"
  objects="$objects $c"
done
# the version the program carries, from the project's own line
version=$(sed -n 's/^project(hexpry VERSION \([0-9.]*\).*/\1/p' "$src/../CMakeLists.txt")
[ -n "$version" ] || { echo "build.sh: no version in $src/../CMakeLists.txt" >&2; exit 1; }
cd "$out"
rm -f HEXPRY.COM
# one word per module in $objects
bcc -ansi -Md -Dconst= -DHEXPRY_DOS -DHP_VERSION="\"$version\"" \
    -I"$src" -I"$src/platform" -o HEXPRY.COM $objects
