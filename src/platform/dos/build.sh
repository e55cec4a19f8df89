#!/bin/sh
# Builds the 16-bit DOS program HEXPRY.COM with bcc -Md (a .COM file: code in
# one 64 KiB segment, data, heap and stack in another) from the shared
# modules and the DOS platform layer.
#   build.sh SRC-DIR OUT-DIR
# bcc takes only .c files, so the shared C++ modules, which keep to the C
# subset it accepts, are copied to .c names in OUT-DIR first.
set -e
src=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
for m in hexpry.cpp dirspan.cpp matcher.cpp messages.cpp platform/fnpath.cpp platform/seqscan.cpp; do
  cp "$src/$m" "$out/$(basename "$m" .cpp).c"
done
cp "$src/platform/dos/dosplat.c" "$out/dosplat.c"
cd "$out"
rm -f HEXPRY.COM
bcc -ansi -Md -Dconst= -DHEXPRY_DOS -I"$src" -I"$src/platform" \
    -o HEXPRY.COM hexpry.c dirspan.c matcher.c messages.c fnpath.c seqscan.c dosplat.c
