"""The package against the built program (--frontpanel-binary), over the simulator plugin."""

import json
import os
import subprocess

import pytest

import frontpanel


def test_words_queries_and_state(panel):
    panel.wait_shown(15000)
    state = panel.state()
    assert state["shown"] is True and state["view"] == "full"
    assert state["link"] == "connected" and state["variant"] in (1, 2)
    assert set(state["settings"]) == {"usbNavi", "auxAutoOff", "colourMode", "solidPixels"}
    panel.key("PRESET1")
    panel.expect_packet("key PRESET1", 10000)
    packets = panel.packets()
    pressed = [p for p in packets if p["meaning"] == "key PRESET1"]
    assert pressed and len(pressed[0]["bytes"]) == 12 and pressed[0]["hex"].startswith("A5 ")
    assert [p["index"] for p in packets] == list(range(len(packets)))
    later = panel.packets(since=pressed[0]["index"] + 1)
    assert all(p["index"] > pressed[0]["index"] for p in later)
    assert all(p["ms"] >= pressed[0]["ms"] for p in later)


def test_events_read_from_the_mcu(panel):
    panel.wait_shown(15000)
    before = len(panel.events())
    panel.mcu(":")
    panel.expect_hidden(10000)
    events = panel.events(since=before)
    assert [e["code"] for e in events][-1:] == [ord(":")]
    assert events[-1]["meaning"].startswith("MCU event 0x3A ':'")
    assert panel.state()["shown"] is False


def test_lcd_is_the_mcus_picture(panel, tmp_path):
    panel.wait_shown(15000)
    rows = ["0" * 340] * 120
    rows[10] = "0" * 50 + "1" * 20 + "0" * 270
    frontpanel.Lcd(rows).save(tmp_path / "line.pbm")
    panel.lcd_load(tmp_path / "line.pbm")
    panel.expect_lcd(tmp_path / "line.pbm", 10000)
    lcd = panel.lcd()
    assert (lcd.width, lcd.height) == (340, 120) and lcd == frontpanel.Lcd(rows)


def test_failures_raise_with_the_reason_and_the_run_goes_on(panel):
    with pytest.raises(frontpanel.StepFailed, match="within 100 ms, seen") as failed:
        panel.expect_packet("key PRESET4", 100)
    assert failed.value.line == "expect-packet key PRESET4 100"
    with pytest.raises(frontpanel.StepFailed, match="PRESET99"):
        panel.key("PRESET99")
    with pytest.raises(frontpanel.StepFailed):
        panel.no_such_word()
    answer = panel.request(query="nothing")
    assert answer["ok"] is False and "query" in answer["error"]
    panel.wait(10)


def binary(request):
    return os.path.join(request.config.invocation_params.dir,
                        request.config.getoption("--frontpanel-binary"))


def test_malformed_lines_get_answers_not_a_dead_pipe(request, tmp_path):
    lines = ['{"id":1,"word":"wait","args":[10]}', "{oops", "", '{"id":2,"query":"lcd"}',
             '{"id":3,"word":"quit"}']
    env = dict(os.environ, XDG_RUNTIME_DIR=str(tmp_path), XDG_CONFIG_HOME=str(tmp_path),
               XDG_DATA_HOME=str(tmp_path))
    done = subprocess.run([binary(request), "--headless", "--json", "--script", "-"], env=env,
                          input="\n".join(lines) + "\n", capture_output=True, text=True,
                          timeout=60)
    answers = [json.loads(line) for line in done.stdout.splitlines()]
    assert [a.get("id") for a in answers] == [1, None, None, 2, 3]
    assert answers[1]["ok"] is False and "not a JSON object" in answers[1]["error"]
    assert answers[2]["ok"] is False
    assert len(answers[3]["rows"]) == 120 and answers[4]["ok"] is True


