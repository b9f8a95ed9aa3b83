"""Script runs that leave tasks for the file-system engine: adds, replaces,
add-or-replaces, extractions and deletions across the numbered archives
and separately mounted ones, FSH hashing modes, compression, the rollover
into a new archive, and the ends of a run around the engine pass. Skipped
unless KELOFS_EXE names the executable."""

import os

import pytest

from kfs import big, fat, fsh, gamefs, refpack
from test_batch_modes import assert_consistent, run_ok, temp_files, write_sources
from test_program import after_configuration, has_statistics, host, log_lines, separator, write_script


def test_script_changes_several_archives_and_a_mounted_one(kelofs, host_path, tmp_path):
    game = gamefs.make_game_fs(tmp_path / "game")
    image = gamefs.sample_fsh("mine,0x00000000")
    readme = b"replaced readme " * 30
    write_sources(tmp_path / "src", {"new.txt": b"new file\r\n", "readme.txt": readme, "a.fsh": image})
    separate = big.build_big([("x.dat", b"xx" * 50), ("y.dat", b"yy")])
    (tmp_path / "sep.big").write_bytes(separate)
    (tmp_path / "out").mkdir()
    write_script(tmp_path / "s.txt", [
        b"mountfs game",
        b"mountbig sep.big, b1",
        b"-a data/new.txt, src/new.txt",
        b"-r data/readme.txt|c, src/readme.txt",
        b"-ar data/sceneassets/a.fsh, src/a.fsh",
        b"-e data/text.dat, out/",
        b"-del empty.bin",
        b"-a z.txt, src/new.txt, b1",
        b"-e x.dat, out/x.bin, b1",
        b"-del y.dat, b1",
    ])
    body, warnings, fatals = run_ok(kelofs, ["s.txt"], tmp_path)
    root = host(host_path, tmp_path / "game") + separator(host_path)
    sep = host(host_path, tmp_path / "sep.big")
    assert body == [
        b"     (1: [s.txt])",
        b"Loading " + host(host_path, tmp_path / "s.txt"),
        b"     (data/readme.txt|c SPLIT: data/readme.txt-c)",
        b"Mounting FS at '" + root + b"'",
        b"  Loading fifa.fat",
        b"  Loading zdata_xx.big",
        b"     (zdata_00.big)",
        b"     (zdata_01.big)",
        b"Mounting BIGs",
        b"  Opening " + sep,
        b"Processing tasks",
        b"  Evaluting filenames with placeholders for extract and delete",
        b"  Finding last file position",
        b"     (Last big is #1)",
        b"     (It is " + root + b"zdata_01.big)",
        b"     (It has 4 files)",
        b"  Checking and sorting tasks",
        b"     (File 'data/sceneassets/a.fsh' found in zdata_00.big and will be replaced)",
        b"Prepairing files",
        b"  Loading external files",
        b"     (Loading readme.txt)",
        b"     (Loading a.fsh)",
        b"     (Loading new.txt)",
        b"     (Loading new.txt)",
        b"  Calculating FSH hashes",
        b"     (data/sceneassets/a.fsh: hash retrieved 0x1234abcd)",
        b"     (Creating temporary file for a.fsh)",
        b"     (a.fsh hashing: 0x1234abcd)",
        b"Compressing files",
        b"  readme.txt",
        b"     (Creating temporary file for readme.txt)",
        b"Processing zdata_00.big",
        b"  Extracting data/text.dat",
        b"  In-BIG replacing: data/readme.txt [space: 256, size: %d]" % len(
            big.read_big((tmp_path / "game" / "zdata_00.big").read_bytes()).files()["data/readme.txt"]),
        b"  In-BIG replacing: data/sceneassets/a.fsh [space: 256, size: %d]" % len(image),
        b"  Freeing files loaded for zdata_00.big",
        b"Processing zdata_01.big",
        b"  Creating temporary file for " + root + b"zdata_01.big",
        b"  Deleting: empty.bin",
        b"  Adding: data/new.txt",
        b"  Freeing files loaded for zdata_01.big",
        b"Processing " + sep,
        b"  Extracting: x.dat as 'x.bin'",
        b"  Creating temporary file for " + sep,
        b"  Deleting: y.dat",
        b"  Adding: z.txt",
        b"  Freeing files loaded for " + sep,
        b"  Deleting temporary files ",
        b"Creating new fifa.fat",
        b"     (We use FIFA 10 FAT)",
        b"  Rewriting fifa.fat",
        b"  Creating new .bh files",
        b"     (Writing zdata_00.bh...)",
        b"     (Writing zdata_01.bh...)",
    ]
    assert (warnings, fatals) == (0, 0)

    archives = assert_consistent(game)
    before0 = big.read_big(game.archives[0]).files()
    after0 = big.read_big(archives[0]).files()
    assert big.read_big(archives[0]).names() == big.read_big(game.archives[0]).names()
    assert refpack.decompress(after0["data/readme.txt"]) == readme
    assert after0["data/sceneassets/a.fsh"] == fsh.rewrite_hashes(image, "0x1234abcd")
    assert after0["data/text.dat"] == before0["data/text.dat"]
    after1 = big.read_big(archives[1])
    assert after1.names() == ["m228__morph_target.o", "m228__12.o", "setplays.big", "data/new.txt"]
    assert after1.files()["data/new.txt"] == b"new file\r\n"
    # Extractions show the stored bytes, under the flat name or the given one.
    assert (tmp_path / "out" / "data[slash]text.dat").read_bytes() == before0["data/text.dat"]
    assert (tmp_path / "out" / "x.bin").read_bytes() == b"xx" * 50
    mounted = big.read_big((tmp_path / "sep.big").read_bytes())
    assert big.check_layout(mounted) == []
    assert mounted.names() == ["x.dat", "z.txt"] and mounted.files()["z.txt"] == b"new file\r\n"
    assert temp_files(tmp_path) == []
    # Separately mounted archives get no header file.
    assert not (tmp_path / "sep.bh").exists()


