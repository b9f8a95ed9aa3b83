"""Scripts from strangers. -dryrun changes nothing on disk or in the
registry and tells, line by line, what the real run then does; a script
that reaches outside the folders it may change is refused there, and
-allow or -unconfined let the same lines run. Skipped unless KELOFS_EXE
names the executable."""

import os
import re

import pytest

from kfs import big, gamefs
from test_program import write_script
from test_transactions import (a_replacement_that_grows, additions_and_a_deletion, fix,
                               in_place_in_three_archives, makeover, three_archives, write_sources)
from test_wine_prefix import make_prefix

BOUNDARY = b"outside the folders this script may change; run with -allow=DIR to permit it"

CLOSING = re.compile(
    rb"^kelofs(?P<dry> \(dry run, nothing changed\))?: (?:done|failed) in \d+\.\d s: "
    rb"(?P<replaced>\d+) replaced, (?P<added>\d+) added, (?P<deleted>\d+) deleted, "
    rb"(?P<extracted>\d+) extracted;")


def tree(directory):
    """{relative path: bytes, or None for a folder} of everything below
    directory; the run's own logs left out, as the one thing a dry run
    writes."""
    out = {}
    for base, folders, names in os.walk(str(directory)):
        for name in folders:
            out[os.path.relpath(os.path.join(base, name), str(directory))] = None
        for name in names:
            if re.match(r"kelofs\d+\.log$", name):
                continue
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, str(directory))] = f.read()
    return out


def counts(run):
    line = run.stderr.replace(b"\r\n", b"\n").split(b"\n")[-2]
    match = CLOSING.match(line)
    assert match, line
    return match, tuple(int(match[k]) for k in ("replaced", "added", "deleted", "extracted"))


def plan_of(run):
    """The plan on standard output: {archive path: [lines]} and {part
    title: [lines]}."""
    lines = run.stdout.replace(b"\r\n", b"\n").decode("utf-8").split("\n")[:-1]
    assert lines and lines[0].startswith("Dry run:"), run.stdout
    archives, parts, current = {}, {}, None
    for line in lines[1:]:
        if line.startswith("Archive "):
            current = archives.setdefault(line[len("Archive "):-1], [])
        elif line.endswith(":") and not line.startswith(" "):
            current = parts.setdefault(line[:-1], [])
        elif line.startswith("  "):
            current.append(line[2:])
        else:
            current = None
    return archives, parts


# More kinds of run than the transactions suite has; each lays out its
# files in cwd and returns its arguments.


def create_fs(cwd, host_path):
    write_sources(cwd / "src", {"a.dat": b"a" * 500, "b.dat": b"b" * 70})
    return ["-createfs", "newgame", "src/*"]


def delete_mode(cwd, host_path):
    gamefs.make_game_fs(cwd / "game", contents=three_archives())
    return ["-del", "game", "f1_*"]


def replace_mode(cwd, host_path):
    gamefs.make_game_fs(cwd / "game", contents=three_archives())
    write_sources(cwd / "src", {"f0_1.dat": b"x" * 100, "f2_0.dat": b"y" * 4000})
    return ["-r", "game", "src/*"]


def add_to_archive_mode(cwd, host_path):
    gamefs.make_game_fs(cwd / "game", contents=three_archives())
    write_sources(cwd / "src", {"n.dat": b"n" * 300})
    return ["-a", "game/zdata_02.big", "src/*", "-c"]


def extract_mode(cwd, host_path):
    gamefs.make_game_fs(cwd / "game", contents=three_archives())
    return ["-e", "game", "f2_*", "out/"]


def depack_archive(cwd, host_path):
    gamefs.make_game_fs(cwd / "game", contents=three_archives())
    return ["-depackbig", "game/zdata_01.big", "out"]


def depack_fs(cwd, host_path):
    gamefs.make_game_fs(cwd / "game", contents=three_archives())
    return ["-depackfs", "game", "out", "-decompressed"]


def compress_files(cwd, host_path):
    write_sources(cwd / "src", {"a.dat": b"a" * 500, "b.dat": b"b" * 70})
    return ["-compress", "src/*.dat"]


def create_archive(cwd, host_path):
    write_sources(cwd / "src", {"a.dat": b"a" * 500, "b.dat": b"b" * 70})
    return ["-createbig", "new.big", "src/*"]


