#!/bin/bash
# Runs one command in a private, throwaway world in which https://<label>.solvane.de/
# is the test cockpit (cockpit/server.py) on loopback, with real TLS from a test CA.
#
#   tests/e2e/hermetic.sh [--xvfb | --wm | --wayland] [--keep] [--preset] -- COMMAND [ARG...]
#
# Must run as root (here and in CI): it creates private mount, network and PID
# namespaces with unshare(1). Nothing on the host changes: /etc/hosts, /etc/resolv.conf
# and the CA bundle are replaced only inside the private mount namespace, and the
# script checks afterwards that the host's copies are untouched.
#
# Outside the namespaces it makes a fresh folder (under $SOLVANE_E2E_TMPDIR, default
# build-e2e/ in the project) with a throwaway test CA and a certificate for *.solvane.de and solvane.de,
# a second CA with its own certificate that nobody trusts, a hosts file for the test
# cockpit's labels and a CA bundle (the system's and the test CA). Inside: loopback
# with a second address (GLib's resolver finds nothing without one), the files above
# mounted over their /etc counterparts, a private tmpfs on /tmp (the entries of the real
# /tmp that hold the checkout, the working folder or the command stay), a fresh XDG profile,
# the test cockpit on 127.0.0.1:443 (and :80), optionally Xvfb (--wm: with a window manager) or
# a headless Wayland compositor (--wayland: weston's desktop shell on a 1920x1080 output, its
# socket in the run's own XDG_RUNTIME_DIR), and then COMMAND.
# The administrator's preset folder /etc/solvane-desktop is always an empty folder of the run's
# own when the host has one (a preset of the host's never reaches a test); with --preset it is
# one in any case, writable, for the command to put a preset there (an overlay over /etc in the
# private mount namespace makes the folder where the host has none).
#
# COMMAND sees:
#   SOLVANE_TEST_DIR          the run's folder
#   SOLVANE_COCKPIT_REQUESTS  the test cockpit's request record, one JSON line per request
#   SOLVANE_COCKPIT_LOG       the test cockpit's log
#   SOLVANE_TEST_CA           the test CA's certificate
#   HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR  fresh, inside the folder
#   DISPLAY                   with --xvfb or --wm only
#   WAYLAND_DISPLAY, GDK_BACKEND=wayland  with --wayland only (no DISPLAY: nothing falls back to X11)
# and no proxy, session bus or display of the host.
#
# The exit status is COMMAND's. The folder is removed after a successful run and kept
# (its path printed) after a failure or with --keep.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
python=${SOLVANE_PYTHON:-/usr/bin/python3}
domain=solvane.de
cockpit_address=127.0.0.1
refused_address=127.0.0.3   # on loopback, but nothing listens there
host_files=(/etc/hosts /etc/resolv.conf /etc/ssl/certs/ca-certificates.crt)

say() { echo "hermetic.sh: $*" >&2; }

usage() {
    say "usage: hermetic.sh [--xvfb | --wm | --wayland | --display] [--keep] [--preset] -- COMMAND [ARG...]"
    say "  --xvfb: a private Xvfb; --wm: Xvfb with a window manager; --wayland: a headless weston;"
    say "  --display: the user's X display; --preset: a writable /etc/solvane-desktop of the run's own"
    say "  SOLVANE_SCREEN: the Xvfb screen, 1920x1080x24 unless set"
    exit 2
}

# ---------------------------------------------------------------------------
# Inside the namespaces: PID 1 of the private PID namespace; when it ends, the
# kernel ends every process left in the namespace.
# ---------------------------------------------------------------------------
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}