def fsh_images(n):
    """n source images, each with two hash records (two entries) of the
    same length as the random hashes."""
    return {"img%d.fsh" % i: fsh.build_fsh([
        ("ent%d" % i, [(0x7D, bytes([i]) * 16), (fsh.HASH_BLOCK, fsh.hash_record("a%d,0x0000000%d" % (i, i)))]),
        ("sub%d" % i, [(fsh.HASH_BLOCK, fsh.hash_record("b,c,0x0000000%d" % i))]),
    ]) for i in range(n)}


@pytest.mark.parametrize("lines, expect", [
    # retrieve_only: the replaced image takes the archived hash, an added
    # one stays as it is.
    ([b"fshhashing retrieve_only"], "retrieve"),
    # fshhash sets the group hash that group_random_only gives every image.
    ([b"fshhashing group_random_only", b"fshhash 0xcafebabe"], "fixed"),
    # One random hash drawn by the command, shared by every image.
    ([b"fshhashing group_random_only"], "group"),
    # group_retrieve_and_random: retrieved where the archive has the image,
    # the group hash elsewhere.
    ([b"fshhashing group_retrieve_and_random"], "group_retrieve"),
    # A new random hash for every image.
    ([b"fshhashing random_only"], "random"),
])
def test_fsh_hashing_modes(kelofs, tmp_path, lines, expect):
    game = gamefs.make_game_fs(tmp_path / "game")
    images = fsh_images(3)
    replacement = gamefs.sample_fsh("mine,0x00000000")
    write_sources(tmp_path / "src", dict(images, **{"a.fsh": replacement}))
    write_script(tmp_path / "s.txt", [b"mountfs game"] + lines + [
        b"-a *.fsh, src/img*.fsh",
        b"-r data/sceneassets/a.fsh, src/a.fsh",
    ])
    body, warnings, fatals = run_ok(kelofs, ["s.txt"], tmp_path)
    assert (warnings, fatals) == (0, 0)
    archives = assert_consistent(game)
    added = big.read_big(archives[1]).files()
    replaced = big.read_big(archives[0]).files()["data/sceneassets/a.fsh"]
    new_hashes = {}
    for name, raw in images.items():
        hashes = fsh.read_hashes(added[name])
        assert len(hashes) == 2 and hashes[0] == hashes[1], hashes
        new_hashes[name] = hashes[0]
        if expect != "retrieve":
            assert added[name] == fsh.rewrite_hashes(raw, hashes[0])
    replaced_hash = fsh.read_hashes(replaced)[0]
    assert replaced == fsh.rewrite_hashes(replacement, replaced_hash)
    distinct = set(new_hashes.values())
    if expect == "retrieve":
        assert {n: added[n] for n in images} == images
        assert replaced_hash == "0x1234abcd"
    elif expect == "fixed":
        assert distinct == {"0xcafebabe"} and replaced_hash == "0xcafebabe"
    elif expect == "group":
        assert len(distinct) == 1 and fsh.is_random_hash(distinct.pop())
        assert replaced_hash == new_hashes["img0.fsh"]
    elif expect == "group_retrieve":
        assert len(distinct) == 1 and fsh.is_random_hash(distinct.pop())
        assert replaced_hash == "0x1234abcd"
    else:
        assert all(fsh.is_random_hash(h) for h in distinct) and fsh.is_random_hash(replaced_hash)


