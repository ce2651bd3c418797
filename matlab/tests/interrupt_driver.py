"""Ctrl-C during the module's own work, at Octave's prompt.

Starts octave-cli as a user's session (interactive, commands on standard input), with
fast stand-ins for ffGn, resample and rand so that the module's own stages are what
runs. A small call gives a reference result; then a long call (1e7 samples at 10 kHz) is
started and sent SIGINT at moments of its run named by what the module is doing, not by
a clock: the MEX host's test probe (QUORVEX_MEX_TEST_DIR, see matlab/mex/mex_host.h)
stops at a given poll of a given stage and waits there until the signal has been
caught, so the signal lands in that stage on a machine of any speed and load.
First, one long call runs to its end: each stage polls at least once per POLL_SAMPLES
samples of its work (counted by the probe, whatever the machine's speed), so the work
from any moment to the next poll is bounded. Then, for each moment:
  - the model's next poll answers the interrupt,
  - the prompt is back within a generous bound of the signal,
  - the call did not finish,
  - the module holds nothing afterwards (it counts its blocks and arrays),
  - a following small call gives the reference result again, bit for bit.
And across the interrupted calls, the session's resident size does not keep growing:
after the first one has filled the allocator's caches, all the others together add
less than one call's working set (a leak of a sixth of it per call would show).

Usage: python3 interrupt_driver.py <octave-cli> <ready folder> <stand-ins folder>
Prints "N passed, N failed" and exits non-zero on any failure.
"""

import os
import queue
import signal
import sys
import tempfile
import time

# The shared module is imported from the source tree: leave no bytecode cache there.
sys.dont_write_bytecode = True
from octave_session import Checks, OctaveSession  # noqa: E402

# Longest time from the signal to the prompt: the model's next poll is a fraction of a
# millisecond away and the unwinding gives back a few hundred MiB (30 to 50 ms on an idle
# machine); ten seconds holds on a machine many times slower and busy. That the long
# call did not run to its end is checked apart, by what it printed.
LIMIT_S = 10.0
# Generous bound for anything else to happen (a long call to reach its moment, a
# small call to answer): minutes, far beyond a slow machine.
WAIT_S = 300.0
POLL_SAMPLES = 4096  # host/host.h: interruptPollSamples
DRIVE_SAMPLES = 100000 * 100  # the long call: 100 periods of the 10 kHz row, in 10 repetitions
POLLS_PER_STAGE = DRIVE_SAMPLES // POLL_SAMPLES

