#!/usr/bin/env bash
# Installs the build into a fresh prefix, then builds and runs a small program against
# it twice: through find_package(quorvex) and through pkg-config.
set -euo pipefail
build="$1"; source="$2"; work="$3"
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
for file in bin/quorvex-synapse share/quorvex/matlab/quorvex_Synapse.m \
            include/quorvex/native/quorvex_synapse.h; do
  [ -e "$work/prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
pcdir="$(dirname "$(find "$work/prefix" -name quorvex.pc | head -n 1)")"
[ -f "$pcdir/quorvex.pc" ] || { echo "not installed: quorvex.pc" >&2; exit 1; }
libdir="$(dirname "$pcdir")"
cmake -S "$source" -B "$work/user" -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/user.log"
cmake --build "$work/user" >> "$work/user.log"
"$work/user/package_user"
c++ "$source/package_user.cpp" -o "$work/pkgconfig_user" \
  $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs quorvex) -Wl,-rpath,"$libdir"
"$work/pkgconfig_user"
