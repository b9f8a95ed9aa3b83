"""Name patterns and the games' FAT rules.

Patterns: "*" any run, "?" one character, "[set]" / "[!set]" one character
in / not in a set of characters and ranges; letters A to Z compared without
case; the pattern covers the whole name.
A rule is (pattern, effect): an int sets the recorded size, "keep" changes
nothing (and shields the names it matches from later rules), "stored"
records the file as not compressed with its stored size. The first matching
rule of a game decides.
"""

from dataclasses import dataclass


def _upper(c):
    return c.upper() if "a" <= c <= "z" else c


def _parse(pattern):
    """List of tokens: ("*",), ("?",), ("c", char) or ("set", negate, items)."""
    tokens = []
    i = 0
    while i < len(pattern):
        c = pattern[i]
        if c == "*":
            tokens.append(("*",))
        elif c == "?":
            tokens.append(("?",))
        elif c == "[":
            j = i + 1
            negate = j < len(pattern) and pattern[j] == "!"
            j += negate
            if j + 1 < len(pattern) and pattern[j] == "-" and pattern[j + 1] != "]":
                raise ValueError("invalid mask %r: range without a first character" % pattern)
            items = []
            while j < len(pattern) and pattern[j] != "]":
                if j + 2 < len(pattern) and pattern[j + 1] == "-" and pattern[j + 2] != "]":
                    items.append((_upper(pattern[j]), _upper(pattern[j + 2])))
                    j += 3
                else:
                    items.append((_upper(pattern[j]), _upper(pattern[j])))
                    j += 1
            if j >= len(pattern) or not items:
                raise ValueError("invalid mask %r" % pattern)
            tokens.append(("set", negate, items))
            i = j
        else:
            tokens.append(("c", _upper(c)))
        i += 1
    return tokens


def matches(pattern, name):
    tokens = _parse(pattern)
    name = [_upper(c) for c in name]
    # reachable[k]: the tokens so far can cover name[:k]
    reachable = [True] + [False] * len(name)
    for t in tokens:
        nxt = [False] * (len(name) + 1)
        for k in range(len(name) + 1):
            if t[0] == "*":
                nxt[k] = reachable[k] or (k > 0 and nxt[k - 1])
            elif k > 0 and reachable[k - 1]:
                c = name[k - 1]
                if t[0] == "?":
                    nxt[k] = True
                elif t[0] == "c":
                    nxt[k] = c == t[1]
                else:
                    inside = any(lo <= c <= hi for lo, hi in t[2])
                    nxt[k] = inside != t[1]
        reachable = nxt
    return reachable[len(name)]


@dataclass
class FatException:
    match: str
    size: int = 0
    compression: int = 3  # 0 off, 1 on, 3 keep what was found
    actual_size: bool = False


def rule(pattern, effect):
    if effect == "keep":
        return FatException(pattern)
    if effect == "stored":
        return FatException(pattern, 0, 0, True)
    return FatException(pattern, int(effect))


def apply_exceptions(rules, name, entry, stored_size):
    """Applies the first rule matching name to a kfs.fat.FatEntry."""
    for r in rules:
        if matches(r.match, name):
            if r.size != 0:
                entry.size = r.size
            if r.compression != 3:
                entry.compressed = r.compression
            if r.actual_size:
                entry.size = stored_size
            return


def game_rules(game_code):
    return [rule(p, e) for p, e in CATALOGUE.get(game_code, [])]