inside() {
    local dir=$1 xvfb=$2 wm=$3 wayland=$4 preset=$5
    shift 6   # dir, xvfb, wm, wayland, preset, --
    trap cleanup EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM

    ip link set lo up
    ip addr add 127.0.0.2/8 dev lo
    local preset_dir=/etc/solvane-desktop
    if [ "$preset" = 1 ] && [ ! -d "$preset_dir" ]; then
        # The folder is made in an overlay whose changes land in the run's folder, not in /etc.
        mkdir -p "$dir/etc-overlay/upper" "$dir/etc-overlay/work"
        mount -t overlay overlay -o "lowerdir=/etc,upperdir=$dir/etc-overlay/upper,workdir=$dir/etc-overlay/work" /etc
        mkdir "$preset_dir"
    fi
    [ ! -d "$preset_dir" ] || mount -t tmpfs -o mode=0755 tmpfs "$preset_dir"
    mount --bind "$dir/etc/hosts" /etc/hosts
    mount --bind "$dir/etc/resolv.conf" /etc/resolv.conf
    mount --bind "$dir/etc/ca-certificates.crt" /etc/ssl/certs/ca-certificates.crt
    # A private /tmp: the X socket folder and whatever the command leaves there vanish with it.
    # --display: the user's own X display stays reachable through its socket folder.
    local user_display=${SOLVANE_USER_DISPLAY:-}
    if [ -n "$user_display" ]; then
        mkdir -p "$dir/x11"
        mount --bind /tmp/.X11-unix "$dir/x11"
    fi
    # The checkout, the build and the command may live under /tmp themselves (a clone
    # in /tmp): those entries of the real /tmp stay reachable at their places.
    local keep_names=() name
    [ ! -s "$dir/keep-tmp" ] || mapfile -t keep_names <"$dir/keep-tmp"
    exec 7</tmp
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    for name in "${keep_names[@]}"; do
        if [ -d "/proc/self/fd/7/$name" ]; then mkdir "/tmp/$name"; else touch "/tmp/$name"; fi
        # --no-canonicalize: resolved by the kernel through the open folder, not by name
        mount --no-canonicalize --bind "/proc/self/fd/7/$name" "/tmp/$name"
    done
    exec 7<&-
    mkdir -m 1777 /tmp/.X11-unix
    [ -z "$user_display" ] || mount --bind "$dir/x11" /tmp/.X11-unix

    export HOME=$dir/home
    export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
    export XDG_RUNTIME_DIR=$dir/run TMPDIR=/tmp
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    unset http_proxy https_proxy ftp_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY
    unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY DISPLAY XAUTHORITY SESSION_MANAGER
    if [ -n "$user_display" ]; then
        export DISPLAY=$user_display
        [ -s "$dir/xauthority" ] && export XAUTHORITY=$dir/xauthority
    fi

    local cockpit=$dir/cockpit
    "$python" "$root/cockpit/server.py" --address "$cockpit_address" --port 443 --http-port 80 \
        --cert "$dir/pki/server.crt" --key "$dir/pki/server.key" \
        --other-cert "$dir/pki/other.crt" --other-key "$dir/pki/other.key" \
        --requests "$cockpit/requests.jsonl" --ready-file "$cockpit/ready" \
        >"$cockpit/server.log" 2>&1 &
    pids+=($!)
    local i
    for i in $(seq 200); do
        [ -e "$cockpit/ready" ] && (exec 3<>"/dev/tcp/$cockpit_address/443") 2>/dev/null && break
        if ! kill -0 "${pids[0]}" 2>/dev/null; then
            say "the test cockpit did not start:"; cat "$cockpit/server.log" >&2; return 3
        fi
        sleep 0.05
    done
    [ -e "$cockpit/ready" ] || { say "the test cockpit did not answer within 10 s"; return 3; }

    if [ "$xvfb" = 1 ]; then
        local display_file=$dir/xvfb.display
        # -displayfd picks a free display and writes its number once the server accepts.
        Xvfb -displayfd 3 -screen 0 "${SOLVANE_SCREEN:-1920x1080x24}" -nolisten tcp 3>"$display_file" >"$dir/xvfb.log" 2>&1 &
        pids+=($!)
        for i in $(seq 200); do [ -s "$display_file" ] && break; sleep 0.05; done
        [ -s "$display_file" ] || { say "Xvfb did not start:"; cat "$dir/xvfb.log" >&2; return 3; }
        export DISPLAY=:$(tr -d '[:space:]' <"$display_file")
        if [ "$wm" = 1 ]; then
            # A real window manager: frames, focus, minimising and raising as on a desktop.
            # On a loaded machine it now and then fails to connect at once: it gets three tries.
            local managed=0
            for attempt in 1 2 3; do
                openbox --sm-disable >>"$dir/wm.log" 2>&1 &
                local wm_pid=$!
                for i in $(seq 100); do
                    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
                        managed=1
                        break
                    fi
                    kill -0 "$wm_pid" 2>/dev/null || break
                    sleep 0.05
                done
                if [ "$managed" = 1 ]; then
                    pids+=("$wm_pid")
                    break
                fi
                kill "$wm_pid" 2>/dev/null || true
                wait "$wm_pid" 2>/dev/null || true
                sleep 0.2
            done
            [ "$managed" = 1 ] || { say "the window manager did not start:"; cat "$dir/wm.log" >&2; return 3; }
        fi
    fi

    if [ "$wayland" = 1 ]; then
        # The desktop shell, as on a desktop: windows are placed, activated and stacked by it.
        # No configuration of the host's; the output as large as Xvfb's screen.
        local socket=wayland-solvane
        weston --backend=headless-backend.so --shell=desktop-shell.so --no-config --socket="$socket" \
            --idle-time=0 --width=1920 --height=1080 >"$dir/weston.log" 2>&1 &
        pids+=($!)
        for i in $(seq 200); do
            [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
            kill -0 "${pids[-1]}" 2>/dev/null || break
            sleep 0.05
        done
        [ -S "$XDG_RUNTIME_DIR/$socket" ] || { say "weston did not start:"; cat "$dir/weston.log" >&2; return 3; }
        export WAYLAND_DISPLAY=$socket GDK_BACKEND=wayland
    fi

    export SOLVANE_TEST_DIR=$dir
    export SOLVANE_COCKPIT_REQUESTS=$cockpit/requests.jsonl
    export SOLVANE_COCKPIT_LOG=$cockpit/server.log
    export SOLVANE_TEST_CA=$dir/pki/ca.crt

    # In the background, so that a signal reaches the traps above at once and not
    # only after the command has finished.
    "$@" <&0 &
    local command=$!
    pids+=("$command")
    local status=0
    wait "$command" || status=$?
    return "$status"
}

if [ "${1:-}" = "--inside" ]; then
    shift
    inside "$@"   # under set -e a failing step, or the command, ends the run with its status
    exit 0
fi

# ---------------------------------------------------------------------------
# Outside: prepare the folder, enter the namespaces, check the host afterwards.
# ---------------------------------------------------------------------------
xvfb=0 wm=0 wayland=0 display=0 preset=0 keep=${SOLVANE_E2E_KEEP:-0}
while [ $# -gt 0 ]; do
    case $1 in
        --xvfb) xvfb=1 ;;
        --wm) xvfb=1; wm=1 ;;
        --wayland) wayland=1 ;;
        --keep) keep=1 ;;
        --preset) preset=1 ;;
        --display) display=1 ;;
        --) shift; break ;;
        *) usage ;;
    esac
    shift
