"""Runs of the executable that rebuild a file system's FAT and header files.
Skipped unless KELOFS_EXE names the executable."""

import os

import pytest

from kfs import fat, gamefs


def test_info_ends_at_once(kelofs, tmp_path):
    assert kelofs(["-info"], cwd=tmp_path).returncode == 0


@pytest.mark.parametrize("code", ["fifa10", "fifa08demo"])
def test_fix_rebuilds_fat_and_header_files(kelofs, host_path, tmp_path, code):
    game = gamefs.make_game_fs(tmp_path / "game", code)
    stale = fat.Fat(entry_size=fat.entry_size(code), header_reserved=0x12345678, table_reserved=0x0BADF00D,
                    entries=[fat.FatEntry(key=1, file_index=0, size=9, big_number=7)])
    with open(game.path("fifa.fat"), "wb") as f:
        f.write(fat.build_fat(stale))
    for name in ("zdata_00.bh", "zdata_01.bh"):
        os.remove(game.path(name))
    args = ["-fix", host_path(game.root)] + ([] if code == "fifa10" else ["-gametype=" + code])
    run = kelofs(args, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert game.read("fifa.fat") == gamefs.expected_fat(game.archives, code, table=stale)
    for name, raw in gamefs.expected_headers(game.archives).items():
        assert game.read(name) == raw, name
    assert game.read_archives() == game.archives
