"""The command-line modes that drive the file-system engine, run on game
file systems and archives that the suite lays out itself: the log, the exit
code and every archive, FAT and header file left behind. Skipped unless
KELOFS_EXE names the executable."""

import os

import pytest

from kfs import big, fat, fsh, gamefs, refpack
from test_program import (after_configuration, closing, has_statistics, host, log_lines, separator,
                          split_statistics)


def run_ok(kelofs, args, cwd, code=0, output=b""):
    """Runs to the end with the exit code given; standard error holds the
    counted problems and the closing line, standard output the given text
    (line ends as LF)."""
    run = kelofs(args, cwd=cwd)
    assert run.returncode == code, run.stderr
    assert run.stdout.replace(b"\r\n", b"\n") == output
    closing(run, cwd)
    return split_statistics(after_configuration(log_lines(cwd)))


def assert_consistent(game, code="fifa10", table=None):
    """The FAT and header files describe the archives now on disk, and every
    archive keeps the layout rules."""
    archives = game.read_archives()
    for number, raw in archives.items():
        assert big.check_layout(big.read_big(raw)) == [], number
    assert game.read("fifa.fat") == gamefs.expected_fat(archives, code, table=table)
    for name, raw in gamefs.expected_headers(archives).items():
        assert game.read(name) == raw, name
    return archives


def temp_files(directory):
    return sorted(n for n in os.listdir(directory) if n.startswith("~"))


def write_sources(directory, files):
    directory.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        (directory / name).write_bytes(data)


# --- -depackfs ----------------------------------------------------------------


def test_depackfs_unpacks_every_archive_in_stored_form(kelofs, host_path, tmp_path):
    game = gamefs.make_game_fs(tmp_path / "game")
    out = tmp_path / "out" / "deep"
    body, warnings, fatals = run_ok(kelofs, ["-depackfs", "game", host_path(out)], tmp_path)
    out_name = host(host_path, out) + separator(host_path)
    sep = separator(host_path)
    assert body[1] == b"     WARNING Directory " + out_name + b" does not exist. Trying to create"
    assert b"Unpacking FS" in body
    extracting = [line for line in body if line.startswith(b"  Extracting ")]
    assert extracting == [b"  Extracting " + host(host_path, tmp_path / "game") + sep + b"zdata_%02d.big" % n
                          for n in sorted(game.archives)]
    assert (warnings, fatals) == (1, 0)
    expected = {}
    for number in sorted(game.archives):
        for name, data in big.read_big(game.archives[number]).files().items():
            expected[big.encode_name(name)] = data
    assert {p.name: p.read_bytes() for p in out.iterdir()} == expected
    # Compressed files keep their stored form.
    assert refpack.is_compressed(expected["data[slash]text.dat"])
    assert game.read_archives() == game.archives


def test_depackfs_stops_when_the_output_directory_cannot_be_made(kelofs, host_path, tmp_path):
    gamefs.make_game_fs(tmp_path / "game")
    (tmp_path / "blocker").write_bytes(b"a file where a directory should go")
    out = tmp_path / "blocker" / "out"
    run = kelofs(["-depackfs", "game", host_path(out)], cwd=tmp_path)
    assert run.returncode == 1
    lines = after_configuration(log_lines(tmp_path))
    out_name = host(host_path, out) + separator(host_path)
    assert lines[1] == b"     WARNING Directory " + out_name + b" does not exist. Trying to create"
    assert lines[2].startswith(b"     FATAL Error creating " + out_name + b": ") or \
        lines[2] == b"     FATAL Failed creating " + out_name, lines[2]
    assert len(lines) == 3 and not has_statistics(lines)


# --- -createfs ----------------------------------------------------------------


