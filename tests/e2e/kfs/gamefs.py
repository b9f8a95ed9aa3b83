"""Game file systems for the end-to-end tests: laying one out on disk and
computing the FAT and header files the tool must leave for given archives."""

import os

from . import bh, big, fat, fsh, refpack, rules

FAT_FILE = "fifa.fat"
# The folder of undo records a writing run keeps beside the FAT (or beside
# an archive): no file of the game, and it names dates and folders.
HISTORY_SUFFIX = ".kfsundo"


# The spare journal a writing run leaves beside it for the next run to
# write its journal over: no file of the game either.
SPARE_SUFFIX = ".kfsspare"


def is_history(name):
    return name.endswith(HISTORY_SUFFIX)


def is_kept_beside(name):
    """The tool's own room beside a game: its undo history or its spare
    journal."""
    return is_history(name) or name.endswith(SPARE_SUFFIX)


def archive_name(number):
    return "zdata_%02d.big" % number


def fat_entry(arc, index, key_code):
    """The entry the tool derives from archive entry index: key from the
    name (in the width of key_code), size and flag from a compression
    header at the start of the data when the stored size exceeds 3."""
    e = arc.entries[index]
    head = arc.raw[e.offset:e.offset + 5]
    key = fat.file_key(e.name, fat.entry_size(key_code))
    if head[:2] == refpack.MAGIC and e.size > 3:
        return fat.FatEntry(key, index, int.from_bytes(head[2:5], "big"), 0, 1)
    return fat.FatEntry(key, index, e.size, 0, 0)


def expected_fat(archives, game_code, table=None, game_rules=None, key_codes=None):
    """Bytes of the rebuilt FAT.

    archives: {number: archive bytes} of the open numbered archives.
    table: the kfs.fat.Fat the file system had (names, width, reserved
    values are kept); default: an empty table made for game_code.
    game_rules: FAT exceptions; default: the game's built-in rules.
    key_codes: {number: game code} for archives whose keys use another code
    (archives the tool created get "fifa09"); default game_code."""
    base = table or fat.Fat(entry_size=fat.entry_size(game_code))
    out = fat.Fat(base.entry_size, [], list(base.names), base.header_reserved, base.table_reserved)
    if game_rules is None:
        game_rules = rules.game_rules(game_code)
    for number in sorted(archives):
        if number >= len(out.names):
            continue
        arc = big.read_big(archives[number], fix_zero_offsets=True)
        code = (key_codes or {}).get(number, game_code)
        for i, e in enumerate(arc.entries):
            entry = fat_entry(arc, i, code)
            rules.apply_exceptions(game_rules, e.name, entry, e.size)
            entry.big_number = number
            if out.entry_size == 12:
                entry.key &= 0xFFFFFFFF
            out.entries.append(entry)
    return fat.build_fat(out)


def expected_headers(archives, names=None):
    """{header file name: bytes} for the open numbered archives."""
    names = names or fat.default_names()
    return {bh.header_file_name(names[n]): bh.bh_for_archive(big.read_big(raw, fix_zero_offsets=True))
            for n, raw in sorted(archives.items()) if n < len(names)}


def sample_fsh(text="gamefile,0x1234abcd"):
    """A small image: one entry with a pixel block and a hash record."""
    return fsh.build_fsh([("img0", [(0x7D, bytes(range(32))), (fsh.HASH_BLOCK, fsh.hash_record(text))])])


def sample_archives():
    """{number: [(name, data)]}: a plain, a compressed, an image, a file
    under a build path, files the FAT rules of most games touch and an empty
    file, spread over two archives."""
    text = b"".join(b"line %d of a text file\r\n" % i for i in range(200))
    return {
        0: [
            ("data/readme.txt", b"plain bytes\r\n"),
            ("data/text.dat", refpack.compress(text)),
            ("data/sceneassets/a.fsh", sample_fsh()),
            ("C:/FIFA/pc/obj/compressed/bescene.cs", b"scene" * 40),
        ],
        1: [
            ("m228__morph_target.o", refpack.compress(bytes(3000))),
            ("m228__12.o", bytes(range(256)) * 3),
            ("setplays.big", refpack.compress(b"setplays" * 100)),
            ("empty.bin", b""),
        ],
    }


class GameFs:
    """A file system on disk: root directory, game code, archive bytes."""

    def __init__(self, root, game_code, archives):
        self.root = str(root)
        self.game_code = game_code
        self.archives = archives  # {number: bytes} as written

    def path(self, name):
        return os.path.join(self.root, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def read_archives(self):
        """{number: bytes} of the zdata_NN.big files now on disk."""
        out = {}
        for n in range(100):
            if os.path.exists(self.path(archive_name(n))):
                out[n] = self.read(archive_name(n))
        return out


def make_game_fs(root, game_code="fifa10", contents=None, fat_name=FAT_FILE):
    """Writes zdata_NN.big, the FAT and the header files into root, all
    consistent with each other as the tool would leave them."""
    os.makedirs(root, exist_ok=True)
    contents = sample_archives() if contents is None else contents
    archives = {n: big.build_big(entries) for n, entries in contents.items()}
    files = {archive_name(n): raw for n, raw in archives.items()}
    files[fat_name] = expected_fat(archives, game_code)
    files.update(expected_headers(archives))
    for name, raw in files.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(raw)
    return GameFs(root, game_code, archives)
