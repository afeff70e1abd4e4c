#!/bin/sh
# Rebuilds the committed font tables from the typefaces:
#
#   tools/fontgen/regenerate.sh
#
# run from anywhere inside the repository. It builds zelvik3-fontgen on its own in
# build/fontgen, rewrites firmware/src/Fonts/{Arial16,TimesNewRoman12,lucidaConsole10}.cpp and
# leaves one glyph sheet PNG per font in build/fontgen/sheets. Set FONT_DIR to use typefaces
# other than Debian's fonts-liberation and fonts-dejavu-core under /usr/share/fonts/truetype.
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/fontgen"
font_dir=${FONT_DIR:-/usr/share/fonts/truetype}

cmake -S "$root/tools/fontgen" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2
mkdir -p "$build/sheets"
"$build/zelvik3-fontgen" --font-dir "$font_dir" --out "$root/firmware/src/Fonts" \
  --sheets "$build/sheets" --list
echo "tables written to firmware/src/Fonts, glyph sheets in build/fontgen/sheets"
