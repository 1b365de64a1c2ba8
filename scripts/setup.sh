#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent: when everything is already there it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libsimdjson-dev
  libhttp-parser-dev libc-ares-dev
  libcurl4-openssl-dev
  libjpeg62-turbo-dev libpng-dev
  libplist-dev libicu-dev libxml2-dev libmd-dev libssl-dev zlib1g-dev libpsl-dev publicsuffix
  thrift-compiler libthrift-dev libboost-dev libsqlite3-dev libminizip-dev unzip
  libwebkit2gtk-4.1-dev xvfb
  openssl nginx squid dante-server apache2
  media-types
  python3
  python3-oauthlib
  python3-feedparser
  python3-aiosmtpd
)

# Locales with a decimal comma let the tests of number formatting under a user's locale
# run. The build does not need them and those tests skip without them, so a machine that
# cannot make them still sets up.
test_locales=(de_DE fr_FR)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
missing_locales=()
for l in "${test_locales[@]}"; do
  if ! locale -a 2>/dev/null | grep -qix "${l}\.utf-\?8"; then
    missing_locales+=("$l")
  fi
done

if ((${#missing[@]} == 0 && ${#missing_locales[@]} == 0)); then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
if ((${#missing[@]} > 0)); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
make_locale() {
  if [[ ! -f /usr/share/i18n/locales/$1 ]]; then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
      --no-install-recommends locales || return 1
  fi
  "${sudo_cmd[@]}" localedef -i "$1" -f UTF-8 "$1.UTF-8"
}
for l in "${missing_locales[@]}"; do
  echo "setup: generating the locale ${l}.UTF-8"
  make_locale "$l" || echo "setup: could not make ${l}.UTF-8; the tests that need it will skip"
done