def test_compressed_image_gets_its_hash_and_is_stored_as_flagged(kelofs, tmp_path):
    # A compressed source image is decompressed to take its hash; with "|c"
    # it is compressed again, and the FAT records its plain size.
    game = gamefs.make_game_fs(tmp_path / "game")
    image = gamefs.sample_fsh("one,0x00000000")
    write_sources(tmp_path / "src", {"p.fsh": refpack.compress(image), "q.fsh": refpack.compress(image)})
    write_script(tmp_path / "s.txt", [
        b"mountfs game",
        b"fshhashing group_random_only",
        b"fshhash 0x0badcafe",
        b"-a plain.fsh, src/p.fsh",
        b"-a packed.fsh|c, src/q.fsh",
    ])
    run_ok(kelofs, ["s.txt"], tmp_path)
    archives = assert_consistent(game)
    added = big.read_big(archives[1]).files()
    hashed = fsh.rewrite_hashes(image, "0x0badcafe")
    assert added["plain.fsh"] == hashed
    assert refpack.is_compressed(added["packed.fsh"]) and refpack.decompress(added["packed.fsh"]) == hashed
    by_key = {e.key: e for e in fat.read_fat(game.read("fifa.fat")).entries}
    assert (by_key[fat.file_key("plain.fsh", 20)].size, by_key[fat.file_key("plain.fsh", 20)].compressed) == \
        (len(hashed), 0)
    assert (by_key[fat.file_key("packed.fsh", 20)].size, by_key[fat.file_key("packed.fsh", 20)].compressed) == \
        (len(hashed), 1)


