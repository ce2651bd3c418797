"""Ctrl-C during a quorvex_population run, at Octave's prompt.

Starts octave-cli as a user's session (interactive, commands on standard input). A
small population gives a reference result; then a long one is started and sent SIGINT
at moments placed by what the module is doing, never by a clock:
  - as soon as the engine's worker threads exist (the process has more threads than
    before the call);
  - once those threads have done several CPU-seconds of work;
  - once the run shows its progress line (it is not quiet);
  - in a population from a sound, as its workers start;
  - in quorvex_ihc, once the session has spent half a CPU-second on it.
Each time the prompt must come back within LIMIT_S of the signal without the call
finishing, the worker threads must be gone, and the next small population must give the
reference result bit for bit. The work-under-way moment comes three times: the memory
the calls held is given back when the two later ones together grow the session's
resident size by less than the first one's working set (a call that kept half of it
would show; the allocator's caches, which later calls reuse, do not grow).

Usage: python3 population_interrupt_driver.py <octave-cli> <ready folder>
Prints "N passed, N failed" and exits non-zero on any failure.
"""

import os
import signal
import sys
import threading
import time

# The shared module is imported from the source tree: leave no bytecode cache there.
sys.dont_write_bytecode = True
from octave_session import Checks, OctaveSession  # noqa: E402

# Longest time from the signal to the prompt: the workers stop at their next block and
# are joined (90 to 120 ms on an idle machine); ten seconds holds on a machine many times
# slower and busy. That the long call did not run to its end is checked apart.
LIMIT_S = 10.0
WORKERS = 4
CPU_SECONDS = 2.0  # the second moment: this much work done by the call's threads
TICKS = os.sysconf("SC_CLK_TCK")


