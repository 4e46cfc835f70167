#!/usr/bin/env bash
# check_package.sh BUILD_DIR [FIRMWARE_IMAGE]
set -euo pipefail
build=$(cd "$1" && pwd)
image=${2:-}
for tool in cmake cpack dpkg-deb dpkg-shlibdeps desktop-file-validate man lexgrog gzip lintian; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (bash tools/setup.sh installs it)"; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expected_files="bin/corbel
bin/corbel-cli
bin/corbel-sim
share/applications/corbel.desktop
share/bash-completion/completions/corbel-cli
share/doc/corbel/changelog.gz
share/doc/corbel/copyright
share/icons/hicolor/scalable/apps/corbel.svg
share/man/man1/corbel-cli.1.gz
share/man/man1/corbel-sim.1.gz
share/man/man1/corbel.1.gz"

# The firmware an installed program carries: the configured image, or none;
# never the sample that the build folder's program carries.
check_firmware() {
  local program=$1
  if [[ -z "$image" ]]; then
    if LC_ALL=C grep -q -a HTRSW "$program"; then fail "$program carries a firmware container"; fi
  else
    cmp -s "$program" "$build/installed/$(basename "$program")" ||
      fail "$program is not the program packed with $image"
  fi
}

check_tree() {
  local root=$1 files
  files=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
  [[ "$files" == "$expected_files" ]] || fail "files under $root:"$'\n'"$files"
  [[ -x "$root/bin/corbel" && -x "$root/bin/corbel-sim" ]] || fail "programs not executable in $root"
  check_firmware "$root/bin/corbel"
  check_firmware "$root/bin/corbel-cli"

  local out
  out=$(desktop-file-validate "$root/share/applications/corbel.desktop" 2>&1) ||
    fail "desktop-file-validate: $out"
  if grep -E "error|warning" <<<"$out"; then fail "desktop entry: $out"; fi
  grep -qx "Categories=Utility;HamRadio;" "$root/share/applications/corbel.desktop" ||
    fail "desktop entry categories"
  # Docks group the windows by this class (the application's name, set in
  # app/startup.cpp; tst_mainwindow checks that both agree).
  grep -qx "StartupWMClass=Halvar Avionics VHF transceiver" "$root/share/applications/corbel.desktop" ||
    fail "desktop entry StartupWMClass"
  grep -q "<svg" "$root/share/icons/hicolor/scalable/apps/corbel.svg" || fail "icon is no SVG"
  for page in "$root"/share/man/man1/*.1.gz; do
    out=$(man --warnings -l "$page" 2>&1 >/dev/null) || fail "man $page"
    [[ -z "$out" ]] || fail "man warnings in $page: $out"
    lexgrog "$page" >/dev/null || fail "lexgrog $page"
  done
}

# cmake --install into a temporary prefix.
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
check_tree "$tmp/prefix"

# The .deb: control fields and its contents.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/deb" >/dev/null
deb=$(ls "$tmp"/deb/corbel_*_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6 libc6; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
dpkg-deb -x "$deb" "$tmp/root"
[[ -z "$(cd "$tmp/root" && find . -mindepth 1 -maxdepth 1 ! -name usr)" ]] ||
  fail "the package puts files outside /usr"
check_tree "$tmp/root/usr"

# lintian: no error and no warning. Its notes (I:) may stay: this build
# folder's programs lack Debian's hardening flags (tools/package.sh adds
# them), and the firmware dialog keeps its text "dissappear" as written.
out=$(lintian --tag-display-limit 0 --display-level '>=warning' "$deb" 2>/dev/null || true)
bad=$(grep -E '^[EW]: ' <<<"$out" || true)
[[ -z "$bad" ]] || fail "lintian:"$'\n'"$bad"

# --help and --version print and exit without any display, and so does
# corbel-cli's per-command help.
for args in "corbel --help" "corbel --version" "corbel-cli --version" "corbel-cli download --help"; do
  rc=0
  out=$(env -i HOME="$tmp" PATH="$tmp/root/usr/bin:/usr/bin:/bin" $args 2>&1) || rc=$?
  [[ $rc -eq 0 && -n "$out" ]] || fail "$args without a display: exit $rc: $out"
done

# corbel-cli is the command line for machines without a display: it loads
# neither Qt Widgets nor a platform plugin (which would talk to a display).
# Debian's Qt Gui, which it uses for pictures, brings libX11 in as a
# library, but nothing connects to a display.
loaded=$(env -i HOME="$tmp" LD_DEBUG=libs PATH="$tmp/root/usr/bin:/usr/bin:/bin" \
  corbel-cli --version 2>&1 >/dev/null | grep -o 'calling init: [^ ]*' || true)
grep -q 'libQt6Core' <<<"$loaded" || fail "LD_DEBUG did not show corbel-cli's libraries"
if grep -E 'libQt6Widgets|libQt6XcbQpa|libQt6WaylandClient|/platforms/' <<<"$loaded"; then
  fail "corbel-cli loads Qt Widgets or a platform plugin"
fi

# The bash completion knows every command and option that --help names.
help=$("$tmp/root/usr/bin/corbel-cli" --help)
commands=$(sed -n '/^Commands:/,/^$/s/^  \([a-z]\+\).*/\1/p' <<<"$help" | LC_ALL=C sort)
options=$(grep -o -- '^  --[a-z]\+' <<<"$help" | tr -d ' ' | LC_ALL=C sort -u)
completion="$tmp/root/usr/share/bash-completion/completions/corbel-cli"
complete_words() {
  bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"; shift
           COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
           _corbel_cli corbel-cli "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
           printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@" | LC_ALL=C sort
}
if [[ -r /usr/share/bash-completion/bash_completion ]]; then
  [[ "$(complete_words corbel-cli '')" == "$commands" ]] ||
    fail "completion of the commands: $(complete_words corbel-cli '' | tr '\n' ' ')"
  [[ "$(complete_words corbel-cli --quiet -)" == "$options" ]] ||
    fail "completion of the options: $(complete_words corbel-cli --quiet - | tr '\n' ' ')"
  [[ "$(complete_words corbel-cli --port COM16)" == "COM16=" ]] ||
    fail "completion of --port COM16: $(complete_words corbel-cli --port COM16)"
else
  fail "bash-completion is not installed (bash tools/setup.sh installs it)"
fi

# Start it from its desktop entry as a normal user with a home of its own,
# on the simulator (also from the package), then quit it.
home=$tmp/home
mkdir -p "$home/.config/corbel" "$home/run"
chmod 700 "$home/run"
as_user=()
if [[ $(id -u) -eq 0 ]]; then
  chown -R nobody "$home"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
run_env=(env -i HOME="$home" XDG_RUNTIME_DIR="$home/run" PATH="$tmp/root/usr/bin:/usr/bin:/bin"
         QT_QPA_PLATFORM=offscreen)

coproc SIM { exec "${as_user[@]}" "${run_env[@]}" corbel-sim --baud 0 --broadcast-ms 100 2>/dev/null; }
read -r -t 10 word pty <&"${SIM[0]}" || true
[[ "$word" == PORT && -e "$pty" ]] || { fail "simulator did not start"; exit 1; }
printf '[Ports]\nCOM1=%s\n' "$pty" >"$home/.config/corbel/RADIO.INI"
[[ $(id -u) -ne 0 ]] || chown nobody "$home/.config/corbel/RADIO.INI"

exec_line=$(sed -n 's/^Exec=//p' "$tmp/root/usr/share/applications/corbel.desktop")
[[ "$exec_line" == "corbel %f" ]] || fail "desktop entry passes no file: $exec_line"
# Started without a file, as a menu does: the launcher drops the field code.
exec_line=${exec_line//%f/}
"${as_user[@]}" "${run_env[@]}" $exec_line >"$tmp/corbel.log" 2>&1 &
app=$!
# Quit as a session would, once it listens for it: the program itself (not
# the shell that starts it) with SIGTERM in SigCgt.
for _ in $(seq 200); do
  mask=""
  [[ $(readlink "/proc/$app/exe" 2>/dev/null) == "$tmp/root/usr/bin/corbel" ]] &&
    mask=$(sed -n 's/^SigCgt:\s*//p' "/proc/$app/status" 2>/dev/null || true)
  [[ -n "$mask" ]] && (( (16#$mask >> 14) & 1 )) && break
  sleep 0.05
done
kill -TERM "$app"
rc=0
wait "$app" || rc=$?
kill -TERM "$SIM_PID" 2>/dev/null || true
[[ $rc -eq 0 ]] || { fail "corbel ended with $rc"; cat "$tmp/corbel.log"; }

ini="$home/.config/corbel/RADIO.INI"
for line in "[Ports]" "COM1=$pty" "[Setup]" "CommsPort=0" "FreqFilename="; do
  grep -qxF "$line" "$ini" || fail "settings after quitting lack $line:"$'\n'"$(cat "$ini")"
done
[[ -d "$home/.local/share/corbel" ]] || fail "no data folder"
[[ $(id -u) -ne 0 || $(stat -c %U "$ini") == nobody ]] || fail "settings not owned by the user"
[[ -z "$(find "$tmp/root" -newer "$deb" -name 'RADIO.INI')" ]] || fail "wrote beside the program"

if ((failures)); then echo "$failures failure(s)"; exit 1; fi
echo "package checks passed: $(basename "$deb")"
