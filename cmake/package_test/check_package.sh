#!/usr/bin/env bash
# Installs the build into a fresh prefix, checks that the headers installed are the
# public API and nothing else, then builds and runs a small program against it twice:
# through find_package(quorvex) and through pkg-config. The headers live under
# PREFIX/include/quorvex and are reached as <quorvex/...> from PREFIX/include: each one
# compiles on its own that way, and none of our folders lands in PREFIX/include itself.
set -euo pipefail
build="$1"; source="$2"; work="$3"
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
for file in bin/quorvex-synapse share/quorvex/matlab/quorvex_Synapse.m \
            include/quorvex/quorvex.h include/quorvex/native/quorvex_synapse.h \
            include/quorvex/population/population.h include/quorvex/files/read_sound.h; do
  [ -e "$work/prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
pcdir="$(dirname "$(find "$work/prefix" -name quorvex.pc | head -n 1)")"
[ -f "$pcdir/quorvex.pc" ] || { echo "not installed: quorvex.pc" >&2; exit 1; }
libdir="$(dirname "$pcdir")"
for room in host synapse spikes fiber gateway native periphery population files; do
  [ ! -e "$work/prefix/include/$room" ] || { echo "include/$room is on the user's include path" >&2; exit 1; }
done
# The installed headers are the API and only the API: each is listed in the install
# manifest (installed as a file, not written by a script); none is a test helper or
# includes a test framework; none of the library's inside is among them; every one is
# reached from quorvex/quorvex.h; and every include of ours in them names an installed
# header.
headers="$(cd "$work/prefix/include" && find quorvex -name '*.h' | sort)"
for header in $headers; do
  grep -qxF "$work/prefix/include/$header" "$build/install_manifest.txt" ||
    { echo "$header is installed but not listed in install_manifest.txt" >&2; exit 1; }
  case "$header" in
    *test*) echo "a test helper is installed: $header" >&2; exit 1 ;;
  esac
done
if grep -rlE '#include <(gtest|gmock)/' "$work/prefix/include/quorvex"; then
  echo "an installed header includes a test framework" >&2
  exit 1
fi
for inside in host/host.h native/native_host.h native/block_pool.h native/uniform_stream.h gateway/gateway.h \
              fiber/fiber_parameters.h population/fiber_group.h population/population_test_support.h \
              files/sound_files.h files/mat_drive.h; do
  [ ! -e "$work/prefix/include/quorvex/$inside" ] || { echo "an internal header is installed: $inside" >&2; exit 1; }
done
reached="quorvex/quorvex.h"
todo="quorvex/quorvex.h"
while [ -n "$todo" ]; do
  next=""
  for header in $todo; do
    for included in $(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*<\(quorvex/[^>]*\)>.*|\1|p' "$work/prefix/include/$header"); do
      [ -e "$work/prefix/include/$included" ] ||
        { echo "$header includes $included, which is not installed" >&2; exit 1; }
      case " $reached " in
        *" $included "*) ;;
        *) reached="$reached $included"; next="$next $included" ;;
      esac
    done
  done
  todo="$next"
done
for header in $headers; do
  case " $reached " in
    *" $header "*) ;;
    *) echo "$header is installed but no part of the API includes it" >&2; exit 1 ;;
  esac
done
cflags="$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags quorvex)"
[[ " $cflags " == *" -I$work/prefix/include "* ]] || { echo "pkg-config --cflags: $cflags" >&2; exit 1; }
if grep -rn '#include "' "$work/prefix/include/quorvex"; then
  echo "an installed header includes by a path of the source tree" >&2
  exit 1
fi
# Every installed header compiles alone, found from the include directory, and with no
# folder of ours on the path the source tree's form does not resolve.
(cd "$work/prefix/include" && find quorvex -name '*.h' | sort) | while read -r header; do
  printf '#include <%s>\n' "$header" |
    c++ -std=c++20 -fsyntax-only -x c++ -I"$work/prefix/include" - ||
    { echo "$header does not compile on its own" >&2; exit 1; }
done
if printf '#include "native/quorvex_synapse.h"\n' |
   c++ -std=c++20 -fsyntax-only -x c++ -I"$work/prefix/include" - 2>/dev/null; then
  echo "native/quorvex_synapse.h resolves from PREFIX/include" >&2
  exit 1
fi
cmake -S "$source" -B "$work/user" -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/user.log"
cmake --build "$work/user" >> "$work/user.log"
"$work/user/package_user"
c++ "$source/package_user.cpp" -o "$work/pkgconfig_user" \
  $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs quorvex) -Wl,-rpath,"$libdir"
"$work/pkgconfig_user"
