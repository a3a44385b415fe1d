"""The real host killed with SIGKILL while its Relay runs: nothing of the Relay's process tree
may live on, neither the Relay nor what it started in its process group. The host is a copy
beside a Relay stand-in script that starts a child of its own and records its pid. And the
host with its guard forker stopped (kill -STOP): program starts go on, SIGTERM still ends the
host, and SIGKILL still ends the Relay's tree."""

import json
import os
import shutil
import signal
import stat
import unittest

from harness import Desktop, build_dir, child_pids, host_binary, pid_alive, process_name, wait_for
from test_display_loss import pair

# Every call is noted. One-shot actions (the client list, say) fail at once: only the Relay's
# run records pids.
RELAY = """#!/bin/sh
echo "$1" >> "$HOME/core.calls"
[ "$1" = relay ] || exit 1
sleep 600 &
echo $$ $! > "$HOME/relay-child.pid.tmp"
mv "$HOME/relay-child.pid.tmp" "$HOME/relay-child.pid"
exec sleep 600
"""


# The first run waits for the test's word and fails, so the host starts the Relay again.
FAILS_ONCE = """#!/bin/sh
if [ "$1" = relay ] && [ ! -e "$HOME/relay-first-run" ]; then
  touch "$HOME/relay-first-run"
  while [ ! -e "$HOME/relay-fail" ]; do sleep 0.05; done
  exit 1
fi
""" + RELAY.split("\n", 1)[1]


def core_calls(desk):
    try:
        with open(os.path.join(desk.home, "core.calls")) as f:
            return f.read().split()
    except OSError:
        return []


def samples(desk):
    """The sampler's records so far."""
    path = os.path.join(desk.env["XDG_STATE_HOME"], "app.quellora.desktop", "logs",
                        "performance.jsonl")
    try:
        with open(path) as f:
            records = [json.loads(line) for line in f if line.endswith("\n")]
    except OSError:
        return []
    return [r for r in records if r.get("event") == "process_sample"]


def install_program(desk, relay_script, forker):
    """The host copied into a folder of its own beside the Relay stand-in and, when asked, the
    guard forker; answers the host's path."""
    program = os.path.join(desk.root, "program")
    os.makedirs(program)
    host = os.path.join(program, "quellora")
    shutil.copy2(host_binary(), host)
    if forker:
        shutil.copy2(os.path.join(build_dir(), "quellora-guard"), program)
    relay = os.path.join(program, "quellora-core")
    with open(relay, "w") as f:
        f.write(relay_script)
    os.chmod(relay, stat.S_IRWXU)
    return host


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the name: state, ppid, pgrp, ..."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return []


def guards_of(group):
    """The guard processes in the process group `group`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = stat_fields(int(entry))
            if len(fields) > 2 and int(fields[2]) == group and \
                    process_name(int(entry)) == "quellora-guard":
                found.append(int(entry))
    return found


def read_pids(path):
    """The Relay's pid and its child's, once the stand-in wrote them."""
    try:
        with open(path) as f:
            relay, child = f.read().split()
            return int(relay), int(child)
    except (OSError, ValueError):
        return None


class HostKilled(unittest.TestCase):
    def test_the_relay_and_what_it_started_end_with_the_host(self):
        with Desktop() as desk:
            pair(desk)
            program = os.path.join(desk.root, "program")
            os.makedirs(program)
            host = os.path.join(program, "quellora")
            shutil.copy2(host_binary(), host)
            relay = os.path.join(program, "quellora-core")
            with open(relay, "w") as f:
                f.write(RELAY)
            os.chmod(relay, stat.S_IRWXU)

            proc = desk._spawn([host, "--background"], "host.log")
            pid_file = os.path.join(desk.home, "relay-child.pid")
            relay_pid, child = wait_for(lambda: read_pids(pid_file), what="the Relay and its child")
            self.assertTrue(pid_alive(relay_pid))
            self.assertTrue(pid_alive(child))

            proc.send_signal(signal.SIGKILL)
            proc.wait(timeout=30)
            wait_for(lambda: not pid_alive(relay_pid), what="the Relay's end")
            wait_for(lambda: not pid_alive(child), what="the end of the Relay's child")


    def test_a_stopped_guard_forker_holds_up_no_start_and_no_end(self):
        """The forker stopped before the Relay's second start, or before the sampler's next run
        (every 15 s): the host gives the forker up and guards the groups itself, so SIGTERM ends
        it as usual and SIGKILL leaves nothing of the Relay's tree."""
        for when in ("relay start", "sampler run"):
            for sig in (signal.SIGTERM, signal.SIGKILL):
                with self.subTest(when=when, signal=sig.name), Desktop() as desk:
                    pair(desk)
                    relay_start = when == "relay start"
                    host = install_program(desk, FAILS_ONCE if relay_start else RELAY,
                                           forker=True)
                    proc = desk._spawn([host, "--background"], "host.log")
                    forker = wait_for(
                        lambda: [p for p in child_pids(proc.pid)
                                 if process_name(p) == "quellora-guard"], what="the forker")[0]
                    pid_file = os.path.join(desk.home, "relay-child.pid")
                    if relay_start:
                        wait_for(lambda: os.path.exists(
                            os.path.join(desk.home, "relay-first-run")), what="the first run")
                    else:
                        first = wait_for(lambda: read_pids(pid_file), what="the Relay")
                        wait_for(lambda: guards_of(first[0]), what="the Relay's guard")
                    # The page's client list, started once at start-up, must not be the start
                    # that meets the stopped forker.
                    wait_for(lambda: "list-browser-authorizations" in core_calls(desk),
                             what="the client list")
                    sampled = len(samples(desk))
                    os.kill(forker, signal.SIGSTOP)
                    wait_for(lambda: stat_fields(forker)[:1] == ["T"], what="the stop")
                    if relay_start:
                        open(os.path.join(desk.home, "relay-fail"), "w").close()
                    else:
                        # The next run measured the processes with /bin/ps: it was started.
                        wait_for(lambda: len(samples(desk)) > sampled and
                                 samples(desk)[-1].get("desktop_rss_bytes"),
                                 what="the sampler's next run")
                    relay_pid, child = wait_for(lambda: read_pids(pid_file),
                                                what="the Relay and its child")
                    if sig == signal.SIGKILL or not relay_start:
                        # A SIGTERM at the Relay's start comes while the host may still wait
                        # for the forker; a SIGKILL must find the Relay's group guarded.
                        wait_for(lambda: not pid_alive(forker), what="the forker given up")
                        wait_for(lambda: guards_of(relay_pid), what="the Relay's guard")
                    proc.send_signal(sig)
                    wait_for(lambda: proc.poll() is not None, what="the host's end")
                    for pid in (relay_pid, child, forker):
                        wait_for(lambda: not pid_alive(pid), what="the end of %d" % pid)

if __name__ == "__main__":
    unittest.main()