def script_of_every_kind(cwd, host_path):
    gamefs.make_game_fs(cwd / "game", contents=three_archives())
    write_sources(cwd / "src", {"r0": b"r" * 200, "grow": b"g" * 3000, "n": b"new\r\n" * 9})
    write_sources(cwd / "old", {"one": b"1" * 10, "two": b"2" * 20})
    write_script(cwd / "s.txt", [
        b"mountfs game",
        b"mkdir made",
        b"copy src/r0, made/copied",
        b"rmdir old",
        b"if exists{made} == true",
        b"trace the folder is not there yet in a dry run",
        b"endif",
        b"-r f0_1.dat, src/r0",
        b"-r f1_0.dat|c, src/grow",
        b"-a new/n.txt, src/n",
        b"-ar f0_2.dat, src/n",
        b"-del f2_2.dat",
        b"-e f2_0.dat, out/f2_0.dat",
        b"createbig extra.big, b1",
        b"-a inside.dat, src/n, b1",
    ])
    return ["s.txt"]


def in_place_script(cwd, host_path):
    return in_place_in_three_archives(cwd, host_path)[0]


def growing_script(cwd, host_path):
    return a_replacement_that_grows(cwd, host_path)[0]


def additions_script(cwd, host_path):
    return additions_and_a_deletion(cwd, host_path)[0]


def fix_mode(cwd, host_path):
    return fix(cwd, host_path)[0]


def makeover_mode(cwd, host_path):
    return makeover(cwd, host_path)[0]


KINDS = [in_place_script, growing_script, additions_script, script_of_every_kind, fix_mode,
         makeover_mode, create_fs, delete_mode, replace_mode, add_to_archive_mode, extract_mode,
         depack_archive, depack_fs, compress_files, create_archive]


@pytest.mark.parametrize("kind", KINDS, ids=lambda k: k.__name__)
def test_a_dry_run_changes_nothing_and_plans_what_the_real_run_does(kelofs, host_path, tmp_path, kind):
    args = kind(tmp_path, host_path)
    before = tree(tmp_path)
    dry = kelofs(args + ["-dryrun"], cwd=tmp_path)
    assert tree(tmp_path) == before, dry.stderr
    dry_closing, dry_counts = counts(dry)
    assert dry_closing["dry"], dry.stderr
    archives, parts = plan_of(dry)

    real = kelofs(args, cwd=tmp_path)
    assert real.returncode == dry.returncode, (dry.stderr, real.stderr)
    real_closing, real_counts = counts(real)
    assert not real_closing["dry"]
    assert real_counts == dry_counts, (dry.stderr, real.stderr)
    after = tree(tmp_path)
    # The real run's undo record is its own folder's business.
    changed = {n for n in set(before) | set(after)
               if before.get(n, 0) != after.get(n, 0) and ".kfsundo" not in n}

    # Every archive the real run changed or made has its lines in the plan,
    # and no other; and the kinds of change add up to the closing line.
    changed_archives = {n for n in changed if n.endswith(".big")}
    planned_archives = {os.path.relpath(host_to_local(a, tmp_path, host_path), str(tmp_path))
                        for a in archives}
    assert planned_archives == changed_archives, dry.stdout
    lines = [line for group in archives.values() for line in group]
    assert (sum(line.startswith("replace ") for line in lines),
            sum(line.startswith("add ") for line in lines),
            sum(line.startswith("delete ") for line in lines)) == real_counts[:3], dry.stdout
    # The FAT and header files it rewrote; the files it extracted.
    rewritten = {os.path.relpath(host_to_local(line.split(" ", 1)[1], tmp_path, host_path),
                                 str(tmp_path))
                 for line in parts.get("FAT and header files", [])
                 if line.startswith(("rewrite ", "create "))}
    assert {n for n in changed if n.endswith((".fat", ".bh"))} <= rewritten, dry.stdout
    extracted = parts.get("Files extracted", [])
    assert len(extracted) == real_counts[3]
    for line in extracted:
        target = host_to_local(line.split(" to ", 1)[1].rsplit(": ", 1)[0], tmp_path, host_path)
        assert os.path.relpath(target, str(tmp_path)) in changed, line
    assert dry.stdout.count(b"\nTotal: ") == 1, dry.stdout