CATALOGUE = {
    "fifa2005": [
        ("ball____model58__*.o", 99200),
        ("ballhud____model311279296875*.o", 25472),
        ("ball____model8428955078125*.o", 25472),
        ("net_left____model1020191539*.o", 33024),
        ("net_right____model1020191531*.o", 28448),
        ("player____model60*_0.o", 73552),
        ("setplays.big", "stored"),
    ],
    "uefa2005": [
        ("ball____model58__*.o", 99200),
        ("ballhud____model311279296875*.o", 25472),
        ("ball____model8428955078125*.o", 25472),
        ("net_left____model1020191539*.o", 34336),
        ("net_right____model1020191531*.o", 29280),
        ("player____model60*_0.o", 75440),
        ("setplays.big", "stored"),
        ("manager____model2086181640625__*.o", 96800),
        ("manager____model3331298828125__*.o", 57328),
        ("managerfe____model896331787109375__*.o", 97040),
    ],
    "fifa06": [
        ("m495__*.o", 30000),
        ("m44__*.o", 34720),
        ("m43__*.o", 29472),
        ("m316__*.o", 25360),
        ("m222__*.o", 99104),
        ("m432__*.o", 30000),
        ("m228__morph_target.o", "keep"),
        ("m228__*.o", 75920),
        ("setplays.big", "stored"),
    ],
    "wc06demo": [
        ("m495__*.o", 30000),
        ("zzzm44__*.o", 34720),
        ("m43__*.o", 29472),
        ("m316__*.o", 25360),
        ("m222__*.o", 99104),
        ("m432__*.o", 30000),
        ("m228__morph_target.o", "keep"),
        ("m228__*.o", 75920),
        ("setplays.big", "stored"),
    ],
    "fifawc06": [
        ("m495__*.o", 30000),
        ("m44__*.o", 34736),
        ("m43__*.o", 29472),
        ("m316__*.o", 25360),
        ("m222__*.o", 99104),
        ("m432__*.o", 30000),
        ("m228__morph_target.o", "keep"),
        ("m228__*.o", 75920),
        ("setplays.big", "stored"),
    ],
    "fm06": [
        ("player____m228__*.o", 75264),
        ("player____m432__*.o", 30240),
        ("net_right____model1020191531__*.o", 29280),
        ("net_left____model1020191539__*.o", 34336),
        ("ball____model58__*.o", 99200),
        ("ball____model8428955078125__*.o", 25472),
        ("setplays.big", "stored"),
    ],
    "fm07": [
        ("player____m228__*.o", 75264),
        ("player____m432__*.o", 30240),
        ("net_right____model1020191531__*.o", 29280),
        ("net_left____model1020191539__*.o", 34336),
        ("ball____model58__*.o", 99200),
        ("ball____model8428955078125__*.o", 25472),
        ("setplays.big", "stored"),
    ],
    "fifa07demo": [
        ("m495__*.o", 30000),
        ("m44__*.o", 34704),
        ("m43__*.o", 29472),
        ("m316__*.o", 23840),
        ("m222__*.o", 97424),
        ("m432__*.o", 30000),
        ("m228__morph_target.o", "keep"),
        ("m228__*.o", 75920),
        ("m723__*.o", 61888),
        ("setplays.big", "stored"),
        ("script.bin", "stored"),
    ],
    "fifa07": [
        ("m495__*.o", 30000),
        ("m44__*.o", 34704),
        ("m43__*.o", 29472),
        ("m316__*.o", 23840),
        ("m222__*.o", 97424),
        ("m432__*.o", 30000),
        ("m723__*.o", 61888),
        ("m228__morph_target.o", "keep"),
        ("m228__*.o", 75920),
        ("setplays.big", "stored"),
        ("script.bin", "stored"),
    ],
    "uefa07": [
        ("m495__*.o", 30000),
        ("m44__*.o", 34704),
        ("m43__*.o", 29472),
        ("m316__*.o", 36016),
        ("m222__*.o", 94320),
        ("m432__*.o", 30000),
        ("m723__*.o", 63792),
        ("m724__*.o", 97520),
        ("m725__*.o", 49264),
        ("m726__*.o", 97520),
        ("m727__*.o", 49264),
        ("m228__morph_target.o", "keep"),
        ("m228__*.o", 75920),
        ("setplays.big", "stored"),
        ("script.bin", "stored"),
        ("event*_script.bin", "stored"),
    ],
    "fifa08demo": [
        ("m222__*.o", 61072),
        ("m228__morph_target.o", "keep"),
        ("m228__*.o", 75920),
        ("m316__*.o", 25952),
        ("m43__*.o", 29472),
        ("m432__*.o", 28576),
        ("m44__*.o", 34704),
        ("m495__*.o", 28576),
        ("m723__*.o", 61888),
        ("setplays.big", "stored"),
        ("script.bin", "stored"),
    ],
    "fifa08": [
        ("m222__*.o", 61072),
        ("m228__morph_target.o", "keep"),
        ("m228__*.o", 75920),
        ("m316__*.o", 25952),
        ("m43__*.o", 29472),
        ("m432__*.o", 28576),
        ("m44__*.o", 34704),
        ("m495__*.o", 28576),
        ("m723__*.o", 61888),
        ("setplays.big", "stored"),
        ("script.bin", "stored"),
    ],
    "uefa08demo": [
        ("m222__*.o", 61072),
        ("m228__morph_target.o", "keep"),
        ("m228__*.o", 75920),
        ("m432__*.o", 24544),
        ("m495__*.o", 24544),
        ("m43__*.o", 29296),
        ("m44__*.o", 33952),
        ("m723__*.o", 63792),
        ("m724__*.o", 97520),
        ("m725__*.o", 70688),
        ("m726__*.o", 97520),
        ("m727__*.o", 49264),
        ("setplays.big", "stored"),
        ("script.bin", "stored"),
        ("event*_script.bin", "stored"),
    ],
    "fifa09demo": [
        ("m228__morph_target.o", "keep"),
        ("m228__*.o", 536496),
        ("m432__*.o", 313904),
        ("m495__*.o", 313904),
        ("m43__*.o", 19632),
        ("m44__*.o", 19632),
        ("m725__*.o", 70688),
        ("m726__*.o", 16496),
        ("m727__*.o", 11760),
        ("m728__*.o", 58704),
        ("setplays.big", "stored"),
        ("script.bin", "stored"),
        ("event*_script.bin", "stored"),
    ],
    "fifa09": [
        ("m222__*.o", 97360),
        ("m228__morph_target.o", "keep"),
        ("m228__*.o", 564704),
        ("m316__*.o", 26320),
        ("m432__*.o", 313904),
        ("m495__*.o", 313904),
        ("m43__*.o", 19632),
        ("m44__*.o", 19632),
        ("m725__*.o", 70688),
        ("m726__*.o", 16496),
        ("m727__*.o", 11760),
        ("m728__*.o", 58704),
        ("setplays.big", "stored"),
        ("script.bin", "stored"),
        ("event*_script.bin", "stored"),
    ],
    "fm09demo": [
        ("m222__*.o", 97360),
        ("m228__morph_target.o", "keep"),
        ("m228__*.o", 358976),
        ("m316__*.o", 25584),
        ("m376__*.o", 32384),
        ("m432__*.o", 313904),
        ("m495__*.o", 313904),
        ("m43__*.o", 19648),
        ("m44__*.o", 19920),
        ("m723__*.o", 38064),
        ("m725__*.o", 70688),
        ("m726__*.o", 16496),
        ("m727__*.o", 11760),
        ("m728__*.o", 58704),
        ("setplays.big", "stored"),
        ("script.bin", "stored"),
        ("event*_script.bin", "stored"),
    ],
    "fm09": [
        ("m222__*.o", 97360),
        ("m228__morph_target.o", "keep"),
        ("m228__*.o", 564704),
        ("m316__*.o", 26320),
        ("m376__*.o", 32384),
        ("m432__*.o", 313904),
        ("m495__*.o", 313904),
        ("m43__*.o", 19648),
        ("m44__*.o", 19920),
        ("m723__*.o", 38064),
        ("m725__*.o", 70688),
        ("m726__*.o", 16496),
        ("m727__*.o", 11760),
        ("m728__*.o", 58704),
        ("setplays.big", "stored"),
        ("script.bin", "stored"),
        ("event*_script.bin", "stored"),
    ],
    "fifa10demo": [
        ("m222__*.o", 97360),
        ("m228__morph_target.o", "keep"),
        ("m228__*.o", 564704),
        ("m316__*.o", 26816),
        ("m432__*.o", 313904),
        ("m43__*.o", 19632),
        ("m44__*.o", 19632),
        ("m723__*.o", 38976),
        ("m726__*.o", 16528),
        ("m727__*.o", 11776),
        ("m728__*.o", 58704),
        ("setplays.big", "stored"),
        ("script.bin", "stored"),
        ("event*_script.bin", "stored"),
    ],
    "fifa10": [
        ("m222__*.o", 97360),
        ("m228__morph_target.o", "keep"),
        ("m228__*.o", 564752),
        ("m316__*.o", 26832),
        ("m432__*.o", 314000),
        ("m495__*.o", 314000),
        ("m43__*.o", 18832),
        ("m44__*.o", 18912),
        ("m723__*.o", 38976),
        ("m726__*.o", 16528),
        ("m727__*.o", 12912),
        ("m728__*.o", 58704),
        ("setplays.big", "stored"),
        ("script.bin", "stored"),
        ("event*_script.bin", "stored"),
    ],
}
