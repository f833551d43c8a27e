# Sourced by scripts/test and scripts/demo: installs the Debian packages a build needs (only
# those that are missing) and configures and builds CMake presets.

# What the programs alone need: lodestar64-sim, HALVORA_AT and the modem emulator (the demo).
lodestar_demo_packages=(cmake ninja-build g++ nlohmann-json3-dev libssl-dev)
# Everything: the tests, the Windows cross build and the Wine suite as well (scripts/test, CI).
lodestar_packages=(
  "${lodestar_demo_packages[@]}" pkg-config
  libgtest-dev libgmock-dev
  scdoc groff-base python3-pefile
  g++-mingw-w64-x86-64-posix wine wine64 python3
  python3-jsonschema python3-cram
  chromium chromium-driver python3-selenium  # the fleet report's page in a real browser
)

# Installs the given packages that are missing; without arguments, all of lodestar_packages.
lodestar_install_missing_packages() {
  local wanted=("$@")
  if ((${#wanted[@]} == 0)); then
    wanted=("${lodestar_packages[@]}")
  fi
  local missing=()
  local package
  for package in "${wanted[@]}"; do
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

# Configures and builds each given preset (a build preset builds the targets it names, or all).
lodestar_build() {
  local preset
  for preset in "$@"; do
    echo "== configure and build: $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)"
  done
}
