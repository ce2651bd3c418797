"""Ctrl-C during the module's own work, at Octave's prompt.

Starts octave-cli as a user's session (interactive, commands on standard input), with
fast stand-ins for ffGn, resample and rand so that the module's own stages are what
runs. A small call gives a reference result; then a long call (3e7 samples at 10 kHz,
where the power-law stage runs on every sample and several seconds pass without a call
of a named function, at which Octave could act on the interrupt itself) is started and sent SIGINT at several moments of its run. Each time the call must end
within 1 s of the signal, without finishing, and give back its memory; a following
small call must give the reference result again, bit for bit.

Usage: python3 interrupt_driver.py <octave-cli> <ready folder> <stand-ins folder>
Prints "N passed, N failed" and exits non-zero on any failure.
"""

import os
import queue
import signal
import subprocess
import sys
import threading
import time

LIMIT_S = 1.0  # longest time from the signal to the prompt
# Moments of the long call's run to interrupt: a time after a stand-in says it was
# called, so that the signal falls in the module's own work rather than in the host's
# conversion of the arguments and results (which Octave does not interrupt).
MOMENTS = [
    ("power-law stage, early", "[stand-in resample]", 0.6),
    ("power-law stage, late", "[stand-in resample]", 1.5),
    ("spike generator", "[stand-in rand]", 0.05),
]


class Session:
    """An interactive octave-cli whose output lines arrive on a queue."""

    def __init__(self, octave, cwd):
        self.process = subprocess.Popen(
            [octave, "--interactive", "--no-line-editing", "--no-init-file", "--no-window-system", "--quiet"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=cwd, text=True,
            bufsize=1)
        self.lines = queue.Queue()
        self.transcript = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def wait_for(self, tag, timeout):
        """The text after `tag` on the first output line that holds it, or None on timeout."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                return None
            self.transcript.append(line)
            at = line.find(tag)
            if at >= 0:
                return line[at + len(tag):].strip()

    def rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return -1

    def close(self):
        try:
            self.send("exit")
            self.process.wait(timeout=20)
        except (BrokenPipeError, subprocess.TimeoutExpired):
            self.process.kill()


def main():
    octave, ready, stand_ins = sys.argv[1:4]
    passed = failed = 0

    def check(ok, description):
        nonlocal passed, failed
        if ok:
            passed += 1
        else:
            failed += 1
            print(f"FAIL: {description}", flush=True)

    session = Session(octave, os.getcwd())
    # The stand-ins shadow ffGn.m, the signal package's resample and the built-in rand.
    session.send(f"addpath('{ready}'); warning('off', 'Octave:shadowed-function'); addpath('{stand_ins}');")
    session.send("small = 0.002 * sin(2 * pi * (0:199) / 40) + 0.001;")
    reference_call = ("[m, p] = quorvex_Synapse(small, 1000, 2, 1e-5, 3, 1); "
                      "printf('RESULT %s\\n', sprintf('%.17g,', [m, p])); fflush(stdout);")
    session.send(reference_call)
    reference = session.wait_for("RESULT ", 60)
    check(reference is not None and reference.count(",") == 200, "the small call gave no result")
    # 3000 s of drive at 10 kHz in 10 repetitions: seconds of the module's own work.
    session.send("long = repmat(0.003 * sin(2 * pi * 1000 * (0:99999) / 1e4), 1, 300);")
    session.send("printf('READY\\n'); fflush(stdout);")
    check(session.wait_for("READY", 60) is not None, "the long drive was not made")
    baseline = session.rss_kib()

    for where, tag, delay in MOMENTS:
        session.send("global QUORVEX_STAND_IN; QUORVEX_STAND_IN = struct('modes', struct(), 'announce', true, "
                     "'calls', {{}}); [a, b] = quorvex_Synapse(long, 1000, 10, 1e-4, 3, 1); printf('FINISHED\\n');")
        check(session.wait_for(tag, 60) is not None, f"{where}: the long call did not reach {tag}")
        time.sleep(delay)
        peak = session.rss_kib()
        os.kill(session.process.pid, signal.SIGINT)
        sent = time.monotonic()
        # (The stand-ins keep the arguments of their calls: let them go too.)
        session.send("clear -global QUORVEX_STAND_IN; printf('PROMPT\\n'); fflush(stdout);")
        seen = session.wait_for("PROMPT", 60)
        took = time.monotonic() - sent
        check(seen is not None, f"{where}: no prompt after the interrupt")
        check(took < LIMIT_S, f"{where}: the call ended {took:.2f} s after the interrupt (limit {LIMIT_S} s)")
        check(not any("FINISHED" in line for line in session.transcript),
              f"{where}: the long call finished instead of stopping")
        # Everything the call held is given back: the memory falls to where it stood.
        after = session.rss_kib()
        check(peak - baseline > 100 * 1024, f"{where}: the call held only {(peak - baseline) // 1024} MiB")
        check(after - baseline < 50 * 1024,
              f"{where}: {(after - baseline) // 1024} MiB still held after the interrupt")
        print(f"interrupt in the {where}: prompt {took * 1000:.0f} ms later; "
              f"{(peak - baseline) // 1024} MiB held, {(after - baseline) // 1024} MiB after", flush=True)
        session.send(reference_call)
        again = session.wait_for("RESULT ", 60)
        check(again == reference, f"{where}: the next call gives another result")
        session.transcript.clear()

    session.close()
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