def test_createfs_stores_every_source_compressed_with_random_hashes(kelofs, host_path, tmp_path):
    text = b"".join(b"row %d of the source\r\n" % i for i in range(60))
    image = gamefs.sample_fsh("kit,0x00000000")
    sources = {"a.txt": text, "kit.fsh": image, "zz.bin": bytes(range(256)) * 2}
    write_sources(tmp_path / "src", sources)
    root = tmp_path / "new" / "fs"
    body, warnings, fatals = run_ok(
        kelofs, ["-createfs", host_path(root), host_path(tmp_path / "src" / "*")], tmp_path)
    root_name = host(host_path, root) + separator(host_path)
    assert body[1] == b"     WARNING " + root_name + b" does not exist. Trying to create"
    assert body[2] == b"Creating filelist"
    assert b"     (File will be created: zdata_01.big)" in body
    assert (warnings, fatals) == (1, 0)
    # A new table: new files go to archive 1, the FAT of the default game.
    assert sorted(os.listdir(root)) == ["fifa.fat", "fifa.fat.kfsundo", "zdata_01.bh", "zdata_01.big"]
    game = gamefs.GameFs(root, "fifa10", {})
    archives = assert_consistent(game)
    stored = big.read_big(archives[1]).files()
    assert sorted(stored) == sorted(sources)
    for name, data in stored.items():
        assert refpack.is_compressed(data), name
    plain = {name: refpack.decompress(data) for name, data in stored.items()}
    assert plain["a.txt"] == text and plain["zz.bin"] == sources["zz.bin"]
    # "fshhashing random_only" ran: the image got a new random hash.
    new_hash = fsh.read_hashes(plain["kit.fsh"])
    assert len(new_hash) == 1 and fsh.is_random_hash(new_hash[0]), new_hash
    assert plain["kit.fsh"] == fsh.rewrite_hashes(image, new_hash[0])
    # The FAT records the decompressed size and the compression flag.
    table = fat.read_fat(game.read("fifa.fat"))
    by_key = {e.key: e for e in table.entries}
    for name, data in plain.items():
        entry = by_key[fat.file_key(name, 20)]
        assert (entry.size, entry.compressed, entry.big_number) == (len(data), 1, 1), name
    assert temp_files(tmp_path) == []


def test_createfs_makes_the_empty_fat_for_the_default_game(kelofs, host_path, tmp_path):
    # The option line runs after the FAT is written: the table keeps the
    # default game's 20-byte entries although the tasks run as fifa08demo.
    write_sources(tmp_path / "src", {"one.txt": b"one " * 30})
    root = tmp_path / "fs"
    root.mkdir()
    body, warnings, fatals = run_ok(
        kelofs, ["-createfs", "fs", host_path(tmp_path / "src" / "one.txt"), "-gametype=fifa08demo"],
        tmp_path)
    root_name = host(host_path, root) + separator(host_path)
    assert body[1:] == [
        b"Creating filelist",
        b"     (Game type is set to FIFA 08 Demo)",
        b"Mounting FS at '" + root_name + b"'",
        b"  Loading fifa.fat",
        b"  Loading zdata_xx.big",
        b"Processing tasks",
        b"  Evaluting filenames with placeholders for extract and delete",
        b"  Finding last file position",
        b"  Checking and sorting tasks",
        b"Prepairing files",
        b"  Loading external files",
        b"     (Loading one.txt)",
        b"  Calculating FSH hashes",
        b"Compressing files",
        b"  one.txt",
        b"     (Creating temporary file for one.txt)",
        b"     (File will be created: zdata_01.big)",
        b"Processing zdata_01.big",
        b"  Creating temporary file for " + root_name + b"zdata_01.big",
        b"  Adding: one.txt",
        b"  Freeing files loaded for zdata_01.big",
        b"  Deleting temporary files ",
        b"Creating new fifa.fat",
        b"     (We use FIFA 08 Demo FAT)",
        b"  Rewriting fifa.fat",
        b"  Creating new .bh files",
        b"     (Writing zdata_01.bh...)",
    ]
    assert (warnings, fatals) == (0, 0)
    table = fat.read_fat((root / "fifa.fat").read_bytes())
    assert table.entry_size == 20
    assert [(e.big_number, e.file_index, e.size, e.compressed) for e in table.entries] == [(1, 0, 120, 1)]


# --- -l and -ld on a file system -----------------------------------------------


