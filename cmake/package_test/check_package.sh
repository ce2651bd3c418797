#!/usr/bin/env bash
# Installs the build into a fresh prefix, then builds and runs a small program against
# it twice: through find_package(quorvex) and through pkg-config. The headers live under
# PREFIX/include/quorvex and are reached as <quorvex/...> from PREFIX/include: each one
# compiles on its own that way, and none of our folders lands in PREFIX/include itself.
set -euo pipefail
build="$1"; source="$2"; work="$3"
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
for file in bin/quorvex-synapse share/quorvex/matlab/quorvex_Synapse.m \
            include/quorvex/quorvex.h include/quorvex/native/quorvex_synapse.h \
            include/quorvex/population/population.h; do
  [ -e "$work/prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
pcdir="$(dirname "$(find "$work/prefix" -name quorvex.pc | head -n 1)")"
[ -f "$pcdir/quorvex.pc" ] || { echo "not installed: quorvex.pc" >&2; exit 1; }
libdir="$(dirname "$pcdir")"
for room in host synapse spikes fiber gateway native periphery population; do
  [ ! -e "$work/prefix/include/$room" ] || { echo "include/$room is on the user's include path" >&2; exit 1; }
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
