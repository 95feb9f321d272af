# Shared by the scripts: installs the Debian packages the build, the tests
# and the programs need, when any of them is missing.
ORV_PACKAGES=(build-essential cmake libgtest-dev libbenchmark-dev libcfitsio-dev libccfits-dev
  libcfitsio-bin fitsverify python3-astropy python3-numpy python3-scipy python3-photutils python3-sep
  clang-format strace librapidcheck-dev ninja-build)

# New build trees use Ninja, which builds the suite in about a sixth less time than make with the
# same jobs (it schedules the whole graph at once and checks dependencies itself). A tree
# configured before keeps its generator: CMake reads this only when it makes a tree.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}

# Further packages may be named as arguments (clang for the fuzz targets).
orv_install_packages() {
  local missing=()
  for p in "${ORV_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
  fi
}

# The number of parallel build and test jobs: ORV_JOBS when set (a positive whole
# number, for shared machines), else the number of processors.
orv_jobs() {
  local jobs=${ORV_JOBS:-$(nproc)}
  if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
    echo "ORV_JOBS must be a positive whole number, not '$jobs'" >&2
    return 1
  fi
  echo "$jobs"
}

# orv_timed STAGE command...: runs the command as one stage of a run and prints how long it
# took ("stage build: 212 s"), so that a slow run shows where its time went. The command's
# status is the stage's.
orv_timed() {
  local stage=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  echo "stage $stage: $((SECONDS - start)) s"
  return $status
}
