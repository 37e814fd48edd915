#!/usr/bin/env bash
# Puts the sources of lwIP 2.1.3 into .deps/lwip, from Debian's lwip source
# package. The firmware compiles lwIP itself with its own lwipopts.h, as an
# embedded project does: Debian's liblwip is built for a hosted system
# (NO_SYS=0, no DHCP client, no DNS resolver, loopback of 127.0.0.0/8).
# The source lists are made from this machine's own apt sources (deb entries
# turned into deb-src), in a private apt state, so nothing of the system's
# apt configuration changes. Does nothing when .deps/lwip is there.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
dest="$root/.deps/lwip"
version="2.1.3"
[ -f "$dest/src/core/tcp.c" ] && exit 0

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lists/partial" "$tmp/cache/archives/partial" "$tmp/get"

# deb-src entries from the machine's deb entries (one-line and deb822 forms).
: > "$tmp/sources.list"
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >> "$tmp/sources.list"
fi
for f in /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >> "$tmp/sources.list"
done
n=0
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  n=$((n + 1))
  sed 's/^Types:.*/Types: deb-src/' "$f" > "$tmp/src$n.sources"
done
mkdir -p "$tmp/parts"
[ "$n" -gt 0 ] && mv "$tmp"/src*.sources "$tmp/parts/"

apt_options=(
  -o "Dir::Etc::SourceList=$tmp/sources.list"
  -o "Dir::Etc::SourceParts=$tmp/parts"
  -o "Dir::State::Lists=$tmp/lists"
  -o "Dir::Cache=$tmp/cache"
  -o "Debug::NoLocking=1"
)
# apt's download sandbox user cannot write into a private directory.
[ "$(id -u)" -eq 0 ] && apt_options+=(-o "APT::Sandbox::User=root")

echo "fetch-lwip: fetching Debian's lwip $version source package" >&2
apt-get "${apt_options[@]}" update -qq
(cd "$tmp/get" && apt-get "${apt_options[@]}" source --download-only -qq lwip)

orig="$(ls "$tmp"/get/lwip_*.orig.tar.* 2>/dev/null | head -n 1)"
if [ -z "$orig" ]; then
  echo "fetch-lwip: no lwip source package found" >&2
  exit 1
fi
case "$orig" in
  *lwip_"$version"*) ;;
  *) echo "fetch-lwip: warning: $(basename "$orig") is not lwIP $version" >&2 ;;
esac
rm -rf "$dest.new"
mkdir -p "$dest.new"
tar -xf "$orig" -C "$dest.new" --strip-components=1
rm -f "$dest.new/pax_global_header"
mv "$dest.new" "$dest"
echo "fetch-lwip: lwIP sources in $dest" >&2
