# Sourced by the project's scripts before anything runs node or npm (the CMake build included).
# The front end's tools (Vite 8, webdriverio 9) need Node.js 20.19 or newer. When the node on PATH
# is new enough (and an npm is there too) it is used as it is; otherwise the pinned Node.js that
# scripts/install-deps.sh unpacks into .tools/node goes first on PATH.
# Leaves tovrin_node_tools=true when the project's own Node.js is the one needed.

tovrin_node_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools/node"

# True when `node` on PATH reports 20.19 or newer and `npm` is on PATH as well.
tovrin_node_is_enough() {
  local version
  command -v npm >/dev/null 2>&1 || return 1
  version=$(node --version 2>/dev/null) || return 1
  [[ $version =~ ^v([0-9]+)\.([0-9]+)\. ]] || return 1
  ((10#${BASH_REMATCH[1]} > 20 || (10#${BASH_REMATCH[1]} == 20 && 10#${BASH_REMATCH[2]} >= 19)))
}

# Judge the machine's own node, not ours from an earlier sourcing (a parent script's PATH).
PATH=":$PATH:"
while [[ $PATH == *":$tovrin_node_dir/bin:"* ]]; do PATH=${PATH//":$tovrin_node_dir/bin:"/:}; done
PATH=${PATH#:}
PATH=${PATH%:}

if tovrin_node_is_enough; then
  tovrin_node_tools=false
else
  tovrin_node_tools=true
  if [ -x "$tovrin_node_dir/bin/node" ]; then PATH="$tovrin_node_dir/bin:$PATH"; fi
fi
export PATH