def test_new_files_roll_over_into_a_new_archive_after_501(kelofs, host_path, tmp_path):
    # Archive 1 holds 499 files: two adds fill it to 501, the next two go
    # into archive 2, which the run creates.
    contents = {0: [("base.txt", b"base")], 1: [("f%03d" % i, b"%d" % i) for i in range(499)]}
    game = gamefs.make_game_fs(tmp_path / "game", contents=contents)
    write_sources(tmp_path / "src", {"n%d.txt" % i: b"new %d" % i for i in range(4)})
    write_script(tmp_path / "s.txt", [b"mountfs game"] + [b"-a n%d.txt, src/n%d.txt" % (i, i) for i in range(4)])
    body, warnings, fatals = run_ok(kelofs, ["s.txt"], tmp_path)
    assert (warnings, fatals) == (0, 0)
    assert b"     (It has 499 files)" in body
    assert b"     (File will be created: zdata_02.big)" in body
    archives = assert_consistent(game)
    assert sorted(archives) == [0, 1, 2]
    assert archives[0] == game.archives[0]
    arc1, arc2 = big.read_big(archives[1]), big.read_big(archives[2])
    assert arc1.count == 501 and arc1.names()[-2:] == ["n0.txt", "n1.txt"]
    assert arc2.files() == {"n2.txt": b"new 2", "n3.txt": b"new 3"}
    entries = fat.read_fat(game.read("fifa.fat")).entries
    assert [e.big_number for e in entries if e.big_number == 2] == [2, 2]
    assert game.read("zdata_02.bh") == gamefs.expected_headers({2: archives[2]})["zdata_02.bh"]


def test_only_a_mounted_archive_without_a_file_system(kelofs, host_path, tmp_path):
    (tmp_path / "x.big").write_bytes(big.build_big([("a.txt", b"a" * 10)]))
    write_sources(tmp_path / "src", {"b.txt": b"b" * 1000})
    write_script(tmp_path / "s.txt", [b"mountbig x.big, one", b"-a b.txt|c, src/b.txt, one"])
    body, warnings, fatals = run_ok(kelofs, ["s.txt"], tmp_path)
    assert body[3:6] == [b"     (No_file_system mode)", b"Mounting BIGs", b"  Opening " + host(host_path, tmp_path / "x.big")]
    assert not any(line.startswith(b"Creating new") for line in body)
    files = big.read_big((tmp_path / "x.big").read_bytes()).files()
    assert files["a.txt"] == b"a" * 10 and refpack.decompress(files["b.txt"]) == b"b" * 1000
    assert sorted(os.listdir(tmp_path)) == ["kelofs0.log", "s.txt", "src", "x.big", "x.big.kfsundo"]


def test_disablebh_rebuilds_the_fat_but_writes_no_header_files(kelofs, tmp_path):
    game = gamefs.make_game_fs(tmp_path / "game", "fifa08demo")
    old_headers = {n: game.read(n) for n in ("zdata_00.bh", "zdata_01.bh")}
    write_script(tmp_path / "s.txt", [b"mountfs game", b"gametype fifa08demo", b"disablebh", b"-del setplays.big"])
    body, _, fatals = run_ok(kelofs, ["s.txt"], tmp_path)
    assert fatals == 0 and b"  Creating new .bh files" not in body
    archives = game.read_archives()
    assert "setplays.big" not in big.read_big(archives[1]).files()
    # The game chosen by the script brings its FAT rules and entry width.
    assert game.read("fifa.fat") == gamefs.expected_fat(archives, "fifa08demo")
    assert {n: game.read(n) for n in old_headers} == old_headers


def test_error_variable_ends_the_run_after_the_engine_pass(kelofs, tmp_path):
    game = gamefs.make_game_fs(tmp_path / "game")
    write_script(tmp_path / "s.txt", [b"mountfs game", b"-del empty.bin", b"set $ERROR$, 1"])
    run = kelofs(["s.txt"], cwd=tmp_path)
    assert run.returncode == 1 and run.stderr == b""
    lines = log_lines(tmp_path)
    assert not has_statistics(lines) and lines[-1] == b"     (Writing zdata_01.bh...)"
    assert "empty.bin" not in big.read_big(game.read("zdata_01.big")).files()
    assert_consistent(game)


