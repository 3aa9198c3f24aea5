#!/usr/bin/env bash
# Installs the Debian packages one of the make commands needs, and does nothing when all are there:
#   run   building the node and relaynode-auth and running the demo (make run)
#   deb   run, and dpkg-shlibdeps for the package's Depends (make deb)
#   test  run, and what the unit and end-to-end tests and the io_uring build use (make test, the sanitizer
#         builds, make bench)
#   fuzz  test, and clang's libFuzzer with llvm-symbolizer for its reports (make fuzz)
set -euo pipefail
run=(g++ cmake make ccache pkg-config
     libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
     libssl-dev libsystemd-dev zlib1g-dev libc-ares-dev libgoogle-perftools-dev libsqlite3-dev libpq-dev)
test=(libgtest-dev libgmock-dev python3 curl openssl unzip util-linux iproute2 procps google-perftools
      chromium chromium-driver python3-selenium fonts-wqy-microhei postgresql systemd dpkg-dev prometheus
      liburing-dev)
fuzz=(clang libclang-rt-14-dev llvm)
case "${1:-}" in
  run) pkgs=("${run[@]}") ;;
  deb) pkgs=("${run[@]}" dpkg-dev) ;;
  test) pkgs=("${run[@]}" "${test[@]}") ;;
  fuzz) pkgs=("${run[@]}" "${test[@]}" "${fuzz[@]}") ;;
  *) echo "usage: $0 run|deb|test|fuzz" >&2; exit 2 ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