def test_json_needs_standard_input(request):
    done = subprocess.run([binary(request), "--headless", "--json"], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode != 0 and "--json needs --script -" in done.stderr


def test_a_failing_test_carries_the_packet_log(pytester, request):
    pytester.makepyfile("""
        def test_fails(panel):
            panel.wait_shown(15000)
            panel.key("PRESET5")
            panel.expect_packet("release", 10000)
            assert False, "on purpose"
    """)
    result = pytester.runpytest_subprocess(f"--frontpanel-binary={binary(request)}")
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(["*frontpanel packet log*", "*out*key PRESET5*"])


def test_pictures_the_bench_writes_read_back(panel, tmp_path):
    panel.wait_shown(15000)
    panel.lcd_dump(tmp_path / "lcd.png")
    assert frontpanel.Lcd.load(tmp_path / "lcd.png") == panel.lcd()
    panel.screenshot(tmp_path / "panel.png")
    # The clock line may tick meanwhile: the rest of the panel must be as it was.
    panel.expect_screen(tmp_path / "panel.png", 10000, "region", 0, 40, 800, 440, "max-diff", "1%")
    with pytest.raises(frontpanel.StepFailed, match=r"is missing.*--update-goldens") as failed:
        panel.expect_screen(tmp_path / "none.png", 0)
    assert any(path.endswith("-actual.png") for path in failed.value.evidence)
    assert frontpanel.Lcd.load(failed.value.evidence[0]).width == 800


def test_a_failing_test_reports_its_evidence(pytester, request):
    pytester.makepyfile("""
        def test_fails(panel):
            panel.wait_shown(15000)
            panel.key("PRESET5")
            panel.expect_packet("release", 10000)
            panel.expect_hidden(100)

        def test_passes(panel):
            panel.wait_shown(15000)
    """)
    result = pytester.runpytest_subprocess(f"--frontpanel-binary={binary(request)}",
                                           "--junitxml=report.xml", "--frontpanel-html=pages")
    result.assert_outcomes(failed=1, passed=1)
    result.stdout.fnmatch_lines(["*frontpanel evidence*", "*test_fails*-panel.png",
                                 "*pages*test_fails*.html"])
    xml = (pytester.path / "report.xml").read_text()
    out = xml[xml.index("<system-out>"):xml.index("</system-out>")]
    assert "key PRESET5\n" in out and "release\n" in out, out
    attached = [line[len("[[ATTACHMENT|"):-2] for line in out.splitlines()
                if line.startswith("[[ATTACHMENT|")]
    assert any(path.endswith("-lcd.png") for path in attached), out
    assert all(os.path.isfile(path) for path in attached), attached
    pages = sorted(os.listdir(pytester.path / "pages"))
    assert len(pages) == 1 and "test_fails" in pages[0], pages


def test_virtual_time_waits_take_no_wall_time(request):
    with frontpanel.Panel(binary=binary(request), time="virtual", timeout=20) as panel:
        panel.wait_shown(15000)
        panel.wait(600000)  # ten simulated minutes, well inside the 20 s answer timeout
        panel.key("PRESET1")
        panel.expect_packet("key PRESET1", 1000)
        assert panel.packets()[-1]["ms"] >= 600000
    with pytest.raises(ValueError, match="'real' or 'virtual'"):
        frontpanel.Panel(time="later")


def test_the_fixture_on_virtual_time_gives_each_test_a_fresh_simulator(pytester, request):
    pytester.makepyfile("""
        import pytest

        @pytest.mark.parametrize("run", [1, 2])
        def test_preset(panel, run):
            assert panel.time == "virtual" and panel.device == "sim"
            panel.wait_shown(15000)
            assert not any(p["meaning"] == "key PRESET3" for p in panel.packets())
            panel.wait(60000)
            panel.key("PRESET3")
            panel.expect_packet("key PRESET3", 1000)
    """)
    result = pytester.runpytest_subprocess(f"--frontpanel-binary={binary(request)}",
                                           "--frontpanel-time=virtual")
    result.assert_outcomes(passed=2)


# Each test starts from the radio's start state: the second does not see the AM the first chose.
_RADIO_STATE_SUITE = """
    import os
    import pytest
    import frontpanel

    @pytest.mark.parametrize("run", [1, 2])
    def test_am(panel, run):
        assert panel.time == os.environ["FP_TIME"]
        panel.wait_shown(15000)
        panel.wait(1000)
        start = panel.lcd()
        saved = os.path.join(os.environ["FP_SHARED"], "start.pbm")
        if run == 1:
            start.save(saved)
        else:
            assert start == frontpanel.Lcd.load(saved)
        panel.key("AM")
        panel.expect_packet("key AM", 1000)
        panel.wait(1000)
        assert panel.lcd() != start
"""


@pytest.mark.parametrize("clock", ["virtual", "real"])
def test_a_shared_plugin_is_reset_before_each_test(pytester, request, monkeypatch, tmp_path,
                                                    clock):
    pytester.makepyfile(_RADIO_STATE_SUITE)
    monkeypatch.setenv("FP_SHARED", str(tmp_path))
    monkeypatch.setenv("FP_TIME", clock)
    with frontpanel.SimulatorPlugin(frontpanel.simulator.plugin_beside(binary(request))) as sim:
        time = [] if clock == "virtual" else ["--frontpanel-time=real"]  # virtual by default
        result = pytester.runpytest_subprocess(
            f"--frontpanel-binary={binary(request)}", f"--frontpanel-device={sim.device}",
            f"--frontpanel-sim-control={sim.control}", *time)
    result.assert_outcomes(passed=2)


def test_the_fixture_runs_virtual_by_default_and_real_on_its_own_plugin(pytester, request):
    pytester.makepyfile("""
        def test_clock(panel, pytestconfig):
            wanted = pytestconfig.getoption("--frontpanel-time") or "virtual"
            assert panel.time == wanted
            assert panel.device == ("sim" if wanted == "virtual" else panel.device)
            assert wanted == "virtual" or panel.device.startswith("nbd+unix://")
            panel.wait_shown(15000)
    """)
    for clock in ([], ["--frontpanel-time=real"]):
        result = pytester.runpytest_subprocess(f"--frontpanel-binary={binary(request)}", *clock)
        result.assert_outcomes(passed=1)


def test_a_reset_refused_or_unreachable_says_why(tmp_path):
    with pytest.raises(RuntimeError, match="control socket .*missing.sock"):
        frontpanel.reset_simulator(str(tmp_path / "missing.sock"))


def test_one_device_shared_by_xdist_workers_is_refused(pytester, request):
    pytester.makepyfile("def test_nothing(panel):\n    pass\n")
    result = pytester.runpytest_subprocess(f"--frontpanel-binary={binary(request)}",
                                           "--frontpanel-device=sim", "-n", "2")
    assert result.ret != 0
    result.stderr.fnmatch_lines(["*one mailbox is one head unit*"])