def test_a_fat_that_is_no_fat_ends_the_run(kelofs, host_path, tmp_path):
    game = gamefs.make_game_fs(tmp_path / "game")
    with open(game.path("fifa.fat"), "wb") as f:
        f.write(b"BFAT" + bytes(4))
    write_script(tmp_path / "s.txt", [b"mountfs game", b"-del empty.bin"])
    run = kelofs(["s.txt"], cwd=tmp_path)
    assert run.returncode == 1
    message = run.stderr.replace(b"\r\n", b"\n")
    fat_name = host(host_path, tmp_path / "game") + separator(host_path) + b"fifa.fat"
    assert message.startswith(b"kelofs: " + fat_name + b" is not a valid FAT file"), message
    lines = after_configuration(log_lines(tmp_path))
    assert lines[-1] == b"  Loading fifa.fat" and not has_statistics(lines)
    assert game.read_archives() == game.archives
    assert temp_files(tmp_path) == []


def test_extract_before_replace_new_archives_and_mounted_wildcards(kelofs, tmp_path):
    game = gamefs.make_game_fs(tmp_path / "game")
    grow = b"grow " * 2000
    write_sources(tmp_path / "src", {"big.txt": grow})
    (tmp_path / "sep.big").write_bytes(big.build_big([("x.dat", b"xx" * 50), ("y.dat", b"yy"), ("z.fsh", b"zz")]))
    (tmp_path / "out").mkdir()
    write_script(tmp_path / "s.txt", [
        b"mountfs game",
        b"createbig new.big, nb",
        b"mountbig sep.big, b1",
        b"-e data/readme.txt, out/old.txt",
        b"-r data/readme.txt, src/big.txt",
        b"-a|07 far.txt, src/big.txt",
        b"-e *, out/, b1",
        b"-del ?.dat, b1",
        b"-a q.txt|c, src/big.txt, nb",
    ])
    body, warnings, fatals = run_ok(kelofs, ["s.txt"], tmp_path)
    assert (warnings, fatals) == (0, 0)
    assert b"     (File will be created: zdata_07.big)" in body
    # The extraction shows the archive as it was before the replacement
    # that outgrew its slot.
    assert (tmp_path / "out" / "old.txt").read_bytes() == b"plain bytes\r\n"
    archives = assert_consistent(game)
    assert sorted(archives) == [0, 1, 7]
    assert big.read_big(archives[0]).files()["data/readme.txt"] == grow
    assert big.read_big(archives[7]).files() == {"far.txt": grow}
    # Wildcards on a mounted archive: every entry extracted before the
    # deletions of that archive.
    assert {p.name: p.read_bytes() for p in (tmp_path / "out").iterdir() if p.name != "old.txt"} == {
        "x.dat": b"xx" * 50, "y.dat": b"yy", "z.fsh": b"zz"}
    assert big.read_big((tmp_path / "sep.big").read_bytes()).files() == {"z.fsh": b"zz"}
    created = big.read_big((tmp_path / "new.big").read_bytes())
    assert big.check_layout(created) == [] and refpack.decompress(created.files()["q.txt"]) == grow
    assert temp_files(tmp_path) == []


def test_an_archived_image_without_hash_format_ends_the_run(kelofs, tmp_path):
    # Retrieving the hash of an archived file that is no FSH image is an
    # error nothing catches: exit 1, no statistics, no archive touched.
    game = gamefs.make_game_fs(tmp_path / "game", contents={0: [("a.fsh", b"junk, no image")], 1: []})
    write_sources(tmp_path / "src", {"a.fsh": gamefs.sample_fsh("x,0x00000000")})
    write_script(tmp_path / "s.txt", [b"mountfs game", b"fshhashing retrieve_only", b"-r a.fsh, src/a.fsh"])
    run = kelofs(["s.txt"], cwd=tmp_path)
    assert run.returncode == 1
    assert run.stderr.replace(b"\r\n", b"\n") == b"kelofs: Not a FSH file\n"
    lines = log_lines(tmp_path)
    assert lines[-1] == b"  Calculating FSH hashes" and not has_statistics(lines)
    assert game.read_archives() == game.archives
    assert temp_files(tmp_path) == []
