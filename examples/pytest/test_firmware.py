"""What a firmware team's suite looks like: each test gets its own panel and MCU (the `panel`
fixture of the frontpanel package), so `python3 -m pytest -n auto` runs them side by side.

    python3 -m pytest -n auto examples/pytest --frontpanel-binary build/frontpanel
"""

import pytest

import frontpanel


@pytest.fixture
def shown(panel):
    """The panel as the MCU brings it up: shown, in the full view."""
    panel.wait_shown(15000)
    panel.expect_view("full", 10000)
    return panel


@pytest.mark.parametrize("key", ["PRESET1", "PRESET2", "PRESET6"])
def test_a_preset_sends_its_key_then_the_release(shown, key):
    shown.key(key)
    shown.expect_packet(f"key {key}", 10000)
    shown.expect_packet("release", 10000)
    meanings = [packet["meaning"] for packet in shown.packets()]
    assert meanings.index(f"key {key}") < len(meanings) - 1


def test_the_knob_comes_back_as_volume_keys(shown):
    shown.mcu("R")
    shown.expect_packet("key VOL+", 10000)
    assert any(event["code"] == ord("R") for event in shown.events())


def test_the_mcu_hides_and_shows_the_panel(shown):
    shown.mcu(":")
    shown.expect_hidden(10000)
    assert shown.state()["shown"] is False
    shown.mcu("S")
    shown.expect_shown(10000)
    assert shown.state()["shown"] is True


def test_the_view_switches_back_and_forth(shown):
    shown.mcu(0x83)
    shown.expect_view("wallpaper", 10000)
    assert shown.state()["view"] == "wallpaper"
    shown.mcu(0x83)
    shown.expect_view("full", 10000)


def test_the_lcd_mirrors_what_the_mcu_draws(shown, tmp_path):
    picture = ["0" * 340 for _ in range(120)]
    picture[60] = "0" * 100 + "1" * 140 + "0" * 100
    drawn = frontpanel.Lcd(picture)
    drawn.save(tmp_path / "bar.pbm")
    shown.lcd_load(tmp_path / "bar.pbm")
    shown.expect_lcd(tmp_path / "bar.pbm", 10000)
    assert shown.lcd() == drawn


def test_a_failed_expectation_says_what_was_seen(shown):
    with pytest.raises(frontpanel.StepFailed, match="expected a packet 'key PRESET3'"):
        shown.expect_packet("key PRESET3", 200)