def list_lines(game, all_files):
    """The lines the tool lists for game: header, then one per archived
    file, compared with the FAT by name (rules are not applied)."""
    table = fat.read_fat(game.read("fifa.fat"))
    by_key = {e.key: e for e in table.entries}
    lines = [b"BigNo ; FileName ; Size ; FAT Size ; Compr ; FAT Compr ; FSH Hash"]
    for number in sorted(game.archives):
        arc = big.read_big(game.archives[number], fix_zero_offsets=True)
        for i, e in enumerate(arc.entries):
            found = gamefs.fat_entry(arc, i, game.game_code)
            key = fat.file_key(e.name, table.entry_size)
            entry = by_key[key]
            if not all_files and (found.size, found.compressed) == (entry.size, entry.compressed):
                continue
            lines.append(b"%02d ; %s ; %d ; %d ; %s ; %s ; %X ; %X" % (
                number, e.name.encode("latin-1"), found.size, entry.size,
                b"cpr" if found.compressed else b"raw", b"cpr" if entry.compressed else b"raw", key, entry.key))
    return lines


@pytest.mark.parametrize("mode, code", [("-l", "fifa10"), ("-ld", "fifa10"), ("-l", "fifa08demo")])
def test_list_of_a_file_system(kelofs, host_path, tmp_path, mode, code):
    game = gamefs.make_game_fs(tmp_path / "game", code)
    expected = list_lines(game, mode == "-l")
    if mode == "-ld":
        # The files under the game's FAT rules differ; the others agree.
        assert 1 < len(expected) < 1 + sum(len(v) for v in gamefs.sample_archives().values())
    if code == "fifa10":
        # Without a list file the lines go to standard output, not the log.
        output = b"".join(line + b"\n" for line in expected)
        body, warnings, fatals = run_ok(kelofs, [mode, "game"], tmp_path, output=output)
        assert body[-1] == b"     (zdata_01.big)"
    else:
        # Argument 3 is the list file; the option may follow it. Keys of a
        # table with 12-byte entries have at most eight digits.
        body, warnings, fatals = run_ok(kelofs, [mode, "game", "list.txt", "-gametype=" + code], tmp_path)
        assert (tmp_path / "list.txt").read_bytes() == b"".join(line + b"\r\n" for line in expected)
        assert all(len(line.split(b" ; ")[6]) <= 8 for line in expected[1:])
    assert (warnings, fatals) == (0, 0)
    assert game.read_archives() == game.archives


def test_list_of_a_file_system_into_a_list_file(kelofs, host_path, tmp_path):
    game = gamefs.make_game_fs(tmp_path / "game")
    # One stale entry: the FAT says 1 byte for data/readme.txt.
    table = fat.read_fat(game.read("fifa.fat"))
    key = fat.file_key("data/readme.txt", 20)
    for e in table.entries:
        if e.key == key:
            e.size = 1
    with open(game.path("fifa.fat"), "wb") as f:
        f.write(fat.build_fat(table))
    body, _, fatals = run_ok(kelofs, ["-ld", "game", "list.txt"], tmp_path)
    lines = (tmp_path / "list.txt").read_bytes().split(b"\r\n")
    assert lines[-1] == b""
    assert lines[:-1] == list_lines(game, False)
    assert b"00 ; data/readme.txt ; 13 ; 1 ; raw ; raw ; %X ; %X" % (key, key) in lines
    assert fatals == 0 and not any(line.startswith(b"BigNo") for line in body)


# --- -e and -del ------------------------------------------------------------------


def test_extract_by_pattern_from_a_file_system_changes_nothing(kelofs, host_path, tmp_path):
    game = gamefs.make_game_fs(tmp_path / "game")
    fat_before = game.read("fifa.fat")
    (tmp_path / "out").mkdir()
    body, warnings, fatals = run_ok(kelofs, ["-e", "game", "m228__*", "out"], tmp_path)
    root_name = host(host_path, tmp_path / "game") + separator(host_path)
    assert body[1:] == [
        b"Mounting FS at '" + root_name + b"'",
        b"  Loading fifa.fat",
        b"  Loading zdata_xx.big",
        b"     (zdata_00.big)",
        b"     (zdata_01.big)",
        b"Mounting BIGs",
        b"Processing tasks",
        b"  Evaluting filenames with placeholders for extract and delete",
        b"  Finding last file position",
        b"     (Last big is #1)",
        b"     (It is " + root_name + b"zdata_01.big)",
        b"     (It has 4 files)",
        b"  Checking and sorting tasks",
        b"Prepairing files",
        b"  Loading external files",
        b"  Calculating FSH hashes",
        b"Compressing files",
        b"Processing zdata_01.big",
        b"  Extracting m228__morph_target.o",
        b"  Extracting m228__12.o",
        b"  Freeing files loaded for zdata_01.big",
        b"  Deleting temporary files ",
    ]
    stored = big.read_big(game.archives[1]).files()
    assert {p.name: p.read_bytes() for p in (tmp_path / "out").iterdir()} == {
        "m228__morph_target.o": stored["m228__morph_target.o"], "m228__12.o": stored["m228__12.o"]}
    assert (warnings, fatals) == (0, 0)
    assert game.read_archives() == game.archives and game.read("fifa.fat") == fat_before