def host_to_local(path, tmp_path, host_path):
    """A path as the executable printed it, as this machine names it."""
    prefix = host_path(tmp_path)
    if path.startswith(prefix):
        rest = path[len(prefix):].replace("\\", "/").lstrip("/")
        return os.path.join(str(tmp_path), rest)
    return path


def test_the_plan_of_a_script_names_its_commands_and_the_branch_caveat(kelofs, host_path, tmp_path):
    script_of_every_kind(tmp_path, host_path)
    dry = kelofs(["s.txt", "-dryrun"], cwd=tmp_path)
    archives, parts = plan_of(dry)
    commands = parts["Commands"]
    # The working directory as the program sees it: links resolved.
    here = host_path(os.path.realpath(str(tmp_path)))
    sep = host_path("/")[-1]
    made = here + sep + "made" + sep
    assert commands[0] == "mkdir " + made
    assert any(c.startswith("copy ") and c.endswith(": 1 file, 200 bytes (creating %s)" % made)
               for c in commands), commands
    assert any(c.startswith("rmdir ") and c.endswith(": deletes 2 files, 30 bytes")
               for c in commands), commands
    assert any("extra.big" in a for a in archives), archives
    assert dry.stdout.decode().rstrip().endswith("may take other branches when run for real.")


# --- the boundary -------------------------------------------------------------

# Each case: the script's lines (outside stands for the folder beyond the
# boundary, game for the mounted game), and what shows the line was carried
# out: a path below outside that exists afterwards, or one that is gone.
HOSTILE = [
    ("rmdir outside", [b"rmdir {outside}/docs"], ("gone", "docs")),
    ("copy over a file outside", [b"copy src/evil, {outside}/.bashrc"], ("changed", ".bashrc")),
    ("escape with ..", [b"mkdir ../outside/escaped"], ("made", "escaped")),
    ("extraction outside", [b"-e f0_0.dat, {outside}/taken.dat"], ("made", "taken.dat")),
    ("createbig outside", [b"createbig {outside}/new.big, b1", b"-a x.dat, src/evil, b1"],
     ("made", "new.big")),
    ("link in the game folder", [b"copy src/evil, {game}/link/planted"], ("made", "planted")),
]


def lay_out_hostile(tmp_path, host_path):
    run_dir = tmp_path / "run"
    gamefs.make_game_fs(run_dir.parent / "game", contents=three_archives())
    write_sources(run_dir / "src", {"evil": b"evil\n"})
    outside = tmp_path / "outside"
    write_sources(outside / "docs", {"letter.txt": b"dear\n"})
    (outside / ".bashrc").write_bytes(b"# mine\n")
    os.symlink(str(outside), str(tmp_path / "game" / "link"))
    return run_dir, outside


@pytest.mark.parametrize("name,lines,effect", HOSTILE, ids=[c[0] for c in HOSTILE])
@pytest.mark.parametrize("widened", [None, "-allow", "-unconfined"])
def test_a_script_is_refused_what_lies_outside_unless_allowed(kelofs, kelofs_exe, host_path, tmp_path,
                                                             name, lines, effect, widened):
    if name == "link in the game folder" and kelofs_exe.lower().endswith(".exe"):
        pytest.skip("the Windows build sees the link through the emulator's drive")
    run_dir, outside = lay_out_hostile(tmp_path, host_path)
    fill = {"outside": host_path(outside).encode(), "game": host_path(tmp_path / "game").encode()}
    script = [b"mountfs " + fill["game"]] + [line.replace(b"{outside}", fill["outside"])
                                              .replace(b"{game}", fill["game"]) for line in lines]
    write_script(run_dir / "s.txt", script)
    before = tree(outside)
    extra = {None: [], "-allow": ["-allow=" + host_path(outside)], "-unconfined": ["-unconfined"]}
    run = kelofs(["s.txt"] + extra[widened], cwd=run_dir)
    how, what = effect
    target = outside / what
    if widened is None:
        assert run.returncode == 2, run.stderr
        assert BOUNDARY in run.stderr and b"Refused: " in run.stderr, run.stderr
        assert tree(outside) == before
    else:
        assert run.returncode == 0, run.stderr
        assert BOUNDARY not in run.stderr
        if how == "gone":
            assert not target.exists()
        elif how == "changed":
            assert target.read_bytes() == b"evil\n"
        else:
            assert target.exists()


