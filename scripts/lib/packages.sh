# The Debian 12 packages each purpose needs, and their idempotent installation (sourced, not
# run). Asks apt only when something is missing; as root, or through sudo.
#   packages_for PURPOSE...   prints the packages of each purpose, one a line
#   install_packages PKG...   installs those not yet installed
# Purposes: tools (the command-line tool and the simulator), plugin (the SDR++ plug-in alone),
# soapy (the SoapySDR device module), gnuradio (GNU Radio's soapy source and gr-osmosdr), and
# test (everything the whole suite, the cross builds and the demo need besides).

packages_for() {
  local purpose
  for purpose in "$@"; do
    case $purpose in
      build) printf '%s\n' build-essential cmake ninja-build pkg-config ccache libmbedtls-dev ;;
      tools) packages_for build; printf '%s\n' libboost-dev libssl-dev nlohmann-json3-dev ;;
      # The SDR++ core the plug-in links is built from its tree.
      plugin) packages_for build; printf '%s\n' libvolk2-dev libfftw3-dev libglfw3-dev libzstd-dev libgl-dev ;;
      soapy) packages_for build; printf '%s\n' libsoapysdr-dev ;;
      test)
        # GNU Radio is large (about 290 MiB, a minute to install) but the module's test runs it.
        packages_for tools plugin soapy gnuradio
        printf '%s\n' clang libclang-rt-14-dev \
          libgtest-dev libgmock-dev libbenchmark-dev \
          openssl nginx-light python3 python3-websockets dpkg-dev \
          locales-all `# every locale without generation: tests read numbers under de_DE` \
          iproute2 avahi-daemon python3-zeroconf `# discovery tests: responders inside network namespaces` \
          g++-mingw-w64-x86-64-posix wine64 wine `# the Windows build, its tests run under wine` \
          g++-aarch64-linux-gnu qemu-user `# the 64-bit ARM build, its tests run under qemu` \
          soapysdr-tools python3-soapysdr python3-numpy rtl-433 `# the SoapySDR module in real programs`
        ;;
      # GNU Radio's soapy blocks come only with the full package (Qt5, UHD).
      gnuradio) printf '%s\n' gnuradio gr-osmosdr python3-numpy ;;
      *) echo "unknown package purpose: $purpose" >&2; return 1 ;;
    esac
  done
}

install_packages() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "installing: ${missing[*]}"
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  # Packages such as avahi-daemon and nginx start their services on install; the tests run
  # their own copies, so none is started (no announcement on the real network, no port 80).
  local policy=/usr/sbin/policy-rc.d placed=
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" > /dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    placed=1
  fi
  local status=0
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
  if [ -n "$placed" ]; then "${sudo_cmd[@]}" rm -f "$policy"; fi
  return "$status"
}
