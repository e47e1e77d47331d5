"""The MCU simulator's nbdkit plugin served in a folder of its own: an NBD socket for the panel's
device and the plugin's control socket for mcu and lcd-load steps, the time of a panel on
simulated time, and the reset that puts the simulator back to its start."""

from __future__ import annotations

import os
import shutil
import socket
import subprocess
import tempfile
import time
from typing import Optional

# nbdkit finds an installed plugin by this short name.
INSTALLED_PLUGIN = "frontpanel-sim"
_START_SECONDS = 30
# The plugin answers at once; its own deadlines are 2 to 3 s.
_CONTROL_SECONDS = 10


def plugin_beside(binary: str) -> str:
    """The plugin a build tree holds beside the program, or the installed one's short name."""
    found = shutil.which(binary) or binary
    built = os.path.join(os.path.dirname(os.path.realpath(found)), "sim",
                         "nbdkit-frontpanel-sim-plugin.so")
    return built if os.path.exists(built) else INSTALLED_PLUGIN


def reset_simulator(control: str) -> None:
    """Puts the simulator behind the control socket back to its start state: the radio as it came
    out of the box, nothing queued, on its own clock again. Raises RuntimeError with the reason."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(_CONTROL_SECONDS)
            connection.connect(control)
            connection.sendall(b"reset\n")
            answer = connection.makefile("rb").readline().decode("utf-8", "replace").strip()
    except OSError as error:
        raise RuntimeError(f"the simulator's control socket {control}: {error}") from error
    if answer != "ok":
        raise RuntimeError(f"the simulator at {control} refused the reset: "
                           f"{answer or 'no answer'}")


class SimulatorPlugin:
    """``with SimulatorPlugin(plugin) as sim: Panel(device=sim.device, sim_control=sim.control)``"""

    def __init__(self, plugin: str = INSTALLED_PLUGIN, nbdkit: str = "nbdkit"):
        self.plugin = plugin
        self.nbdkit = nbdkit
        self.folder: Optional[str] = None
        self._server: Optional[subprocess.Popen] = None

    @property
    def socket(self) -> str:
        return os.path.join(self.folder, "nbd.sock")

    @property
    def control(self) -> str:
        return os.path.join(self.folder, "control.sock")

    @property
    def device(self) -> str:
        return f"nbd+unix:///?socket={self.socket}"

    def start(self) -> "SimulatorPlugin":
        # A short path (a socket's is limited) in a folder only we can enter, which the control
        # socket insists on.
        self.folder = tempfile.mkdtemp(prefix="fp-sim-")
        os.chmod(self.folder, 0o700)
        with open(os.path.join(self.folder, "nbdkit.log"), "wb") as log:
            self._server = subprocess.Popen(
                [self.nbdkit, "--unix", self.socket, "--foreground", "--exit-with-parent",
                 self.plugin, f"control={self.control}"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + _START_SECONDS
        while not (os.path.exists(self.socket) and os.path.exists(self.control)):
            if self._server.poll() is not None or time.monotonic() > deadline:
                why = self._log()
                self.stop()
                raise RuntimeError(f"nbdkit with {self.plugin} did not come up: {why}")
            time.sleep(0.02)
        return self

    def reset(self) -> None:
        """The simulator back to its start state (reset_simulator)."""
        reset_simulator(self.control)

    def _log(self) -> str:
        try:
            with open(os.path.join(self.folder, "nbdkit.log"), encoding="utf-8",
                      errors="replace") as log:
                return log.read().strip() or "no message"
        except OSError as error:
            return str(error)

    def stop(self) -> None:
        if self._server is not None:
            self._server.terminate()
            try:
                self._server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._server.kill()
                self._server.wait()
            self._server = None
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

    def __enter__(self) -> "SimulatorPlugin":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()
