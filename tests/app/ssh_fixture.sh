# The sshd of a test's own, for tests/app/ssh_test.sh and its siblings: a port on 127.0.0.1, its
# own host key and config, the current user logging in with a key of the test's. Source after
# lib.sh; set `block` (the sshd_config lines that run the show) and call start_sshd; then
# ssh_args holds the client's options. Skips (77) where OpenSSH is not installed.

SSHD=$(command -v sshd || echo /usr/sbin/sshd)
if [ ! -x "$SSHD" ] || ! command -v ssh >/dev/null; then
  echo "SKIP: OpenSSH is not installed (scripts/setup installs openssh-server)"
  exit 77
fi
user=$(id -un)
keys="$WORK/ssh"
mkdir -p "$keys" && chmod 700 "$keys"
ssh-keygen -q -t ed25519 -N '' -f "$keys/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$keys/viewer_key"
cp "$keys/viewer_key.pub" "$keys/authorized_keys"
# sshd run as root wants its privilege separation folder.
[ "$(id -u)" -eq 0 ] && mkdir -p /run/sshd

# sshd passes on no variable: a sanitizer's settings (the sanitizer presets' suppressions) are
# given to the show on its command line, where `block` runs it with "ForceCommand exec".
sanitizer_prefix() {
  local name sanitizers=""
  for name in ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS LSAN_OPTIONS; do
    [ -n "${!name:-}" ] && sanitizers="$sanitizers $name='${!name}'"
  done
  if [ -n "$sanitizers" ]; then printf 'env%s ' "$sanitizers"; fi
}

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
sshd_pid=""
start_sshd() {
  local attempt
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    cat >"$keys/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $keys/host_key
PidFile $keys/sshd.pid
AuthorizedKeysFile $keys/authorized_keys
# The test's files live under /tmp, which StrictModes refuses; the README's block is the same.
StrictModes no
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
LogLevel ERROR
$block
CONF
    "$SSHD" -t -f "$keys/sshd_config" || return 1
    "$SSHD" -D -e -f "$keys/sshd_config" 2>>"$keys/sshd.log" &
    sshd_pid=$!
    if wait_for 5 listening; then
      ssh_args=(-F none -i "$keys/viewer_key" -o IdentitiesOnly=yes -o BatchMode=yes
        -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -p "$port")
      return 0
    fi
    kill "$sshd_pid" 2>/dev/null
    wait "$sshd_pid" 2>/dev/null
  done
  return 1
}
stop_sshd() { [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null && wait "$sshd_pid" 2>/dev/null; }
trap 'stop_sshd; cleanup' EXIT

