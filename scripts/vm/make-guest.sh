#!/usr/bin/env bash
# Makes the guest that the gadget tests boot, from Debian's packages, in a cache directory:
#
#   scripts/vm/make-guest.sh CACHE
#
# CACHE/vmlinuz is the kernel of Debian's linux-image-amd64 (downloaded with apt-get download and
# unpacked here, never installed), CACHE/initrd.gz a busybox-static initramfs with the modules of
# the USB stack (dummy_hcd, gadgetfs) and of the 9p shares, and scripts/vm/init as its first
# process. The package is kept; both are made again only when the init, the module list or
# busybox changes.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cache=${1:?usage: make-guest.sh CACHE}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# The modules the guest loads; what they depend on comes along.
wanted=(virtio_pci 9pnet_virtio 9p dummy_hcd gadgetfs)

busybox=/bin/busybox
if ldd "$busybox" >/dev/null 2>&1; then
  echo "make-guest.sh: $busybox is not static: install busybox-static" >&2
  exit 1
fi

# The kernel that linux-image-amd64 stands for, after one refresh of the lists if apt does not
# know it yet (a fresh machine).
kernel_package() {
  local package
  package=$(apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1)
  if [[ -z $package ]]; then
    local as_root=()
    ((EUID == 0)) || as_root=(sudo)
    "${as_root[@]}" apt-get update >&2
    package=$(apt-cache depends linux-image-amd64 |
      sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1)
  fi
  [[ -n $package ]] || { echo "make-guest.sh: apt knows no linux-image-amd64" >&2; exit 1; }
  echo "$package"
}

# A cached kernel is used as it is: the guest needs no newer one, and a run must not depend on
# the registry once the cache is there.
if [[ ! -f $cache/kernel.deb || ! -f $cache/kernel.name ]]; then
  package=$(kernel_package)
  echo "== downloading $package" >&2
  rm -rf "$cache/download"
  mkdir -p "$cache/download"
  (cd "$cache/download" && apt-get download "$package" >&2)
  mv "$cache"/download/"$package"_*.deb "$cache/kernel.deb"
  rmdir "$cache/download"
  echo "$package" >"$cache/kernel.name"
fi
package=$(cat "$cache/kernel.name")
release=${package#linux-image-}

key=$(printf '%s\n' "$package" "${wanted[@]}" "$(sha256sum "$here/init" "$busybox")" | sha256sum)
if [[ -f $cache/initrd.gz && -f $cache/vmlinuz && $(cat "$cache/guest.key" 2>/dev/null) == "$key" ]]; then
  exit 0
fi

unpacked=$(mktemp -d "$cache/unpacked.XXXXXX")
staging=$(mktemp -d "$cache/initramfs.XXXXXX")
trap 'rm -rf "$unpacked" "$staging"' EXIT
dpkg-deb -x "$cache/kernel.deb" "$unpacked"
modules=$unpacked/lib/modules/$release

# The module file of a name (names use - and _ alike) and, from the module's own depends= (the
# package has no modules.dep), what it needs loaded first.
module_file() {
  local name=$1 found
  found=$(find "$modules/kernel" \( -name "$name.ko" -o -name "${name//_/-}.ko" -o \
    -name "${name//-/_}.ko" \) -print -quit)
  [[ -n $found ]] || { echo "make-guest.sh: no module $name in $package" >&2; exit 1; }
  echo "$found"
}
declare -A placed=()
order=()
place() {
  local name=$1 file dependency
  [[ -z ${placed[$name]:-} ]] || return 0
  placed[$name]=1
  file=$(module_file "$name")
  for dependency in $(strings "$file" | sed -n 's/^depends=//p' | tr ',' ' '); do
    place "$dependency"
  done
  order+=("$name")
}
for name in "${wanted[@]}"; do place "$name"; done

echo "== making the guest's initramfs (${order[*]})" >&2
mkdir -p "$staging"/{bin,dev,proc,sys,modules}
cp "$busybox" "$staging/bin/busybox"
cp "$here/init" "$staging/init"
chmod 755 "$staging/init"
for name in "${order[@]}"; do
  cp "$(module_file "$name")" "$staging/modules/$name.ko"
done
printf '%s\n' "${order[@]}" >"$staging/modules/order"
(cd "$staging" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1 >"$cache/initrd.gz.partial")
mv "$cache/initrd.gz.partial" "$cache/initrd.gz"
cp "$unpacked/boot/vmlinuz-$release" "$cache/vmlinuz"
echo "$key" >"$cache/guest.key"