# Moments of the long call: the stage, the function whose return starts it, and the
# poll within it (after the called function returns, the first poll follows its result's
# check; in the power-law stage the second follows the fit of the exact form's history
# kernels, and then one poll every POLL_SAMPLES samples). The spike generator comes first
# and last three times: the first call sets the resident size's reference, the
# repetitions show that interrupted calls do not add up.
SPIKES = ("spike generator", "rand", POLLS_PER_STAGE // 2)
MOMENTS = [
    SPIKES,
    ("exponential stage", "ffGn", POLLS_PER_STAGE // 2),
    ("power-law stage, kernel fit", "resample", 1),
    ("power-law stage, early", "resample", 50),
    ("power-law stage, late", "resample", POLLS_PER_STAGE - 20),
    SPIKES,
    SPIKES,
    SPIKES,
]


class Session(OctaveSession):
    """An interactive octave-cli whose output lines arrive on a queue."""

    def __init__(self, octave, cwd, env):
        super().__init__(octave, cwd, env, text=True, close_timeout_s=60)
        self.lines = queue.Queue()
        self.transcript = []
        self.start_reading()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)

    def wait_for(self, tag, timeout=WAIT_S):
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


def read_probe(folder, name):
    """The probe file `name` as a dict of integers, or None when it is missing."""
    try:
        with open(os.path.join(folder, name)) as f:
            return {key: int(value) for key, value in (line.split() for line in f if line.strip())}
    except FileNotFoundError:
        return None


def remove_probe(folder, *names):
    for name in names:
        try:
            os.remove(os.path.join(folder, name))
        except FileNotFoundError:
            pass


def wait_for_file(folder, name, timeout=WAIT_S):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = read_probe(folder, name)
        if found is not None:
            return found
        time.sleep(0.002)
    return None


def main():
    octave, ready, stand_ins = sys.argv[1:4]
    check = Checks()

    probe = tempfile.mkdtemp(prefix="quorvex-probe-")
    session = Session(octave, os.getcwd(), dict(os.environ, QUORVEX_MEX_TEST_DIR=probe))
    # The stand-ins shadow ffGn.m, the signal package's resample and the built-in rand.
    session.send(f"addpath('{ready}'); warning('off', 'Octave:shadowed-function'); addpath('{stand_ins}');")
    session.send("small = 0.002 * sin(2 * pi * (0:199) / 40) + 0.001;")
    reference_call = ("[m, p] = quorvex_Synapse(small, 1000, 2, 1e-5, 3, 1); "
                      "printf('RESULT %s\\n', sprintf('%.17g,', [m, p])); fflush(stdout);")

    def small_call(where):
        """Runs the small call; checks that it returned and left nothing held."""
        remove_probe(probe, "pause", "ended")
        session.send(reference_call)
        result = session.wait_for("RESULT ")
        ended = read_probe(probe, "ended")
        check(ended is not None and ended["unwound"] == 0 and ended["blocks"] == 0 and ended["arrays"] == 0
              and ended["bytes"] == 0, f"{where}: a small call that returned left the module holding {ended}")
        return result

    reference = small_call("before the long calls")
    check(reference is not None and reference.count(",") == 200, "the small call gave no result")
    session.send(f"long = repmat(0.003 * sin(2 * pi * 1000 * (0:99999) / 1e4), 1, {DRIVE_SAMPLES // 100000});")
    session.send("printf('READY\\n'); fflush(stdout);")
    check(session.wait_for("READY") is not None, "the long drive was not made")

    # One long call to its end: the polls of each stage. After "ffGn" come the exponential
    # stage; after "resample" the power-law stage, the interpolation and the fold of the
    # repetitions; after "rand" the spike generator.
    remove_probe(probe, "pause", "ended")
    session.send("[a, b] = quorvex_Synapse(long, 1000, 10, 1e-4, 3, 1); clear a b; printf('FINISHED\\n'); fflush(stdout);")
    check(session.wait_for("FINISHED") is not None, "the uninterrupted long call did not finish")
    whole = read_probe(probe, "ended") or {}
    for phase, stages in [("ffGn", 1), ("resample", 3), ("rand", 1)]:
        check(whole.get(f"polls.{phase}", 0) >= stages * POLLS_PER_STAGE,
              f"after {phase}: {whole.get(f'polls.{phase}')} polls, fewer than one per {POLL_SAMPLES} samples "
              f"of each of its {stages} stage(s) ({stages * POLLS_PER_STAGE})")
    check(whole.get("unwound") == 0 and whole.get("bytes") == 0, f"the long call left the module holding {whole}")
    print(f"polls of the uninterrupted long call: {whole}", flush=True)
    session.transcript.clear()

    rss_after_first = None
    working_set_kib = None
    for where, phase, poll in MOMENTS:
        remove_probe(probe, "paused", "ended")
        with open(os.path.join(probe, "pause"), "w") as f:
            f.write(f"{phase} {poll}\n")
        before = session.rss_kib()
        session.send("global QUORVEX_STAND_IN; QUORVEX_STAND_IN = struct('modes', struct(), 'announce', false, "
                     "'calls', {{}}); [a, b] = quorvex_Synapse(long, 1000, 10, 1e-4, 3, 1); printf('FINISHED\\n');")
        paused = wait_for_file(probe, "paused")
        if not check(paused is not None, f"{where}: the long call did not reach poll {poll} after {phase}"):
            break
        at_pause = session.rss_kib()
        os.kill(session.process.pid, signal.SIGINT)
        sent = time.monotonic()
        # (The stand-ins keep the arguments of their calls: let them go too.)
        session.send("clear -global QUORVEX_STAND_IN; printf('PROMPT\\n'); fflush(stdout);")
        seen = session.wait_for("PROMPT")
        took = time.monotonic() - sent
        check(seen is not None, f"{where}: no prompt after the interrupt")
        check(took < LIMIT_S, f"{where}: the prompt came {took:.2f} s after the interrupt (limit {LIMIT_S} s)")
        check(not any("FINISHED" in line for line in session.transcript),
              f"{where}: the long call finished instead of stopping")
        ended = read_probe(probe, "ended")
        if check(ended is not None, f"{where}: the call left no report of how it ended"):
            check(ended["unwound"] == 1, f"{where}: the call returned instead of unwinding")
            check(ended["pollsAfterPause"] == 1,
                  f"{where}: the interrupt was answered {ended['pollsAfterPause']} polls after the signal, not at the next")
            check(paused["blocks"] > 0 and paused["arrays"] > 0,
                  f"{where}: the module counted nothing held during its run ({paused})")
            check(ended["blocks"] == 0 and ended["arrays"] == 0 and ended["bytes"] == 0,
                  f"{where}: the module still holds {ended} after the interrupt")
        after = session.rss_kib()
        if rss_after_first is None:
            rss_after_first = after
            working_set_kib = at_pause - before
        print(f"interrupt in the {where}: prompt {took * 1000:.0f} ms later; the module held "
              f"{paused['bytes'] // 2**20} MiB in {paused['blocks']} blocks and {paused['arrays']} arrays, "
              f"{ended and ended['bytes']} bytes after; resident size {(at_pause - before) // 1024} MiB above "
              f"the call's start at the moment, {(after - rss_after_first) // 1024} MiB above that after the "
              f"first interrupt", flush=True)
        again = small_call(f"after the {where}")
        check(again == reference, f"{where}: the next call gives another result")
        session.transcript.clear()

    if rss_after_first is not None:
        grown = session.rss_kib() - rss_after_first
        check(working_set_kib > 0, "the first long call's working set did not show in the resident size")
        check(grown < working_set_kib,
              f"the interrupted calls after the first grew the resident size by {grown // 1024} MiB, more than "
              f"one call's working set ({working_set_kib // 1024} MiB)")

    session.close()
    remove_probe(probe, "pause", "paused", "ended")
    os.rmdir(probe)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
