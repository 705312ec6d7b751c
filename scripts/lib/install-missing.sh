# Sourced by the scripts that build the tools: installs the Debian packages
# named as arguments that are not installed yet (apt-get update only then),
# as root or through sudo.

# What building the Linux library (with its libusb backend) and its tools takes.
# shellcheck disable=SC2034
build_packages=(cmake make g++ pkg-config libusb-1.0-0-dev libcli11-dev nlohmann-json3-dev)
install_missing() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  echo "== installing ${missing[*]}" >&2
  local as_root=()
  if ((EUID != 0)); then
    command -v sudo >/dev/null || { echo "need root or sudo to install ${missing[*]}" >&2; exit 1; }
    as_root=(sudo)
  fi
  "${as_root[@]}" apt-get update >&2
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >&2
}
