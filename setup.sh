#!/usr/bin/env bash
# Installs what the form needs, builds it and then runs it or its tests.
#   ./setup.sh run    build and run the form in this terminal, from the folder run/
#   ./setup.sh test   build and run the whole test suite
set -euo pipefail
cd "$(dirname "$0")"

mode="${1:-run}"
packages=(g++ cmake make pkg-config dpkg-dev file libgtest-dev libgmock-dev libbenchmark-dev
          libxmp-dev libsdl2-dev libvterm-dev libansilove-dev libtelnet-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null
    apt-get install -y -q "${missing[@]}" >/dev/null
  else
    echo "Please install these packages first (as root):" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

# The tests also open the web page in a real browser (Chromium, the WebSocket gateway, nginx for
# the example site, and Node with npm for the page's pinned packages, web/package-lock.json) and
# log in over SSH (Debian's sshd and ssh client). Node and npm count as there when their commands
# are, wherever they came from. The tests start their own servers: the ones these packages start
# when installed are stopped and disabled again.
if [[ "$mode" == test ]]; then
  test_missing=()
  for p in chromium websockify nginx-light openssh-server openssh-client; do
    dpkg -s "$p" >/dev/null 2>&1 || test_missing+=("$p")
  done
  command -v node >/dev/null || test_missing+=(nodejs)
  command -v npm >/dev/null || test_missing+=(npm)
  if ((${#test_missing[@]})); then
    if [[ $(id -u) -eq 0 ]]; then
      export DEBIAN_FRONTEND=noninteractive
      apt-get update -q >/dev/null
      apt-get install -y -q --no-install-recommends "${test_missing[@]}" >/dev/null
      if command -v systemctl >/dev/null; then
        if [[ " ${test_missing[*]} " == *" nginx-light "* ]]; then
          systemctl disable --now nginx >/dev/null 2>&1 || true
        fi
        if [[ " ${test_missing[*]} " == *" openssh-server "* ]]; then
          systemctl disable --now ssh.service ssh.socket >/dev/null 2>&1 || true
        fi
      fi
    else
      echo "Please install these packages first (as root):" >&2
      echo "  apt-get install ${test_missing[*]}" >&2
      exit 1
    fi
  fi
  if [[ ! -f web/node_modules/.package-lock.json ||
        web/package-lock.json -nt web/node_modules/.package-lock.json ]]; then
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi

werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON
cmake -S . -B build -DHALCYON_WERROR="$werror" >/dev/null
cmake --build build -j"$(nproc)"

case "$mode" in
  run)
    mkdir -p run
    cp build/halcyon.mod run/halcyon.mod 2>/dev/null || true
    cd run && exec ../build/app/halcyon
    ;;
  test)
    cd build && ctest --output-on-failure -j"$(nproc)"
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
