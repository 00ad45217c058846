"""The overlay code-generation configuration hash of a game.toml, the value
that names the tier folder of the overlay cache. It must equal what the
program computes after loading the same file (config/config_hash.cpp): the
same settings in the same order, FNV-1a over their little-endian words,
lists sorted and without repeats. Only the values are read here; the
program refuses a file it cannot load, so its checks are not repeated."""

import tomllib

MASK = 0xFFFFFFFF


def parse_hex(text, field):
    """strtoul(text, 16) as the configuration reader takes it: blanks, a
    sign, an optional 0x, the digits up to the first non-digit."""
    if not isinstance(text, str):
        raise ValueError("config field '%s': expected hex string, got %r" % (field, text))
    s = text.lstrip(" \t\n\r\f\v")
    neg = False
    if s[:1] in ("+", "-"):
        neg = s[0] == "-"
        s = s[1:]
    if s[:2].lower() == "0x" and len(s) > 2 and s[2] in "0123456789abcdefABCDEF":
        s = s[2:]
    digits = ""
    for ch in s:
        if ch not in "0123456789abcdefABCDEF":
            break
        digits += ch
    if not digits or int(digits, 16) > MASK:
        raise ValueError("config field '%s': expected hex string, got '%s' (stoul)" % (field, text))
    v = int(digits, 16)
    return (-v) & MASK if neg else v


def hex_list(table, key, field):
    v = table.get(key, [])
    if not isinstance(v, list):
        raise ValueError("config field '%s' must be an array" % field)
    return [parse_hex(e, field) for e in v]


class _Hash:
    def __init__(self):
        self.h = 0x811C9DC5

    def byte(self, b):
        self.h = ((self.h ^ b) * 0x01000193) & MASK

    def u32(self, v):
        v &= MASK
        for i in range(4):
            self.byte((v >> (8 * i)) & 0xFF)

    def label(self, s):
        for b in s.encode("ascii"):
            self.byte(b)
        self.byte(0)

    def words(self, name, values):
        self.label(name)
        vs = sorted(set(v & MASK for v in values))
        self.u32(len(vs))
        for v in vs:
            self.u32(v)

    def records(self, name, items, key=None):
        """Records in sorted order, every field a word, after their count."""
        self.label(name)
        self.u32(len(items))
        for s in sorted(items, key=key):
            for v in s:
                self.u32(v)


def _int(table, key, default=0):
    v = table.get(key, default)
    return int(v) & MASK if isinstance(v, int) and not isinstance(v, bool) else default


def _lenient_bool(table, key, default):
    v = table.get(key, default)
    return v if isinstance(v, bool) else default


CULL_LISTS = ["bias", "bias_lower", "range", "a1", "screen_x", "slti", "slti_lower", "bltz", "negsub", "vxrange",
              "depth", "plane_nx", "xclip_load", "nclip_keep", "nclip_exact", "branch_keep", "bgez",
              "clip_edge_x_load"]


