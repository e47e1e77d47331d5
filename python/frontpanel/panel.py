"""The program in its JSON mode, as a context manager whose methods are the script words."""

from __future__ import annotations

import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
from typing import Any, Dict, List, Optional, Sequence

from .lcd import Lcd

# The script words as the program knows them; any other word is sent as well, and refused by the
# program with its reason if it has no such word.
WORDS = (
    "wait", "down", "up", "tap", "key", "wait-shown", "screenshot", "mcu", "lcd-load", "lcd-dump",
    "quit", "expect-shown", "expect-hidden", "expect-view", "expect-packet", "expect-no-packet",
    "expect-lcd", "expect-screen", "expect-event", "expect-no-event",
)
# Words whose first argument is an MCU event: a number goes as the code scripts write, 0x83.
EVENT_WORDS = ("mcu", "expect-event", "expect-no-event")
# Beyond the longest wait a step may name: an answer later than this means the program hangs.
DEFAULT_TIMEOUT = 120.0


class PanelError(Exception):
    """Something the bench could not do."""


class StepFailed(PanelError):
    """A script word that failed or was refused; ``reason`` is the program's own message and
    ``evidence`` the pictures it kept of the failure (LCD, panel, expected, actual, diff)."""

    def __init__(self, line: str, reason: str, evidence: Sequence[str] = ()):
        super().__init__(f"{line}: {reason}")
        self.line = line
        self.reason = reason
        self.evidence = list(evidence)


class PanelExited(PanelError):
    """The program ended (or stopped answering) before it answered."""


