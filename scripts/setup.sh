# Sourced by scripts/test and scripts/demo: installs the Debian packages the build needs (only
# those that are missing) and configures and builds the given CMake presets.

lodestar_packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev nlohmann-json3-dev
  g++-mingw-w64-x86-64-posix wine wine64 python3
)

lodestar_install_missing_packages() {
  local missing=()
  local package
  for package in "${lodestar_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  if ((${#missing[@]} == 0)); then
    return 0
  fi
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if ((EUID != 0)); then
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
}

lodestar_build() {
  local preset
  for preset in "$@"; do
    echo "== configure and build: $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)"
  done
}
