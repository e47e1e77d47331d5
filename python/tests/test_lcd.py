import pytest

from frontpanel import Lcd


def picture(lit):
    rows = [["0"] * 340 for _ in range(120)]
    for x, y in lit:
        rows[y][x] = "1"
    return Lcd("".join(row) for row in rows)


def test_saved_pictures_read_back_with_their_differences(tmp_path):
    first = picture([(0, 0), (339, 119), (2, 60)])
    first.save(tmp_path / "lcd.pbm")
    again = Lcd.load(tmp_path / "lcd.pbm")
    assert again == first and (again.width, again.height) == (340, 120)
    assert again.lit(339, 119) and not again.lit(338, 119)
    assert first.differences(picture([(0, 0), (3, 60)])) == [(2, 60), (3, 60), (339, 119)]


def test_reads_raw_pbm_with_its_row_padding(tmp_path):
    (tmp_path / "raw.pbm").write_bytes(b"P4\n# two rows\n9 2\n\x80\x80\x40\x00")
    assert Lcd.load(tmp_path / "raw.pbm").rows == ["100000001", "010000000"]


@pytest.mark.parametrize("data", [b"", b"P2 1 1 1", b"P1 3 2 1 0", b"P4 9 2 \x80"])
def test_refuses_what_is_not_a_whole_picture(tmp_path, data):
    (tmp_path / "bad.pbm").write_bytes(data)
    with pytest.raises(ValueError):
        Lcd.load(tmp_path / "bad.pbm")


def test_refuses_rows_of_other_shapes():
    with pytest.raises(ValueError):
        Lcd(["01", "0"])
    with pytest.raises(ValueError):
        Lcd(["0x"])
    with pytest.raises(ValueError, match="differ in size"):
        Lcd(["01"]).differences(Lcd(["0"]))