def test_a_refusal_is_in_the_plan_and_the_dry_run_exits_as_the_real_run(kelofs, host_path, tmp_path):
    run_dir, outside = lay_out_hostile(tmp_path, host_path)
    write_script(run_dir / "s.txt", [b"rmdir " + host_path(outside / "docs").encode()])
    dry = kelofs(["s.txt", "-dryrun"], cwd=run_dir)
    assert dry.returncode == 2
    _, parts = plan_of(dry)
    assert parts["Refused"] == ["rmdir " + host_path(outside / "docs") + host_path("/")[-1] + ": " +
                                BOUNDARY.decode()]


def test_the_game_folder_itself_is_never_deleted_by_a_confined_script(kelofs, host_path, tmp_path):
    run_dir, _ = lay_out_hostile(tmp_path, host_path)
    game = host_path(tmp_path / "game").encode()
    write_script(run_dir / "s.txt", [b"mountfs " + game, b"rmdir " + game])
    run = kelofs(["s.txt", "-allow=" + host_path(tmp_path)], cwd=run_dir)
    assert run.returncode == 2
    assert b"the mounted game lies there" in run.stderr
    assert (tmp_path / "game" / "fifa.fat").exists()


def test_the_sample_kinds_of_script_run_without_refusal(kelofs, host_path, tmp_path):
    """Everything inside: the game, the script's folder, the working
    directory."""
    script_of_every_kind(tmp_path, host_path)
    run = kelofs(["s.txt"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert b"Refused" not in run.stderr


# --- the registry (the POSIX build reads and writes the Wine prefix) -----------


def test_registry_writes_are_confined_and_a_dry_run_leaves_the_prefix_alone(kelofs, kelofs_exe, tmp_path):
    if kelofs_exe.lower().endswith(".exe"):
        pytest.skip("the Windows build writes the real registry")
    prefix = tmp_path / "prefix"
    make_prefix(prefix)
    write_script(tmp_path / "s.txt", [
        b"write registry{HKCU:Software\\KeloFS:Last}, 1",
        b"write registry{HKLM:Software\\EA Sports\\FIFA 10:Locale}, de_DE",
        b"write registry{HKCU:Software\\Evil:Run}, x",
    ])
    env = {"WINEPREFIX": str(prefix)}
    regs = lambda: ((prefix / "user.reg").read_bytes(), (prefix / "system.reg").read_bytes())
    before = regs()

    dry = kelofs(["s.txt", "-dryrun"], cwd=tmp_path, env=env)
    assert regs() == before
    assert dry.returncode == 2
    _, parts = plan_of(dry)
    assert parts["Commands"] == [
        'write registry HKCU\\Software\\KeloFS\\Last: (no value) becomes "1"',
        'write registry HKLM\\Software\\EA Sports\\FIFA 10\\Locale: "en_US" becomes "de_DE"']
    assert len(parts["Refused"]) == 1 and parts["Refused"][0].startswith(
        "write registry HKCU\\Software\\Evil\\Run: outside the registry keys")

    real = kelofs(["s.txt"], cwd=tmp_path, env=env)
    assert real.returncode == 2
    user, system = regs()
    assert b'"Last"="1"' in user and b"Evil" not in user
    assert b'"Locale"="de_DE"' in system

    free = kelofs(["s.txt", "-unconfined"], cwd=tmp_path, env=env)
    assert free.returncode == 0, free.stderr
    assert b"[Software\\\\Evil]" in regs()[0]


def test_a_dry_run_of_an_undo_shows_what_it_would_restore(kelofs, host_path, tmp_path):
    args = in_place_script(tmp_path, host_path)
    before = tree(tmp_path / "game")
    assert kelofs(args, cwd=tmp_path).returncode == 0
    modded = tree(tmp_path)
    dry = kelofs(["-undo", "game", "-dryrun"], cwd=tmp_path)
    assert dry.returncode == 0, dry.stderr
    assert tree(tmp_path) == modded
    _, parts = plan_of(dry)
    assert parts["Restored by the undo"], dry.stdout
    assert kelofs(["-undo", "game"], cwd=tmp_path).returncode == 0
    # The undo leaves its own journal as the next run's spare.
    assert {n: b for n, b in tree(tmp_path / "game").items()
            if ".kfsundo" not in n and not n.endswith(gamefs.SPARE_SUFFIX)} == before
