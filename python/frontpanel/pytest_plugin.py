"""pytest plugin: a ``panel`` fixture, a fresh frontpanel for each test.

Without --frontpanel-device each test gets its own MCU: the simulator's nbdkit plugin served on
sockets in a folder of its own, so tests run side by side under pytest-xdist (``-n auto``). A
failing test's report carries the panel's packet log and what the program wrote on stderr.
"""

from __future__ import annotations

import os

import pytest

from .panel import Panel
from .simulator import SimulatorPlugin, plugin_beside


def pytest_addoption(parser):
    group = parser.getgroup("frontpanel")
    group.addoption("--frontpanel-binary", default=os.environ.get("FRONTPANEL_BINARY", "frontpanel"),
                    help="the frontpanel program (default: $FRONTPANEL_BINARY or frontpanel)")
    group.addoption("--frontpanel-device", default=None,
                    help="the panel's --device TARGET (sim, nbd+unix:///?socket=..., a block "
                         "device); default: the simulator plugin under nbdkit, one per test")
    group.addoption("--frontpanel-sim-control", default=None,
                    help="the simulator plugin's control socket, with --frontpanel-device")
    group.addoption("--frontpanel-sim-plugin", default=None,
                    help="the simulator's nbdkit plugin (default: the one beside the binary in a "
                         "build tree, else the installed frontpanel-sim)")
    group.addoption("--frontpanel-arg", action="append", default=[],
                    help="one more argument for every panel (repeatable)")


def _path_option(config, name: str):
    """A path given on the command line, from where pytest was started (tests may chdir)."""
    value = config.getoption(name)
    if value and os.sep in value:
        return os.path.join(str(config.invocation_params.dir), value)
    return value


@pytest.fixture
def panel(request):
    config = request.config
    binary = _path_option(config, "--frontpanel-binary")
    device = config.getoption("--frontpanel-device")
    args = config.getoption("--frontpanel-arg")
    if device:
        with Panel(binary=binary, device=device, args=args,
                   sim_control=config.getoption("--frontpanel-sim-control")) as running:
            yield running
        return
    plugin = _path_option(config, "--frontpanel-sim-plugin") or plugin_beside(binary)
    with SimulatorPlugin(plugin) as simulator:
        with Panel(binary=binary, device=simulator.device, args=args,
                   sim_control=simulator.control) as running:
            yield running


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    running = getattr(item, "funcargs", {}).get("panel")
    if not report.failed or not isinstance(running, Panel) or running._workdir is None:
        return
    report.sections.append(("frontpanel packet log", running.packet_log_text() or "(empty)"))
    stderr = running.stderr_text()
    if stderr:
        report.sections.append(("frontpanel stderr", stderr))
