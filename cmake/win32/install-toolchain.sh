#!/usr/bin/env bash
# Installs what the win32 preset needs and the machine lacks: the 32-bit
# mingw-w64 cross compilers (the -win32 flavour builds the DLL, the -posix
# flavour the tests, which start threads with std::thread), windres and strip
# (the DLL's version resource, the stripped DLL of the ZIP package), Wine
# (32-bit) to run the tests, and clang with lld-link, which build the
# Microsoft-ABI test host.  cpack's ZIP generator is CMake's own.  Does
# nothing when everything is present.
set -euo pipefail

need=()
command -v i686-w64-mingw32-g++-win32 >/dev/null 2>&1 || need+=(g++-mingw-w64-i686-win32)
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-i686-posix)
for tool in i686-w64-mingw32-windres i686-w64-mingw32-strip i686-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null 2>&1 || need+=(binutils-mingw-w64-i686)
done
if ! command -v wine >/dev/null 2>&1 || ! dpkg -s wine32 >/dev/null 2>&1; then
  need+=(wine wine32)
fi
for tool in clang-14 lld-link-14; do
  command -v "$tool" >/dev/null 2>&1 || need+=(clang-14 lld-14)
done
[ ${#need[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
# Wine's 32-bit half comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -qq
# shellcheck disable=SC2046
"${sudo[@]}" apt-get install -y -qq --no-install-recommends $(printf '%s\n' "${need[@]}" | sort -u)
