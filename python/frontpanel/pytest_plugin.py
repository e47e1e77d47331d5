"""pytest plugin: a ``panel`` fixture, a fresh frontpanel for each test.

Without --frontpanel-device each test gets its own MCU: the simulator's nbdkit plugin served on
sockets in a folder of its own, so tests run side by side under pytest-xdist (``-n auto``). A
failing test's report carries the panel's packet log and what the program wrote on stderr, and
names the pictures the program kept of the failure (--frontpanel-artifacts); pytest's --junitxml
gets the packet log and those pictures as [[ATTACHMENT|path]] lines in the case's system-out.
--frontpanel-html DIR keeps the program's HTML report of each failing test.

Time: with a simulator that keeps the panel's time the panel runs on simulated time (--time
virtual) unless --frontpanel-time real says otherwise, so waits take no wall time and a run
repeats exactly. Without --frontpanel-device each test then gets the built-in simulator in a
program of its own: a fresh MCU for every test, with no server to start. A simulator plugin named
with --frontpanel-device and --frontpanel-sim-control is shared by the tests: the fixture resets it
to its start state before each test (on either clock), so no test sees the radio state of the one
before. On the real clock without --frontpanel-device each test gets its own plugin under nbdkit.
"""

from __future__ import annotations

import os
import re
import shutil
from xml.etree import ElementTree

import pytest

from .panel import Panel
from .simulator import SimulatorPlugin, plugin_beside, reset_simulator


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
    group.addoption("--frontpanel-time", choices=("real", "virtual"), default=None,
                    help="the panel's --time (default: virtual with a simulator that keeps the "
                         "panel's time: the built-in one each test gets without "
                         "--frontpanel-device, sim, or a plugin with --frontpanel-sim-control; "
                         "else real)")
    group.addoption("--frontpanel-arg", action="append", default=[],
                    help="one more argument for every panel (repeatable)")
    group.addoption("--frontpanel-artifacts", default=None, metavar="DIR",
                    help="the folder for the pictures of failed steps, one folder per test "
                         "(default: beside --junitxml as NAME-artifacts, else in pytest's "
                         "temporary folder)")
    group.addoption("--frontpanel-html", default=None, metavar="DIR",
                    help="keep the program's HTML report of each failing test in DIR")

# The packet log's lines kept in a JUnit case: those before the failure tell its story.
_JUNIT_LOG_LINES = 200
_EVIDENCE = "frontpanel evidence"
_PACKET_LOG = "frontpanel packet log"


def _refuse_a_shared_device(config):
    # One mailbox is one head unit: panels of several workers on it would take each other's
    # events, LCD and radio state.
    workers = getattr(config.option, "numprocesses", None)
    if config.getoption("--frontpanel-device") and workers not in (None, 0, 1):
        raise pytest.UsageError(
            f"--frontpanel-device with {workers} xdist workers: one mailbox is one head unit, so "
            "the workers' panels would read each other's events and LCD; run with -n 0, or leave "
            "--frontpanel-device out and each test gets a simulator of its own")


def _target(device: str) -> str:
    """The TARGET of a --device TARGET or NAME=TARGET."""
    return device.split("=", 1)[1] if "=" in device.split("?")[0] else device


def _time(config) -> str:
    """--frontpanel-time, else virtual where the simulator keeps the panel's time."""
    chosen = config.getoption("--frontpanel-time")
    if chosen:
        return chosen
    device = config.getoption("--frontpanel-device")
    if (not device or _target(device) in ("sim", "sim:v2")
            or config.getoption("--frontpanel-sim-control")):
        return "virtual"
    return "real"


def _path_option(config, name: str):
    """A path given on the command line, from where pytest was started (tests may chdir)."""
    value = config.getoption(name)
    if value and os.sep in value:
        return os.path.join(str(config.invocation_params.dir), value)
    return value


def _test_folder(folder, node) -> str | None:
    """FOLDER/NAME for the test, NAME made of the test's id."""
    if not folder:
        return None
    name = re.sub(r"[^A-Za-z0-9_.-]+", "_", node.nodeid).strip("_")
    return os.path.join(str(node.config.invocation_params.dir), folder, name)


