# Shared by the scripts: find the interpreters and build the add-in folder.  Source it from
# any folder: REPO is the repository it belongs to.
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The newest interpreter of a minor version: pyenv's first, then the system's.
find_python() {
  local minor=$1 candidate
  for candidate in $(ls -d /root/.pyenv/versions/"$minor".*/bin/python"$minor" 2>/dev/null | sort -V -r) \
                   /usr/local/bin/python"$minor" /usr/bin/python"$minor"; do
    if [ -x "$candidate" ]; then echo "$candidate"; return 0; fi
  done
  return 1
}

# The interpreter the modules are built against: 3.12 gives the stable-ABI build that also
# loads on 3.13 and later; without a 3.12 we fall back to Debian's 3.11 (a regular build).
pick_build_python() {
  BUILD_PYTHON=$(find_python 3.12) && BUILD_KIND=abi3 && return 0
  BUILD_PYTHON=$(find_python 3.11) && BUILD_KIND=py311 && return 0
  echo "no CPython 3.12 or 3.11 found" >&2
  return 1
}

# Configures and builds into build/<kind>; sets ADDIN_DIR to the staged add-in folder.
# One build at a time: commands started together after a source change would otherwise
# link over the modules another is loading.  The others wait for the lock, then find the
# build done.
build_addin() {
  pick_build_python
  local dir=$REPO/build/$BUILD_KIND
  mkdir -p "$REPO/build"
  {
    flock 9
    cmake -S "$REPO" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$BUILD_PYTHON" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
  } 9>"$REPO/build/build.lock"
  ADDIN_DIR=$dir/addin/DorvinTools
}

DEBIAN_PYTHONPATH=/usr/lib/python3/dist-packages
