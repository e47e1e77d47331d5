"""Drive frontpanel's test bench from Python.

``Panel`` runs ``frontpanel --headless --json --script -`` and speaks its JSON lines: every
script word is a method (``-`` written ``_``: ``panel.wait_shown()``, ``panel.key("PRESET1")``,
``panel.expect_packet("key PRESET1")``) that raises ``StepFailed`` with the program's reason when
the step fails, and ``packets()``, ``events()``, ``lcd()`` and ``state()`` ask what happened.
"""

from .lcd import Lcd
from .panel import Panel, PanelError, PanelExited, StepFailed
from .simulator import SimulatorPlugin, reset_simulator

__all__ = ["Lcd", "Panel", "PanelError", "PanelExited", "SimulatorPlugin", "StepFailed",
           "reset_simulator"]
