# What ./dev and the scripts beside this file share: messages, Debian packages and the cache.
# shellcheck shell=bash

shopt -s inherit_errexit

tools=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vantrel

# The exit status by which a recipe says that the network, and not the recipe, is at fault.
download_failed=75

say() { printf '==> %s\n' "$*" >&2; }

die() {
  printf 'error: %s\n' "$*" >&2
  exit 1
}

check_host() {
  local tool
  grep -qsx 'VERSION_CODENAME=bookworm' /etc/os-release && [[ $(uname -m) == x86_64 ]] ||
    die "This needs Debian 12 on x86-64; run it in a debian:12 container or virtual machine."
  for tool in apt-get dpkg-query flock; do
    command -v "$tool" >/dev/null || die "'$tool' is missing; install it or add its folder to PATH."
  done
  mkdir -p "$cache" 2>/dev/null && [[ -w $cache ]] ||
    die "Cannot write to $cache; set XDG_CACHE_HOME to a folder of your own."
}

# Takes the cache's lock of that name until the calling subshell ends.
lock() { # name
  exec 9>"$cache/$1.lock"
  flock --nonblock 9 && return
  say "Waiting for another run to finish with $1"
  flock 9
}

missing_packages() { # package...
  local package
  for package; do
    [[ $(dpkg-query -Wf '${db:Status-Status}' "$package" 2>/dev/null) == installed ]] || echo "$package"
  done
}

need_packages() ( # package...
  check_host
  [[ $(missing_packages "$@") ]] || return 0
  lock packages
  mapfile -t missing < <(missing_packages "$@")
  ((${#missing[@]})) || return 0

  as_root=(env DEBIAN_FRONTEND=noninteractive)
  if ((EUID != 0)); then
    command -v sudo >/dev/null && sudo true ||
      die "Packages are missing; as root, run: dpkg --add-architecture i386 && apt-get update &&" \
        "apt-get install --no-install-recommends ${missing[*]}"
    as_root=(sudo "${as_root[@]}")
  fi
  log=$cache/packages.log
  quietly() { "${as_root[@]}" "$@" </dev/null >>"$log" 2>&1; }
  install=(apt-get install --yes --no-install-recommends --fix-broken -o DPkg::Lock::Timeout=600)

  say "Installing ${missing[*]} (this can take a few minutes)"
  : >"$log"
  [[ ${missing[*]} != *:i386* ]] || quietly dpkg --add-architecture i386 || true
  # Each may fail over something unrelated, such as a foreign source; the installation decides.
  quietly dpkg --configure --pending || true # finishes a run that was interrupted
  quietly apt-get update || true
  quietly "${install[@]}" --download-only "${missing[@]}" ||
    die "Could not download the packages; check the network and apt's sources, then try again ($log)."
  quietly "${install[@]}" "${missing[@]}" ||
    die "Could not install the packages; mend what $log reports, then try again."
)

# Prints the folder that holds what tools/recipes/RECIPE makes, and makes it first if need be.
#
# A recipe runs in a scratch folder and leaves its result in ./out, which enters the cache by a
# rename: an entry is whole or absent. Its name covers the recipe's files and arguments, so checkouts
# at different revisions share what they can and never disturb each other.
cached() ( # message recipe [argument...]
  message=$1
  recipe=$tools/recipes/$2
  name=$2${3:+-$3}-$({ cat "$recipe"* && echo "${*:3}"; } | sha256sum | cut -c1-12)
  entry=$cache/$name

  [[ -d $entry ]] || lock "$name"
  if [[ ! -d $entry ]]; then
    say "$message (once; kept in $cache)"
    rm -rf "$entry.work"
    mkdir -p "$entry.work/out"
    env --chdir="$entry.work" "$recipe" "${@:3}" </dev/null >"$entry.log" 2>&1 || case $? in
      "$download_failed") die "A download failed; check the network and apt's sources, then try again ($entry.log)." ;;
      *) die "$message failed; mend what $entry.log reports, then try again." ;;
    esac
    mv "$entry.work/out" "$entry"
    rm -rf "$entry.work" "$entry.log"
  fi
  echo "$entry"
)

# For recipes: runs "apt-get ARGUMENTS" in the current folder against Debian's source packages and
# backports. It keeps apt state of its own there, so it needs no root and changes nothing.
debian_fetch() { # apt-get arguments
  local key=signed-by=/usr/share/keyrings/debian-archive-keyring.gpg mirror
  local apt=(apt-get -q -o Dir::Etc::SourceList="$PWD/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$PWD/apt/lists" -o Dir::Cache="$PWD/apt/cache" -o APT::Sandbox::User="$(id -un)")
  mkdir -p apt/lists/partial apt/cache/archives/partial
  # shellcheck disable=SC2016 # the $(...) is apt's own
  mirror=$(apt-get indextargets --no-release-info --format '$(REPO_URI)' 'Release: bookworm' \
    'Component: main' | sed -n 1p)
  printf '%s\n' "deb-src [$key] $mirror bookworm main" \
    "deb [arch=amd64 $key] $mirror bookworm-backports main" >apt/sources.list
  "${apt[@]}" update && "${apt[@]}" "$@" || exit "$download_failed"
}