class Session(OctaveSession):
    """An interactive octave-cli whose output is read as it comes, lines or not."""

    def __init__(self, octave, cwd):
        # glibc's malloc gives large blocks back to the system as they are freed only up
        # to a threshold it moves as a program runs; fixed here, a call's working set
        # shows in the resident size as the call takes it.
        env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="65536", MALLOC_TRIM_THRESHOLD_="131072")
        super().__init__(octave, cwd, env, text=False, close_timeout_s=20)
        self.text = ""
        self.lock = threading.Condition()
        self.start_reading()

    def _read(self):
        while True:
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                return
            with self.lock:
                self.text += chunk.decode(errors="replace")
                self.lock.notify_all()

    def wait_for(self, tag, timeout, start=0):
        """The text from `tag` to the end of its line (once it has one), or None on timeout."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                at = self.text.find(tag, start)
                if at >= 0:
                    end = self.text.find("\n", at)
                    if end >= 0:
                        return self.text[at + len(tag):end].strip()
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(left)

    def seen(self, tag, start=0):
        with self.lock:
            return self.text.find(tag, start) >= 0

    def mark(self):
        with self.lock:
            return len(self.text)

    def tasks(self):
        return os.listdir(f"/proc/{self.process.pid}/task")

    def cpu_seconds(self, tasks):
        """CPU time (user + system) of the given threads of the session."""
        total = 0
        for task in tasks:
            try:
                with open(f"/proc/{self.process.pid}/task/{task}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                total += int(fields[11]) + int(fields[12])
            except FileNotFoundError:
                pass
        return total / TICKS


def wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.002)
    return False


def main():
    octave, ready = sys.argv[1:3]
    check = Checks()

    session = Session(octave, os.getcwd())
    session.send(f"addpath('{ready}');")
    session.send("small = 0.003 * sin(2 * pi * (0:399) / 40);")
    reference_call = ("r = quorvex_population(small, [500 1000], [1 1 1], 'nrep', 2, 'seed', 7, 'threads', 3); "
                      "printf('RESULT %s\\n', sprintf('%.17g,', [r.meanRate(:); double(r.psth(:)); r.spikeTimes])); "
                      "fflush(stdout);")
    session.send(reference_call)
    reference = session.wait_for("RESULT ", 60)
    check(reference is not None and reference.count(",") > 800, "the small population gave no result")
    # 100 CFs x 8 fibres, each on 60 s of drive at 10 kHz in the exact form: many
    # seconds of the engine's work on WORKERS threads.
    session.send("long = 0.003 * sin(2 * pi * 1000 * (0:599999) / 1e4);")
    session.send("cfs = logspace(log10(200), log10(8000), 100);")
    # 60 s of sound at 16 kHz for the sound population; 10 s for quorvex_ihc, which answers
    # Ctrl-C between CFs, each CF's channel of it taking a small fraction of a second.
    session.send("longSound = sin(2 * pi * 1000 * (0:959999) / 16000); shortSound = longSound(1:160000);")
    session.send("printf('READY\\n'); fflush(stdout);")
    check(session.wait_for("READY", 60) is not None, "the long drive and sounds were not made")
    before = set(session.tasks())
    baseline = session.rss_kib()

    population = ("r = quorvex_population(long, cfs, [2 2 4], 'samplePeriod', 1e-4, 'binSamples', 100, "
                  f"'threads', {WORKERS}, 'quiet', %s); printf('FINISHED\\n');")
    from_sound = ("r = quorvex_population([], cfs, [2 2 4], 'sound', longSound, 'soundRate', 16000, 'levelDb', 60, "
                  f"'samplePeriod', 1e-4, 'binSamples', 100, 'threads', {WORKERS}, 'quiet', true); "
                  "printf('FINISHED\\n');")
    ihc = "px = quorvex_ihc(shortSound, 16000, cfs(1:60), 'levelDb', 60); printf('FINISHED\\n');"

    def workers_started(started_cpu):
        return len(set(session.tasks()) - before) >= WORKERS

    def workers_worked(started_cpu):
        workers = set(session.tasks()) - before
        return len(workers) >= WORKERS and session.cpu_seconds(workers) >= CPU_SECONDS

    def progress_shown(started_cpu):
        return session.seen(" fibres, ", start)

    def own_work_done(started_cpu):
        return session.cpu_seconds(session.tasks()) - started_cpu >= 0.5

    # (where, command, when to interrupt, quiet, threads of its own)
    under_way = (f"after {CPU_SECONDS:g} CPU-seconds of the workers' work", population % "true", workers_worked,
                 True, True)
    moments = [
        ("as the worker threads start", population % "true", workers_started, True, True),
        under_way,
        ("once the progress line shows", population % "false", progress_shown, False, True),
        under_way,
        under_way,
        ("in a population from a sound, as its workers start", from_sound, workers_started, True, True),
        ("in quorvex_ihc, after half a CPU-second of its work", ihc, own_work_done, True, False),
    ]
    resident_after = []  # after each interrupt under way: (before the call, at the signal, after)
    for moment in moments:
        where, command, ready_to_interrupt, quiet, threaded = moment
        start = session.mark()
        at_call = session.rss_kib()
        started_cpu = session.cpu_seconds(session.tasks())
        session.send(command)
        check(wait_until(lambda: ready_to_interrupt(started_cpu), 120), f"{where}: the long call never got there")
        workers = set(session.tasks()) - before
        peak = session.rss_kib()
        os.kill(session.process.pid, signal.SIGINT)
        sent = time.monotonic()
        session.send("printf('PROMPT\\n'); fflush(stdout);")
        seen = session.wait_for("PROMPT", 60, start)
        took = time.monotonic() - sent
        check(seen is not None, f"{where}: no prompt after the interrupt")
        check(took < LIMIT_S, f"{where}: the call ended {took:.2f} s after the interrupt (limit {LIMIT_S} s)")
        check(not session.seen("FINISHED", start), f"{where}: the long call finished instead of stopping")
        if quiet:
            check(not session.seen(" fibres, ", start), f"{where}: a quiet run showed a progress line")
        # The engine's threads are joined and what the run held is given back.
        if threaded:
            check(len(workers) >= WORKERS, f"{where}: only {len(workers)} worker threads were seen")
        check(wait_until(lambda: not (set(session.tasks()) - before), 30),
              f"{where}: threads {sorted(set(session.tasks()) - before)} still run after the interrupt")
        after = session.rss_kib()
        if moment is under_way:
            resident_after.append((at_call, peak, after))
        print(f"interrupt {where}: prompt {took * 1000:.0f} ms later; {len(workers)} workers; "
              f"{(peak - baseline) // 1024} MiB held, {(after - baseline) // 1024} MiB after", flush=True)
        session.send(reference_call)
        again = session.wait_for("RESULT ", 60, start)
        check(again == reference, f"{where}: the next population gives another result")

    if len(resident_after) == 3:
        (first_call, first_peak, first_after), (_, _, last_after) = resident_after[0], resident_after[-1]
        working_set = first_peak - first_call
        check(working_set > 0, "the first call under way showed no working set in the resident size")
        check(last_after - first_after < working_set,
              f"two more interrupted calls grew the resident size by {(last_after - first_after) // 1024} MiB, "
              f"more than one call's working set ({working_set // 1024} MiB)")

    session.close()
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