def config_values(doc):
    """The settings of a parsed game.toml that enter the hash, with the
    defaults the program's loader gives them."""
    c = {}
    ws = doc.get("widescreen", {})
    cull = ws.get("cull", {})
    rov = doc.get("rovedeiler", {})
    net = doc.get("netplay", {})
    phys = 0x1FFFFFFF
    c["sprite_tag_funcs"] = hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs")
    c["mod_function_entry_funcs"] = hex_list(rov, "mod_function_entry_funcs", "rovedeiler.mod_function_entry_funcs")
    c["mod_instruction_sites"] = hex_list(rov, "mod_instruction_sites", "rovedeiler.mod_instruction_sites")
    for n in CULL_LISTS:
        c["cull_" + n] = hex_list(cull, n + "_sites", "widescreen.cull.%s_sites" % n)
    c["cull_clip_edge_width"] = _int(cull, "clip_edge_width")
    c["cull_w_imms"] = hex_list(cull, "screen_w_imms", "widescreen.cull.screen_w_imms") \
        if "screen_w_imms" in cull else [320, 321]
    c["cull_h_imms"] = hex_list(cull, "screen_h_imms", "widescreen.cull.screen_h_imms") \
        if "screen_h_imms" in cull else [224, 241]
    bd = ws.get("backdrop", {})
    c["backdrop_x"] = hex_list(bd, "x_sites", "widescreen.backdrop.x_sites")
    c["backdrop_unsquash"] = hex_list(bd, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs")
    c["local_viewport_width"] = hex_list(net, "local_viewport_width_sites", "netplay.local_viewport_width_sites")
    c["auto_screen_x"] = bool(cull.get("auto_screen_x", False))
    c["auto_backdrop"] = bool(cull.get("auto_backdrop", False))
    bg = ws.get("bg2d", {})
    c["bg2d_init_func"] = parse_hex(bg["init_func"], "widescreen.bg2d.init_func") if "init_func" in bg else 0
    c["cull_guard_pixels"] = _int(cull, "guard_pixels")
    c["cull_activation_guard_pixels"] = _int(cull, "activation_guard_pixels")

    def recs(table, key):
        v = table.get(key, [])
        return v if isinstance(v, list) else []

    def hx(e, key, field):
        return parse_hex(e.get(key), field)

    c["cull_masked_reject"] = [(hx(e, "address", "masked_reject.address"), hx(e, "expected", "masked_reject.expected"),
                                hx(e, "reject_mask", "masked_reject.reject_mask"))
                               for e in recs(cull, "masked_reject")]
    c["signed_x_bounds"] = [(hx(e, "address", "signed_x_bound.address"), hx(e, "expected", "signed_x_bound.expected"))
                            for e in recs(ws, "signed_x_bound")]
    c["cull_keep"] = [(hx(e, "address", "keep.address"), hx(e, "expected", "keep.expected"), _int(e, "result"))
                      for e in recs(cull, "keep")]
    c["cull_scale"] = [(hx(e, "address", "scale.address"), hx(e, "expected", "scale.expected"),
                        1 if e.get("operand") == "rt" else 0, _int(e, "half_extent")) for e in recs(cull, "scale")]
    c["cull_angle"] = [(hx(e, "address", "angle.address"), hx(e, "expected", "angle.expected"))
                       for e in recs(cull, "angle")]

    ac = cull.get("aspect_cone")
    cone = {"sites": [], "scalars": [0] * 8, "triples": [[0, 0, 0], [0, 0, 0], [0, 0, 0]]}
    if isinstance(ac, dict):
        forward = parse_hex(ac.get("forward_addr"), "widescreen.cull.aspect_cone.forward_addr")
        regs = [_int(ac, k) for k in ("object_reg", "x_reg", "z_reg", "y_reg")]
        cone["scalars"] = [forward, _int(ac, "object_type_offset")] + regs + \
            [_int(ac, "hysteresis_pixels"), _int(ac, "queue_reserve")]
        counts = [parse_hex(v, "aspect_cone.queue_count_addrs") for v in ac.get("queue_count_addrs", [0, 0, 0])] \
            if "queue_count_addrs" in ac else [0, 0, 0]
        caps = [min(int(v), MASK) for v in ac.get("queue_capacities", [0, 0, 0])]
        masks = [parse_hex(v, "aspect_cone.queue_type_masks") for v in ac["queue_type_masks"]] \
            if "queue_type_masks" in ac else [0, 0, 0]
        cone["triples"] = [counts, caps, masks]
        for e in recs(ac, "sites"):
            expected = hx(e, "expected", "aspect_cone.sites.expected")
            threshold = -1 if (expected & 0xFC0007FF) == 0x2A else expected & 0xFFFF
            if isinstance(e.get("cosine_threshold"), int) and not isinstance(e.get("cosine_threshold"), bool):
                threshold = e["cosine_threshold"]
            site_regs = [_int(e, k, regs[i]) for i, k in enumerate(("object_reg", "x_reg", "z_reg", "y_reg"))]
            cone["sites"].append((hx(e, "address", "aspect_cone.sites.address"), expected, threshold & MASK,
                                  *site_regs, 1 if _lenient_bool(e, "queue_guard", True) else 0))
    c["aspect_cone"] = cone

    c["instruction_patches"] = [(hx(e, "address", "rovedeiler.patch.address") & phys,
                                 hx(e, "expected", "rovedeiler.patch.expected"),
                                 hx(e, "replacement", "rovedeiler.patch.replacement")) for e in recs(rov, "patch")]
    c["load_charge_batch"] = bool(rov.get("load_charge_batch", False))
    funcs = hex_list(rov, "load_charge_batch_funcs", "rovedeiler.load_charge_batch_funcs")
    if not funcs and c["load_charge_batch"]:
        funcs = hex_list(rov, "hot_funcs", "rovedeiler.hot_funcs")
    c["load_charge_batch_funcs"] = funcs
    return c


def config_hash_of(c):
    h = _Hash()
    phys = 0x1FFFFFFF
    h.label("karvo-overlay-config-v1")
    h.words("sprite_tag_funcs", c["sprite_tag_funcs"])
    h.words("mod_function_entry_funcs", c["mod_function_entry_funcs"])
    if c["cull_masked_reject"]:
        h.records("cull_masked_reject", [(a & phys, e, m) for a, e, m in c["cull_masked_reject"]],
                  key=lambda s: s[0])
    if c["mod_instruction_sites"]:
        h.words("mod_instruction_sites", c["mod_instruction_sites"])
    h.words("cull_bias", c["cull_bias"])
    if c["cull_bias_lower"]:
        h.words("cull_bias_lower", c["cull_bias_lower"])
    for n in ("range", "a1", "screen_x", "slti", "slti_lower", "bltz", "negsub", "vxrange", "depth", "plane_nx",
              "xclip_load", "nclip_keep", "nclip_exact", "branch_keep"):
        h.words("cull_" + n, c["cull_" + n])
    h.words("cull_w_imms", c["cull_w_imms"])
    h.words("cull_h_imms", c["cull_h_imms"])
    h.words("backdrop_x", c["backdrop_x"])
    h.words("backdrop_unsquash", c["backdrop_unsquash"])
    if c["cull_bgez"]:
        h.words("cull_bgez", c["cull_bgez"])
    if c["cull_clip_edge_x_load"]:
        h.words("cull_clip_edge_x_load", c["cull_clip_edge_x_load"])
        w = c["cull_clip_edge_width"] or (c["cull_w_imms"][0] if c["cull_w_imms"] else 320)
        h.u32(w)
    if c["local_viewport_width"]:
        h.words("local_viewport_width", c["local_viewport_width"])

    h.label("flags")
    h.u32(1 if c["auto_screen_x"] else 0)
    h.u32(1 if c["auto_backdrop"] else 0)
    h.u32(c["bg2d_init_func"])
    h.u32(c["cull_guard_pixels"])
    h.u32(c["cull_activation_guard_pixels"])

    # Stable sorts by the program's keys: equal keys keep file order.
    h.records("signed_x_bounds", c["signed_x_bounds"])
    h.records("cull_keep", c["cull_keep"])
    if c["cull_scale"]:
        h.records("cull_scale", c["cull_scale"], key=lambda s: s[0])
    h.records("cull_angle", c["cull_angle"])
    cone = c["aspect_cone"]
    h.records("aspect_cone", cone["sites"], key=lambda s: (s[0], s[1]))
    for v in cone["scalars"]:
        h.u32(v)
    for triple in cone["triples"]:
        for v in triple:
            h.u32(v)

    h.records("instruction_patches", c["instruction_patches"])
    h.label("load_charge_batch")
    h.u32(1 if c["load_charge_batch"] else 0)
    funcs = sorted(c["load_charge_batch_funcs"])
    h.u32(len(funcs))
    for v in funcs:
        h.u32(v)
    return h.h


def read_game_toml(path):
    try:
        with open(path, "rb") as f:
            return tomllib.load(f)
    except OSError as ex:
        raise ValueError("cannot read %s: %s" % (path, ex.strerror or ex))
    except tomllib.TOMLDecodeError as ex:
        raise ValueError("%s is not valid TOML: %s" % (path, ex))


def game_id(doc):
    g = doc.get("game", doc.get("program", {}))
    v = g.get("id", "") if isinstance(g, dict) else ""
    return v if isinstance(v, str) else ""


def config_hash(path, doc=None):
    """The hash of the game.toml at path; doc, when given, is that file
    already parsed."""
    if doc is None:
        doc = read_game_toml(path)
    try:
        return config_hash_of(config_values(doc))
    except (TypeError, AttributeError, KeyError) as ex:
        raise ValueError("%s: a value that enters the overlay configuration hash has the wrong type (%s)" % (path, ex))
