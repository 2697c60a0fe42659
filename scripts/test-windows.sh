#!/usr/bin/env bash
# Builds the demo's loader and bindings and the client library for Windows with Debian's MinGW
# cross compilers and runs the Windows tests under wine.
#
# - 32-bit (i686-w64-mingw32): the demo's target. Compiles and links the loader, the bindings and
#   the loader's test program, which proves the 56-byte record assertion, compiles the public
#   headers as C (C11 and C99), where the assertion and the stdcall types must hold as well, and
#   checks that the library's calling convention really is stdcall there (decorated names in the
#   stand-in's object file). Builds KelvaraLib.dll and checks that its exports carry the plain
#   names, undecorated.
#   This machine cannot run 32-bit programs, so nothing is run.
# - 64-bit (x86_64-w64-mingw32): the same sources and programs, run under wine64: the loader's test
#   checks the messages of Windows' own loader; the library's test loads KelvaraLib.dll through the
#   demo's bindings and follows a stand-in device on loopback.
#
# The client library uses threads, so it is built with the compilers' POSIX thread model (the
# default win32 model of Debian's MinGW has no std::thread); everything is linked statically.
# Asio and nlohmann/json are header-only; their folders alone are put on the include path, not the
# rest of the build machine's headers.
#
# wine runs headless: a console program needs no display, so DISPLAY is dropped; the prefix lives
# in a temporary folder that is removed afterwards, WINEDEBUG=-all keeps wine's own diagnostics
# out of the output, and the Mono and Gecko installers are switched off. Output goes to
# build/windows/.
set -euo pipefail
cd "$(dirname "$0")/.."

out=build/windows
mkdir -p "$out/i686" "$out/x86_64/standin" "$out/x86_64/library" "$out/include"
ln -sfn /usr/include/asio "$out/include/asio"
ln -sfn /usr/include/asio.hpp "$out/include/asio.hpp"
ln -sfn /usr/include/nlohmann "$out/include/nlohmann"

loader_sources=(demo/WinUtils.cpp demo/OsLoader.cpp demo/TextCodec.cpp demo/KelvaraInterface.cpp common/Utf8.cpp)
json_sources=(common/DecimalInteger.cpp common/JsonParser.cpp common/JsonValue.cpp common/JsonWriter.cpp
    common/Utf8.cpp common/Windows1250.cpp)
library_sources=(client/*.cpp "${json_sources[@]}")
loader_test=demo/tests/windows/LoaderWindowsTest.cpp
library_test=client/tests/windows/LibraryWindowsTest.cpp
standin=demo/tests/PartialKelvaraLib.cpp
c_header_check=client/tests/CHeaderCheck.c
flags=(-std=c++20 -Wall -Wextra -Wpedantic -Werror -Idemo -Iclient/include -I. -O1)
c_flags=(-Wall -Wextra -Wpedantic -Werror -Iclient/include)
library_flags=("${flags[@]}" -Iclient -isystem "$out/include" -D_WIN32_WINNT=0x0601 -DASIO_STANDALONE
    -DASIO_NO_DEPRECATED -DASIO_DISABLE_STD_ALIGNED_ALLOC)
link=(-static -static-libgcc -static-libstdc++)
sockets=(-lws2_32 -lmswsock)

echo "== 32-bit Windows build"
i686-w64-mingw32-g++ "${flags[@]}" "${loader_sources[@]}" "$loader_test" "${link[@]}" -o "$out/i686/LoaderWindowsTest.exe"
for c_standard in c11 c99; do
    i686-w64-mingw32-gcc "-std=$c_standard" "${c_flags[@]}" -c "$c_header_check" -o "$out/i686/CHeaderCheck.o"
done
i686-w64-mingw32-g++ "${flags[@]}" -c "$standin" -o "$out/i686/PartialKelvaraLib.o"
if ! i686-w64-mingw32-nm "$out/i686/PartialKelvaraLib.o" | grep -q ' T _createCommunicationHandle@0$'; then
    echo "the library's calling convention is not stdcall in the 32-bit build" >&2
    exit 1
fi
# --kill-at drops the stdcall decoration (_getPat@12) from the exported names.
i686-w64-mingw32-g++-posix "${library_flags[@]}" -DKELVARA_LIB_BUILD -shared "${library_sources[@]}" "${link[@]}" \
    "${sockets[@]}" -Wl,--kill-at -o "$out/i686/KelvaraLib.dll"
exports=$(i686-w64-mingw32-objdump -p "$out/i686/KelvaraLib.dll" \
    | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -o '[^ ]*$' | grep -v 'Table$' | sort)
expected=$(printf '%s\n' createCallbackHandle createCommunicationHandle deleteCallbackHandle \
    deleteCommunicationHandle findDevices freePatients freeStringArray getPat registerClient setCallbackForComm \
    setDevice setErrorCallback setPatientsChangedCallback setStateChangedCallback startPingTimer stopPingTimer \
    unRegisterClient | sort)
if [ "$exports" != "$expected" ]; then
    echo "the 32-bit KelvaraLib.dll does not export exactly the 17 plain names:" >&2
    diff <(echo "$expected") <(echo "$exports") >&2 || true
    exit 1
fi

echo "== 64-bit Windows build"
x86_64-w64-mingw32-g++ "${flags[@]}" "${loader_sources[@]}" "$loader_test" "${link[@]}" -o "$out/x86_64/LoaderWindowsTest.exe"
x86_64-w64-mingw32-g++ "${flags[@]}" -shared "$standin" "${link[@]}" -o "$out/x86_64/standin/KelvaraLib.dll"
x86_64-w64-mingw32-g++-posix "${library_flags[@]}" -DKELVARA_LIB_BUILD -shared "${library_sources[@]}" "${link[@]}" \
    "${sockets[@]}" -o "$out/x86_64/library/KelvaraLib.dll"
x86_64-w64-mingw32-g++-posix "${library_flags[@]}" "${loader_sources[@]}" common/DecimalInteger.cpp \
    common/JsonParser.cpp common/JsonValue.cpp "$library_test" "${link[@]}" "${sockets[@]}" \
    -o "$out/x86_64/library/LibraryWindowsTest.exe"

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
run_wine() {
    env -u DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" "$@"
}

# Making the prefix runs wine's setup, which also tries to set up the 32-bit half of Windows with
# syswow64\rundll32.exe. This machine has the 64-bit wine only, so that step fails with c0000135
# (a program or library not found); the 64-bit prefix that the tests use is complete without it.
# The prefix is made first, on its own, and its setup's messages are dropped unless it fails.
echo "== wine prefix"
if ! setup_output=$(run_wine wineboot --init 2>&1); then
    echo "$setup_output" >&2
    exit 1
fi
WINEPREFIX="$prefix" "$wineserver" -w

echo "== Loader test under wine"
standin_folder="Z:$(realpath "$out/x86_64/standin" | tr / '\\')"
run_wine "$out/x86_64/LoaderWindowsTest.exe" "$standin_folder"

echo "== Client library test under wine"
run_wine "$out/x86_64/library/LibraryWindowsTest.exe"