class Panel:
    """``with Panel(binary="frontpanel", device="sim") as panel: panel.wait_shown()``

    ``device`` is a --device TARGET (``sim``, ``sim:v2``, ``nbd+unix:///?socket=...``, a block
    device) or a whole ``NAME=TARGET``; ``sim_control`` is the simulator plugin's control socket.
    The program runs with its own runtime, configuration and storage card folders in a fresh
    folder (``workdir``), and writes its packet log there (``packet_log``). A failed step's
    pictures go to ``artifacts`` (default: a folder in ``workdir``) and are listed in
    ``evidence``; ``html_report`` names the page the program writes of the run when it ends.
    ``time`` is the program's --time: ``"virtual"`` runs it on simulated time (the built-in
    simulator, or the simulator plugin with its control socket), so waits and time limits take no
    wall time and a run repeats exactly; ``None``: its default.
    """

    def __init__(self, binary: str = "frontpanel", device: Optional[str] = "sim",
                 args: Sequence[str] = (), sim_control: Optional[str] = None,
                 workdir: Optional[str] = None, timeout: float = DEFAULT_TIMEOUT,
                 artifacts: Optional[str] = None, html_report: Optional[str] = None,
                 time: Optional[str] = None):
        if time not in (None, "real", "virtual"):
            raise ValueError(f"time is 'real' or 'virtual', not {time!r}")
        self.binary = binary
        self.time = time
        self.artifacts = artifacts
        self.html_report = html_report
        self.evidence: List[str] = []
        self.device = device
        self.args = list(args)
        self.sim_control = sim_control
        self.timeout = timeout
        self.returncode: Optional[int] = None
        self._workdir = workdir
        self._own_workdir = workdir is None
        self._process: Optional[subprocess.Popen] = None
        self._answers: "queue.Queue[Optional[str]]" = queue.Queue()
        self._next_id = 1

    # --- the program -----------------------------------------------------------------------

    @property
    def workdir(self) -> str:
        if self._workdir is None:
            raise PanelError("the panel has not started")
        return self._workdir

    @property
    def packet_log(self) -> str:
        return os.path.join(self.workdir, "packets.log")

    @property
    def stderr_log(self) -> str:
        return os.path.join(self.workdir, "stderr.log")

    def command(self) -> List[str]:
        command = [self.binary, "--headless", "--json", "--script", "-",
                   "--packet-log", self.packet_log]
        if self.device:
            target = self.device if "=" in self.device.split("?")[0] else f"DSK1:={self.device}"
            command += ["--device", target]
        if self.sim_control:
            command += ["--sim-control", self.sim_control]
        command += ["--artifacts", self.artifacts or os.path.join(self.workdir, "artifacts")]
        if self.html_report:
            command += ["--html-report", self.html_report]
        if self.time:
            command += ["--time", self.time]
        return command + self.args

    def start(self) -> "Panel":
        if self._own_workdir:
            self._workdir = tempfile.mkdtemp(prefix="fp-panel-")
        env = dict(os.environ)
        for variable, folder in (("XDG_RUNTIME_DIR", "runtime"), ("XDG_CONFIG_HOME", "config"),
                                 ("XDG_DATA_HOME", "data")):
            path = os.path.join(self.workdir, folder)
            os.makedirs(path, mode=0o700, exist_ok=True)
            env[variable] = path
        with open(self.stderr_log, "wb") as stderr:
            self._process = subprocess.Popen(
                self.command(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr,
                env=env)
        threading.Thread(target=self._read_answers, daemon=True).start()
        return self

    def _read_answers(self) -> None:
        for line in self._process.stdout:
            self._answers.put(line.decode("utf-8", errors="replace"))
        self._answers.put(None)

    def close(self) -> Optional[int]:
        """Asks the program to quit, waits for it, and removes the folder it made."""
        if self._process is not None:
            if self._process.poll() is None:
                try:
                    self._send({"word": "quit"})
                    self._process.stdin.close()
                    self._process.wait(timeout=self.timeout)
                except (OSError, subprocess.TimeoutExpired):
                    self._process.kill()
            self.returncode = self._process.wait()
            self._process = None
        if self._own_workdir and self._workdir is not None:
            shutil.rmtree(self._workdir, ignore_errors=True)
            self._workdir = None
        return self.returncode

    def __enter__(self) -> "Panel":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.close()

    def stderr_text(self) -> str:
        return _read_text(self.stderr_log)

    def packet_log_text(self) -> str:
        """The packet log's lines: asked of the running program (its file is only put in place
        when it ends), or read from the file it left."""
        if self._process is None or self._process.poll() is not None:
            return _read_text(self.packet_log)
        try:
            lines = [(p["ms"], f"{p['ms']:8d} ms  out  {p['hex']}  {p['meaning']}")
                     for p in self.packets()]
            lines += [(e["ms"], f"{e['ms']:8d} ms  in   {e['meaning']}") for e in self.events()]
        except PanelError as error:
            return f"(not available: {error})"
        return "".join(line + "\n" for _, line in sorted(lines, key=lambda pair: pair[0]))

    # --- the protocol ----------------------------------------------------------------------

    def _send(self, request: Dict[str, Any]) -> None:
        self._process.stdin.write((json.dumps(request) + "\n").encode("utf-8"))
        self._process.stdin.flush()

    def request(self, **fields: Any) -> Dict[str, Any]:
        """Sends one request and returns its answer, whether ok or not."""
        if self._process is None:
            raise PanelError("the panel has not started")
        request = {"id": self._next_id, **fields}
        self._next_id += 1
        try:
            self._send(request)
            line = self._answers.get(timeout=self.timeout)
        except OSError as error:
            raise PanelExited(f"frontpanel took no more requests ({error}): "
                              f"{self.stderr_text()[-2000:]}") from error
        except queue.Empty:
            raise PanelExited(f"frontpanel gave no answer to {request} within "
                              f"{self.timeout} s") from None
        if line is None:
            self._answers.put(None)  # every later request learns it too
            raise PanelExited(f"frontpanel ended (exit {self._process.wait()}): "
                              f"{self.stderr_text()[-2000:]}")
        answer = json.loads(line)
        if answer.get("id") != request["id"]:
            raise PanelError(f"answer {answer} is not for request {request}")
        return answer

    def step(self, word: str, *args: Any) -> None:
        """Runs one script line; raises StepFailed with the program's reason."""
        words = [_argument(arg) for arg in args]
        if word in EVENT_WORDS and words and isinstance(words[0], int):
            words[0] = f"0x{words[0]:02X}"
        answer = self.request(word=word, args=words)
        if not answer["ok"]:
            evidence = answer.get("evidence", [])
            self.evidence += evidence
            raise StepFailed(" ".join([word, *map(str, words)]), answer.get("error", ""), evidence)

    def __getattr__(self, name: str):
        if name.startswith("_"):
            raise AttributeError(name)
        word = name.replace("_", "-")
        return lambda *args: self.step(word, *args)

    def __dir__(self):
        return sorted(set(super().__dir__()) | {word.replace("-", "_") for word in WORDS})

    def _query(self, query: str, **fields: Any) -> Dict[str, Any]:
        answer = self.request(query=query, **fields)
        if not answer["ok"]:
            raise PanelError(answer.get("error", ""))
        return answer

    def packets(self, since: int = 0) -> List[Dict[str, Any]]:
        """Packets written to the MCU from index ``since`` on: index, ms, bytes, hex, meaning."""
        packets = self._query("packets", since=since)["packets"]
        for packet in packets:
            packet["hex"] = packet["bytes"]
            packet["bytes"] = bytes.fromhex(packet["hex"])
        return packets

    def events(self, since: int = 0) -> List[Dict[str, Any]]:
        """MCU events the panel read from index ``since`` on: index, ms, code, meaning."""
        return self._query("events", since=since)["events"]

    def lcd(self) -> Lcd:
        return Lcd(self._query("lcd")["rows"])

    def state(self) -> Dict[str, Any]:
        """shown, view ("full" or "wallpaper"), link, variant and settings."""
        answer = self._query("state")
        for field in ("id", "ok"):
            answer.pop(field)
        return answer


def _argument(value: Any) -> Any:
    if isinstance(value, bool):
        raise TypeError("a script argument is a string or a number, not a bool")
    if isinstance(value, (int, float, str)):
        return value
    if isinstance(value, os.PathLike):
        return os.fspath(value)
    if isinstance(value, (bytes, bytearray)):
        return " ".join(f"{b:02X}" for b in value)
    raise TypeError(f"a script argument is a string or a number, not {type(value).__name__}")


def _read_text(path: str) -> str:
    try:
        with open(path, encoding="utf-8", errors="replace") as text:
            return text.read()
    except OSError:
        return ""