done
[ $# -gt 0 ] || usage

if [ "$(id -u)" -ne 0 ]; then
    say "must run as root: it creates private mount, network and PID namespaces"
    exit 2
fi
for tool in unshare ip mount openssl sha256sum "$python"; do
    command -v "$tool" >/dev/null || { say "missing tool: $tool"; exit 2; }
done
[ "$xvfb" = 0 ] || command -v Xvfb >/dev/null || { say "missing tool: Xvfb (package xvfb)"; exit 2; }
[ "$wayland" = 0 ] || command -v weston >/dev/null || { say "missing tool: weston (package weston)"; exit 2; }
[ "$wayland" = 0 ] || [ "$xvfb" = 0 ] || usage
for file in "${host_files[@]}"; do
    [ -f "$file" ] || { say "missing $file (it is replaced inside the namespace)"; exit 2; }
done
program=$(command -v "$1" || true)
[ -n "$program" ] || { say "command not found: $1"; exit 127; }

under_tmp() { case $1 in /tmp|/tmp/*|/var/tmp|/var/tmp/*) return 0 ;; esac; return 1; }

# The run's folder holds the profile that the web process sandbox binds, so it lives
# neither under /tmp (replaced inside) nor /var/tmp (the sandbox links it to /tmp and
# cannot bind folders below it): the first of these that is not there.
base=
for candidate in "${SOLVANE_E2E_TMPDIR:-}" "$root/build-e2e" "${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/solvane-e2e" \
                 /var/cache/solvane-e2e; do
    [ -n "$candidate" ] || continue
    mkdir -p "$candidate" 2>/dev/null || continue
    under_tmp "$(realpath "$candidate")" && continue
    base=$candidate
    break
done
[ -n "$base" ] || { say "no folder for the run outside /tmp and /var/tmp"; exit 2; }
dir=$(mktemp -d "$base/solvane-e2e.XXXXXX")
mkdir -p "$dir/pki" "$dir/etc" "$dir/cockpit" "$dir/home" "$dir/run"

# Entries of /tmp that the run needs to see inside: the checkout, the working folder,
# the command and any argument that names a path there.
keep_paths=("$root" "$PWD" "$program")
for arg in "$@"; do [ -e "$arg" ] && keep_paths+=("$arg"); done
for path in "${keep_paths[@]}"; do
    path=$(realpath -m "$path")
    case $path in
        /tmp/?*) name=${path#/tmp/}; printf '%s\n' "${name%%/*}" ;;
    esac
done | grep -v -e '^\.X11-unix$' | sort -u >"$dir/keep-tmp" || true
if [ "$display" = 1 ]; then
    # The user's display, for a demo on screen: its number and a copy of its cookie.
    [ -n "${DISPLAY:-}" ] && [ -d /tmp/.X11-unix ] || { say "--display needs an X display (DISPLAY)"; exit 2; }
    export SOLVANE_USER_DISPLAY=$DISPLAY
    if [ -n "${XAUTHORITY:-}" ] && [ -r "$XAUTHORITY" ]; then cp "$XAUTHORITY" "$dir/xauthority"
    elif [ -r "${HOME:-/nonexistent}/.Xauthority" ]; then cp "$HOME/.Xauthority" "$dir/xauthority"; fi
fi

# --- throwaway PKI: EC keys are quick to make ---
make_ca() {  # name subject
    openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -days 7 \
        -keyout "$dir/pki/$1.key" -out "$dir/pki/$1.crt" -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
make_server_cert() {  # name ca
    printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
        "extendedKeyUsage=serverAuth" "subjectAltName=DNS:*.$domain,DNS:$domain" >"$dir/pki/$1.ext"
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -keyout "$dir/pki/$1.key" -out "$dir/pki/$1.csr" -subj "/CN=*.$domain" 2>/dev/null
    openssl x509 -req -in "$dir/pki/$1.csr" -CA "$dir/pki/$2.crt" -CAkey "$dir/pki/$2.key" \
        -CAcreateserial -days 7 -sha256 -extfile "$dir/pki/$1.ext" -out "$dir/pki/$1.crt" 2>/dev/null
}
make_ca ca "Solvane Test CA"
make_server_cert server ca
make_ca other-ca "Untrusted Test CA"
make_server_cert other other-ca
openssl verify -CAfile "$dir/pki/ca.crt" "$dir/pki/server.crt" >/dev/null

# --- files mounted over /etc inside ---
{
    printf '127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n'
    "$python" "$root/cockpit/server.py" --print-hosts --address "$cockpit_address" --refused-address "$refused_address"
} >"$dir/etc/hosts"
# Names outside the hosts file fail at once: nothing answers on loopback port 53.
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$dir/etc/resolv.conf"
cat /etc/ssl/certs/ca-certificates.crt "$dir/pki/ca.crt" >"$dir/etc/ca-certificates.crt"

sha256sum "${host_files[@]}" >"$dir/host-etc.sha256"

status=0
# --kill-child: if unshare is killed (a test runner's time-out), PID 1 inside goes too,
# and with it every process of the namespace.
unshare --mount --net --pid --fork --kill-child --mount-proc --propagation private \
    "$here/hermetic.sh" --inside "$dir" "$xvfb" "$wm" "$wayland" "$preset" -- "$@" <&0 &
child=$!
# unshare itself ignores INT and TERM; hand them to PID 1 inside, its child.
stop_namespace() {
    local pid
    for pid in $(cat "/proc/$child/task/$child/children" 2>/dev/null); do
        kill -TERM "$pid" 2>/dev/null || true
    done
}
trap stop_namespace INT TERM HUP
wait "$child" || status=$?
# A signal interrupts the first wait; wait again for the namespace to end.
while kill -0 "$child" 2>/dev/null; do wait "$child" || status=$?; done
trap - INT TERM HUP

if ! sha256sum --quiet -c "$dir/host-etc.sha256" >&2; then
    say "the host's /etc changed during the run"
    [ "$status" -ne 0 ] || status=70
fi
if [ "$status" -eq 0 ] && [ "$keep" != 1 ]; then
    rm -rf "$dir"
else
    say "status $status; the run's files are kept in $dir"
fi
exit "$status"