def _artifacts_folder(request) -> str:
    """--frontpanel-artifacts, else beside pytest's JUnit report, else in its temporary folder:
    never in the source tree the tests live in."""
    config = request.config
    chosen = config.getoption("--frontpanel-artifacts")
    if chosen:
        return chosen
    junit = config.getoption("xmlpath", None)
    if junit:
        return os.path.splitext(junit)[0] + "-artifacts"
    return str(request.getfixturevalue("tmp_path_factory").getbasetemp() / "frontpanel-artifacts")


@pytest.fixture
def panel(request):
    config = request.config
    binary = _path_option(config, "--frontpanel-binary")
    device = config.getoption("--frontpanel-device")
    artifacts = _test_folder(_artifacts_folder(request), request.node)
    html = _test_folder(config.getoption("--frontpanel-html"), request.node)
    if artifacts:
        shutil.rmtree(artifacts, ignore_errors=True)  # an earlier run's pictures are not this one's
    if html:
        os.makedirs(os.path.dirname(html), exist_ok=True)
        html += ".html"
        request.node.frontpanel_html = html
    time = _time(config)
    settings = dict(binary=binary, args=config.getoption("--frontpanel-arg"),
                    artifacts=artifacts, html_report=html, time=time)
    if device:
        control = config.getoption("--frontpanel-sim-control")
        if control:
            # One simulator for the whole run: each test starts from its start state.
            reset_simulator(control)
        with Panel(device=device, sim_control=control, **settings) as running:
            yield running
    elif time == "virtual":
        # The simulator in the panel's own process: each test starts it afresh, and no server
        # needs starting, which makes this the fastest way to a fresh MCU.
        with Panel(device="sim", **settings) as running:
            yield running
    else:
        plugin = _path_option(config, "--frontpanel-sim-plugin") or plugin_beside(binary)
        with SimulatorPlugin(plugin) as simulator:
            with Panel(device=simulator.device, sim_control=simulator.control,
                       **settings) as running:
                yield running
    # The page is written when the program ends; a passing test's is not kept.
    if html and not getattr(request.node, "frontpanel_failed", False):
        try:
            os.remove(html)
        except FileNotFoundError:
            pass


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    running = getattr(item, "funcargs", {}).get("panel")
    if not report.failed or not isinstance(running, Panel) or running._workdir is None:
        return
    item.frontpanel_failed = True
    files = list(running.evidence)
    html = getattr(item, "frontpanel_html", None)
    if html:
        files.append(html)
    if files and hasattr(report.longrepr, "addsection"):  # in the failure's own text
        report.longrepr.addsection(_EVIDENCE, "\n".join(files))
    elif files:
        report.sections.append((_EVIDENCE, "\n".join(files)))
    report.sections.append((_PACKET_LOG, running.packet_log_text() or "(empty)"))
    stderr = running.stderr_text()
    if stderr:
        report.sections.append(("frontpanel stderr", stderr))


class _JunitEvidence:
    """After pytest's own JUnit writer has a failed case, its system-out gets the packet log's
    last lines and an [[ATTACHMENT|path]] line for each picture, as CI servers read them. It runs
    where the XML is written (under pytest-xdist on the controller), from the report's sections.
    """

    def __init__(self, xml):
        self.xml = xml

    @pytest.hookimpl(hookwrapper=True)
    def pytest_runtest_logreport(self, report):
        yield
        sections = dict(report.sections)
        for name, content, *_ in getattr(report.longrepr, "sections", []):
            sections[name] = content
        if not report.failed or _PACKET_LOG not in sections:
            return
        lines = sections[_PACKET_LOG].splitlines()[-_JUNIT_LOG_LINES:]
        lines += [f"[[ATTACHMENT|{os.path.abspath(path)}]]"
                  for path in sections.get(_EVIDENCE, "").splitlines() if path]
        out = ElementTree.Element("system-out")
        out.text = "\n".join(lines) + "\n"
        self.xml.node_reporter(report).append(out)


@pytest.hookimpl(trylast=True)
def pytest_configure(config):
    _refuse_a_shared_device(config)
    try:
        from _pytest.junitxml import xml_key
    except ImportError:  # a pytest whose JUnit writer this does not know
        return
    xml = config.stash.get(xml_key, None)
    if xml is not None:
        config.pluginmanager.register(_JunitEvidence(xml), "frontpanel-junit-evidence")
