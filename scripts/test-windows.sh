#!/usr/bin/env bash
# Builds the demo's loader and bindings (they need no Qt) for Windows with Debian's MinGW cross
# compilers and runs the loader's Windows test under wine.
#
# - 32-bit (i686-w64-mingw32-g++): the demo's target. Compiles and links the loader, the bindings
#   and the test program, which proves the 56-byte record assertion, and checks that the library's
#   calling convention really is stdcall there (decorated export names). This machine cannot run
#   32-bit programs, so nothing is run.
# - 64-bit (x86_64-w64-mingw32-g++): the same sources and test program, run under wine64 so that
#   the messages of Windows' own loader are checked for real.
#
# wine runs headless: a console program needs no display, so DISPLAY is dropped; the prefix lives
# in a temporary folder that is removed afterwards, WINEDEBUG=-all keeps wine's own diagnostics
# out of the output, and the Mono and Gecko installers are switched off. Output goes to
# build/windows/.
set -euo pipefail
cd "$(dirname "$0")/.."

out=build/windows
mkdir -p "$out/i686" "$out/x86_64/standin"

sources=(demo/WinUtils.cpp demo/OsLoader.cpp demo/TextCodec.cpp demo/KelvaraInterface.cpp common/Utf8.cpp)
test_program=demo/tests/windows/LoaderWindowsTest.cpp
standin=demo/tests/PartialKelvaraLib.cpp
flags=(-std=c++20 -Wall -Wextra -Wpedantic -Werror -Idemo -Iclient/include -Icommon -O1)
link=(-static -static-libgcc -static-libstdc++)

echo "== 32-bit Windows build"
i686-w64-mingw32-g++ "${flags[@]}" "${sources[@]}" "$test_program" "${link[@]}" -o "$out/i686/LoaderWindowsTest.exe"
i686-w64-mingw32-g++ "${flags[@]}" -c "$standin" -o "$out/i686/PartialKelvaraLib.o"
if ! i686-w64-mingw32-nm "$out/i686/PartialKelvaraLib.o" | grep -q ' T _createCommunicationHandle@0$'; then
    echo "the library's calling convention is not stdcall in the 32-bit build" >&2
    exit 1
fi

echo "== 64-bit Windows build"
x86_64-w64-mingw32-g++ "${flags[@]}" "${sources[@]}" "$test_program" "${link[@]}" -o "$out/x86_64/LoaderWindowsTest.exe"
x86_64-w64-mingw32-g++ "${flags[@]}" -shared "$standin" "${link[@]}" -o "$out/x86_64/standin/KelvaraLib.dll"

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver

prefix=$(mktemp -d)
cleanup() {
    WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
    rm -rf "$prefix"
}
trap cleanup EXIT

echo "== Loader test under wine"
standin_folder="Z:$(realpath "$out/x86_64/standin" | tr / '\\')"
env -u DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    "$wine" "$out/x86_64/LoaderWindowsTest.exe" "$standin_folder"