def test_extract_one_file_from_an_archive(kelofs, host_path, tmp_path):
    raw = big.build_big([("data/a.txt", b"alpha" * 50), ("b.bin", bytes(range(256)))])
    (tmp_path / "x.big").write_bytes(raw)
    (tmp_path / "out").mkdir()
    body, warnings, fatals = run_ok(kelofs, ["-e", "x.big", "data/a.txt", "out"], tmp_path)
    assert b"     (No_file_system mode)" in body
    assert b"  Extracting: data/a.txt" in body
    assert [p.name for p in (tmp_path / "out").iterdir()] == ["data[slash]a.txt"]
    assert (tmp_path / "out" / "data[slash]a.txt").read_bytes() == b"alpha" * 50
    assert (tmp_path / "x.big").read_bytes() == raw
    assert (warnings, fatals) == (0, 0)
    assert not (tmp_path / "fifa.fat").exists()


def test_delete_by_pattern_rebuilds_fat_and_header_files(kelofs, host_path, tmp_path):
    game = gamefs.make_game_fs(tmp_path / "game")
    body, warnings, fatals = run_ok(kelofs, ["-del", "game", "data/*"], tmp_path)
    assert (warnings, fatals) == (0, 0)
    assert b"Creating new fifa.fat" in body
    archives = assert_consistent(game)
    assert big.read_big(archives[0]).names() == ["C:/FIFA/pc/obj/compressed/bescene.cs"]
    assert archives[1] == game.archives[1]


def test_delete_from_an_archive_leaves_no_fat(kelofs, tmp_path):
    raw = big.build_big([("a.txt", b"a" * 300), ("b.txt", b"b" * 10), ("c.txt", b"c" * 20)])
    (tmp_path / "x.big").write_bytes(raw)
    body, warnings, fatals = run_ok(kelofs, ["-del", "x.big", "?.txt"], tmp_path)
    arc = big.read_big((tmp_path / "x.big").read_bytes())
    assert arc.entries == [] and big.check_layout(arc) == []
    assert (warnings, fatals) == (0, 0)
    assert sorted(os.listdir(tmp_path)) == ["kelofs0.log", "x.big", "x.big.kfsundo"]


# --- -r and -a ----------------------------------------------------------------------


def test_add_with_an_archive_number_and_late_compress_flag(kelofs, host_path, tmp_path):
    # -a:00 is the task word -a|00; "-c" as argument 5 still compresses.
    game = gamefs.make_game_fs(tmp_path / "game")
    sources = {"new1.txt": b"first new file " * 20, "new2.txt": b"second"}
    write_sources(tmp_path / "src", sources)
    body, warnings, fatals = run_ok(
        kelofs, ["-a:00", "game", host_path(tmp_path / "src" / "*.txt"), "other", "-c"], tmp_path)
    assert (warnings, fatals) == (0, 0)
    archives = assert_consistent(game)
    assert archives[1] == game.archives[1]
    before = big.read_big(game.archives[0]).files()
    after = big.read_big(archives[0]).files()
    assert sorted(after) == sorted(list(before) + list(sources))
    for name, data in before.items():
        assert after[name] == data
    table = fat.read_fat(game.read("fifa.fat"))
    by_key = {e.key: e for e in table.entries}
    for name, data in sources.items():
        assert refpack.decompress(after[name]) == data
        entry = by_key[fat.file_key(name, 20)]
        assert (entry.big_number, entry.size, entry.compressed) == (0, len(data), 1)


