"""What the interrupt drivers share: an interactive octave-cli and a tally of checks.

Each driver reads the session's output its own way (whole lines from a queue, or the
text as it comes), so `OctaveSession` starts the process and the reading thread and
leaves `_read` to the driver's subclass.
"""

import subprocess
import threading


class OctaveSession:
    """An interactive octave-cli (commands on standard input, output merged with errors).

    `text`: the pipes carry text, one line at a time (True), or bytes as they come (False).
    Subclasses define `_read`, which runs on its own thread until the output ends.
    """

    def __init__(self, octave, cwd, env, text, close_timeout_s):
        self.text_pipes = text
        self.close_timeout_s = close_timeout_s
        self.process = subprocess.Popen(
            [octave, "--interactive", "--no-line-editing", "--no-init-file", "--no-window-system", "--quiet"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=cwd, env=env,
            **({"text": True, "bufsize": 1} if text else {}))

    def start_reading(self):
        """Starts `_read` on its own thread; call once the subclass's buffers exist."""
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        raise NotImplementedError

    def send(self, command):
        line = command + "\n"
        self.process.stdin.write(line if self.text_pipes else line.encode())
        self.process.stdin.flush()

    def rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return -1

    def close(self):
        try:
            self.send("exit")
            self.process.wait(timeout=self.close_timeout_s)
        except (BrokenPipeError, subprocess.TimeoutExpired):
            self.process.kill()


class Checks:
    """Counts passed and failed checks; prints each failure as it happens."""

    def __init__(self):
        self.passed = 0
        self.failed = 0

    def __call__(self, ok, description):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL: {description}", flush=True)
        return ok

    def summary(self):
        """Prints "N passed, N failed"; the exit status (0 when nothing failed)."""
        print(f"{self.passed} passed, {self.failed} failed")
        return 0 if self.failed == 0 else 1