def test_replace_in_a_file_system_keeps_the_hash_of_the_replaced_image(kelofs, host_path, tmp_path):
    # -fshhashing=retrieve_only: the new image takes the archived one's hash.
    game = gamefs.make_game_fs(tmp_path / "game")
    image = gamefs.sample_fsh("mine,0x00000000")
    write_sources(tmp_path / "src", {"data[slash]sceneassets[slash]a.fsh": image,
                                     "unknown.txt": b"not in the game"})
    # The file the game does not hold is not replaced: exit code 2.
    body, warnings, fatals = run_ok(
        kelofs, ["-r", "game", host_path(tmp_path / "src" / "*"), "-fshhashing=retrieve_only"], tmp_path,
        code=2)
    assert b"     (data/sceneassets/a.fsh: hash retrieved 0x1234abcd)" in body
    assert b"     WARNING Error replacing unknown.txt: no such file found in bigs" in body
    assert (warnings, fatals) == (1, 0)
    archives = assert_consistent(game)
    stored = big.read_big(archives[0]).files()["data/sceneassets/a.fsh"]
    assert stored == fsh.rewrite_hashes(image, "0x1234abcd")
    assert temp_files(tmp_path) == []


def test_add_or_replace_in_an_archive_file(kelofs, host_path, tmp_path):
    (tmp_path / "x.big").write_bytes(big.build_big([("a.txt", b"old a" * 100), ("b.txt", b"old b")]))
    write_sources(tmp_path / "src", {"a.txt": b"new a", "c.txt": b"new c" * 80})
    body, warnings, fatals = run_ok(kelofs, ["-ar", "x.big", host_path(tmp_path / "src" / "*"), "-c"], tmp_path)
    x = host(host_path, tmp_path / "x.big")
    assert b"     (File 'a.txt' will be replaced in " + x + b")" in body
    assert b"     (File 'c.txt' will be added in " + x + b")" in body
    assert (warnings, fatals) == (0, 0)
    arc = big.read_big((tmp_path / "x.big").read_bytes())
    assert big.check_layout(arc) == []
    files = arc.files()
    assert sorted(files) == ["a.txt", "b.txt", "c.txt"]
    assert files["b.txt"] == b"old b"
    assert refpack.decompress(files["a.txt"]) == b"new a"
    assert refpack.decompress(files["c.txt"]) == b"new c" * 80
    # An archive alone: no FAT, no header file, no temporary file left.
    assert sorted(os.listdir(tmp_path)) == ["kelofs0.log", "src", "x.big", "x.big.kfsundo"]


# --- -createbig ----------------------------------------------------------------------


def test_createbig_with_a_source_fills_the_new_archive(kelofs, host_path, tmp_path):
    sources = {"one.dat": b"1" * 700, "two.fsh": gamefs.sample_fsh(), "three.txt": b""}
    write_sources(tmp_path / "src", sources)
    body, warnings, fatals = run_ok(kelofs, ["-createbig", "new.big", host_path(tmp_path / "src" / "*")],
                                    tmp_path)
    assert b"     (No_file_system mode)" in body
    assert (warnings, fatals) == (0, 0)
    arc = big.read_big((tmp_path / "new.big").read_bytes())
    assert big.check_layout(arc, compact=True) == []
    # Stored as they are: no compression, no hash for the image.
    assert arc.files() == sources


def test_createbig_in_a_missing_directory_stops(kelofs, host_path, tmp_path):
    run = kelofs(["-createbig", host_path(tmp_path / "none" / "new.big")], cwd=tmp_path)
    assert run.returncode == 1
    lines = after_configuration(log_lines(tmp_path))
    assert len(lines) == 2 and lines[1].startswith(b"     FATAL "), lines
    assert not (tmp_path / "none").exists()


def test_a_bare_source_directory_matches_no_file(kelofs, host_path, tmp_path):
    # The directory's expanded path ends in the separator: the task line
    # made from it finds no file, and nothing changes.
    game = gamefs.make_game_fs(tmp_path / "game")
    write_sources(tmp_path / "src", {"data[slash]readme.txt": b"never stored"})
    body, warnings, fatals = run_ok(kelofs, ["-r", "game", "src"], tmp_path, code=2)
    src_name = host(host_path, tmp_path / "src") + separator(host_path)
    assert b"     WARNING File not found: " + src_name in body
    assert (warnings, fatals) == (1, 0)
    assert game.read_archives() == game.archives
    assert_consistent(game)
