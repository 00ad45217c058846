"""Widescreen sites and precision geometry in shard code. The interpreter
runs the widescreen cull hooks at the title's configured guest instructions
and the precision-geometry hooks after every load, store, ALU,
multiply/divide and COP2 transfer; a shard built for the same configuration
does the same through the callback table, so that its functions leave the
machine, the precision shadow and the hooks' state as interpreting them
would. The sites are known when the shard is built (they come from the
title's game.toml, whose hash names the shard's cache folder) and the words
at them cannot change while the shard runs (its CRC guards them), so each
site's hook is decided here; the margin is asked at run time.

A site whose hook the table does not carry as the interpreter runs it
(angle sites, whose counters differ, and local-viewport widths) and the
automatic hooks, which look at code outside the function, keep their
function interpreted."""

import tomllib

from emit_c import h

# The runtime keeps this many entries of each list and table.
SITE_CAP = 256
SIGNED_BOUND_CAP = 64
BACKDROP_CAP = 16
IMM_CAP = 8

LISTS = ("bias", "slti", "range", "bias_lower", "slti_lower", "negsub", "vxrange", "depth", "plane_nx",
         "xclip_load", "bltz", "bgez", "branch_keep", "clip_edge_x_load")

PGXP_PRELUDE = r"""
/* The precision-geometry hooks, from the table at overlay_init. */
static const psx_ovl_slot_fn* kg_pgxp; /* load, store, alu, muldiv, cop2 */
#define KG_PGXP_LOAD(c, w, a, v) \
    (kg_pgxp ? ((void (*)(CPUState*, uint32_t, uint32_t, uint32_t))kg_pgxp[0])((c), (w), (a), (v)) : (void)0)
#define KG_PGXP_STORE(c, w, a, v) \
    (kg_pgxp ? ((void (*)(CPUState*, uint32_t, uint32_t, uint32_t))kg_pgxp[1])((c), (w), (a), (v)) : (void)0)
#define KG_PGXP_ALU(c, w, v, x, y)                                                                         \
    (kg_pgxp ? ((void (*)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t))kg_pgxp[2])((c), (w), (v), (x), \
                                                                                       (y))                \
             : (void)0)
#define KG_PGXP_MULDIV(c, w, hi, lo, x, y)                                                               \
    (kg_pgxp ? ((void (*)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t))kg_pgxp[3])(      \
                   (c), (w), (hi), (lo), (x), (y))                                                       \
             : (void)0)
#define KG_PGXP_COP2(c, w, v, a) \
    (kg_pgxp ? ((void (*)(CPUState*, uint32_t, uint32_t, uint32_t))kg_pgxp[4])((c), (w), (v), (a)) : (void)0)
"""

WS_PRELUDE = r"""
/* The widescreen hooks through the table; a null slot answers as the
 * instruction itself would. */
static inline int kg_ws_m(void) {
    return kg_t->ws_x_margin ? ((int (*)(void))kg_t->ws_x_margin)() : 0;
}
/* The margin plus the activation guard pixels, 0 while not widening. */
static inline uint32_t kg_ws_act(int32_t guard) {
    const int64_t m = kg_ws_m();
    if (m <= 0) return 0;
    const int64_t s = m + guard;
    return (uint32_t)(s > 0x7FFFFFFF ? 0x7FFFFFFF : s);
}
static inline int kg_ws_mpos(void) {
    const int m = kg_ws_m();
    return m > 0 ? m : 0;
}
/* A taken branch at a branch-keep site falls through while widening. */
static inline int kg_ws_branch_keep(int taken) {
    return taken ? kg_ws_m() < 1 : 0;
}
static inline int32_t kg_ws_i32(psx_ovl_slot_fn f, int32_t x) {
    return f ? ((int32_t (*)(int32_t))f)(x) : x;
}
static inline uint32_t kg_ws_u32(psx_ovl_slot_fn f, uint32_t x) {
    return f ? ((uint32_t (*)(uint32_t))f)(x) : x;
}
static inline uint32_t kg_ws_keep(uint32_t vanilla, int result) {
    psx_ovl_slot_fn f = kg_t->ws_cull_keep_result;
    return f ? (uint32_t)((int (*)(int, int))f)((int)vanilla, result) : vanilla;
}
static inline uint32_t kg_ws_scale(uint32_t x, int32_t half_extent) {
    psx_ovl_slot_fn f = kg_t->ws_cull_scale;
    return f ? (uint32_t)((int32_t (*)(int32_t, int32_t))f)((int32_t)x, half_extent) : x;
}
static inline uint32_t kg_ws_cone(uint32_t pc, uint32_t vanilla, uint32_t object, int c1, int c2, int c3) {
    psx_ovl_slot_fn f = kg_t->ws_aspect_cone_result;
    return f ? (uint32_t)((int (*)(uint32_t, int, uint32_t, int, int, int))f)(pc, (int)vanilla, object, c1, c2, c3)
             : vanilla;
}
static inline int kg_ws_masked(uint32_t value, uint32_t mask, int vanilla) {
    psx_ovl_slot_fn f = kg_t->ws_masked_reject;
    return f ? ((int (*)(uint32_t, uint32_t))f)(value, mask) : vanilla;
}
static inline int kg_ws_nclip(uint32_t a, uint32_t w, uint32_t value, int vanilla) {
    psx_ovl_slot_fn f = kg_t->ws_nclip_branch;
    return f ? ((int (*)(uint32_t, uint32_t, uint32_t, int))f)(a, w, value, vanilla) : vanilla;
}
static inline uint32_t kg_ws_clip_edge(uint32_t x, int32_t width) {
    const int m = kg_ws_m();
    if (m <= 0) return x;
    if (x == 0) return 0u - (uint32_t)m;
    if ((int32_t)x == width) return (uint32_t)width + (uint32_t)m;
    return x;
}
"""


def _num(v, what):
    if isinstance(v, bool):
        raise ValueError("%s must be a number" % what)
    if isinstance(v, int):
        return v & 0xFFFFFFFF
    if isinstance(v, str):
        s = v.strip()
        try:
            return int(s[2:] if s[:2] in ("0x", "0X") else s, 16) & 0xFFFFFFFF
        except ValueError:
            pass
    raise ValueError("%s: %r is not a hexadecimal number" % (what, v))


def _list(t, key, what):
    v = t.get(key, [])
    if not isinstance(v, list):
        raise ValueError("%s must be a list" % what)
    return [_num(x, what) for x in v]


def _records(t, key):
    v = t.get(key, [])
    if not isinstance(v, list) or not all(isinstance(e, dict) for e in v):
        raise ValueError("[[%s]] must be a table array" % key)
    return v


class WsSites:
    """The widescreen sites of a title, as the runtime stores them."""

    def __init__(self):
        self.lists = {n: frozenset() for n in LISTS}
        self.keep = []     # (address, expected, result)
        self.scale = []    # (address, expected, operand, half_extent)
        self.masked = []   # (address, expected, mask)
        self.signed = []   # (address, expected)
        self.angle = []    # (address, expected)
        self.cone = []     # (address, expected, object, x, z, y registers)
        self.backdrop = frozenset()
        self.local_width = frozenset()
        self.activation_guard = 0
        self.clip_width = 320
        self.w_imms = [320, 321]
        self.auto_screen_x = False
        self.auto_backdrop = False
        self.precise_nclip = False

    @classmethod
    def from_toml(cls, path):
        try:
            with open(path, "rb") as f:
                doc = tomllib.load(f)
        except OSError as ex:
            raise ValueError("cannot read %s: %s" % (path, ex.strerror or ex))
        except tomllib.TOMLDecodeError as ex:
            raise ValueError("%s is not valid TOML: %s" % (path, ex))
        try:
            return cls._from_doc(doc)
        except (TypeError, AttributeError) as ex:
            raise ValueError("%s: a [widescreen] value has the wrong type (%s)" % (path, ex))

    @classmethod
    def _from_doc(cls, doc):
        s = cls()
        ws = doc.get("widescreen", {})
        cull = ws.get("cull", {})
        if not isinstance(ws, dict) or not isinstance(cull, dict):
            raise ValueError("[widescreen] and [widescreen.cull] must be tables")
        m = 0x1FFFFFFF
        s.lists = {n: frozenset(a & m for a in _list(cull, n + "_sites", "widescreen.cull.%s_sites" % n)[:SITE_CAP])
                   for n in LISTS}
        s.keep = [(_num(e.get("address"), "keep address") & m, _num(e.get("expected"), "keep expected"),
                   1 if int(e.get("result", 0)) else 0) for e in _records(cull, "keep")][:SITE_CAP]
        s.scale = [(_num(e.get("address"), "scale address") & m, _num(e.get("expected"), "scale expected"),
                    1 if e.get("operand") == "rt" else 0, int(e.get("half_extent", 0)))
                   for e in _records(cull, "scale")][:SITE_CAP]
        s.masked = [(_num(e.get("address"), "masked_reject address") & m,
                     _num(e.get("expected"), "masked_reject expected"),
                     _num(e.get("reject_mask"), "masked_reject reject_mask")) for e in _records(cull, "masked_reject")]
        s.masked = s.masked[:SITE_CAP]
        s.angle = [(_num(e.get("address"), "angle address") & m, _num(e.get("expected"), "angle expected"))
                   for e in _records(cull, "angle")][:SITE_CAP]
        cone = cull.get("aspect_cone", {})
        if isinstance(cone, dict):
            regs = [int(cone.get(k, 0)) & 31 for k in ("object_reg", "x_reg", "z_reg", "y_reg")]
            s.cone = [(_num(e.get("address"), "aspect_cone address") & m,
                       _num(e.get("expected"), "aspect_cone expected")) +
                      tuple(int(e.get(k, d)) & 31 for k, d in zip(("object_reg", "x_reg", "z_reg", "y_reg"), regs))
                      for e in _records(cone, "sites")][:SITE_CAP]
        s.signed = [(_num(e.get("address"), "signed_x_bound address") & m,
                     _num(e.get("expected"), "signed_x_bound expected"))
                    for e in _records(ws, "signed_x_bound")][:SIGNED_BOUND_CAP]
        bd = ws.get("backdrop", {})
        if isinstance(bd, dict):
            s.backdrop = frozenset(a & m for a in _list(bd, "x_sites", "widescreen.backdrop.x_sites")[:BACKDROP_CAP])
        net = doc.get("netplay", {})
        if isinstance(net, dict):
            s.local_width = frozenset(a & m for a in _list(net, "local_viewport_width_sites",
                                                           "netplay.local_viewport_width_sites"))
        s.activation_guard = min(max(int(cull.get("activation_guard_pixels", 0)), 0), 256)
        w_imms = _list(cull, "screen_w_imms", "widescreen.cull.screen_w_imms")
        if w_imms:
            s.w_imms = w_imms[:IMM_CAP]
        width = int(cull.get("clip_edge_width", 0))
        s.clip_width = width if width else (w_imms[0] if w_imms else 320)
        s.auto_screen_x = bool(cull.get("auto_screen_x", False))
        s.auto_backdrop = bool(cull.get("auto_backdrop", False))
        s.precise_nclip = bool(ws.get("precise_nclip", False))
        return s

    def has(self, name, a):
        return (a & 0x1FFFFFFF) in self.lists[name]

    @staticmethod
    def first(table, a, w):
        """The first entry (configuration order) at a for the word w."""
        p = a & 0x1FFFFFFF
        for e in table:
            if e[0] == p and e[1] == w:
                return e
        return None


class ShardHooks:
    """What a shard's code calls beyond the plain instruction: None and
    False build it exactly as without hooks."""

    def __init__(self, ws=None, precision=False):
        self.ws = ws
        self.pgxp = bool(precision)

    @property
    def active(self):
        return self.ws is not None or self.pgxp

    def prelude(self):
        return (PGXP_PRELUDE if self.pgxp else "") + (WS_PRELUDE if self.ws is not None else "")

    def init_lines(self):
        return ["    kg_pgxp = t->pgxp_hooks;"] if self.pgxp else []

    # ---- functions that stay interpreted ----

    def blocker(self, f):
        ws = self.ws
        if ws is None:
            return None
        for a in sorted(f.insns):
            ins = f.insns[a]
            op, w = ins.op, ins.word
            if op in (8, 9) and WsSites.first(ws.angle, a, w):
                return "an angle site at 0x%08X" % a
            if op == 0x23 and (a & 0x1FFFFFFF) in ws.local_width:
                return "a local-viewport width site at 0x%08X" % a
            if ws.auto_screen_x and ((op in (0x0A, 0x0B) and ins.imm in ws.w_imms) or (op == 1 and ins.rt == 0)):
                return "the automatic screen-x cull at 0x%08X" % a
            if ws.auto_backdrop and (op in (8, 9) or (op == 0 and (ins.funct & 0x3B) == 0x21)):
                return "the automatic backdrop hook at 0x%08X" % a
            if ins.always_taken():
                if ws.has("branch_keep", a) or (op == 1 and ws.precise_nclip):
                    return "an unconditional branch that a hook decides at 0x%08X" % a
        return None

    # ---- branches ----

    def branch_cond(self, em, ins, cond):
        ws = self.ws
        if ws is None:
            return cond
        a, op = ins.addr, ins.op
        rs = em.reg(ins.rs)
        if op == 1 and ins.rt == 0 and ws.has("bltz", a):
            cond = "(int32_t)%s < (int32_t)(0u - (uint32_t)kg_ws_m())" % rs
        elif op == 1 and ins.rt == 1 and ws.has("bgez", a):
            cond = "(int32_t)%s >= (int32_t)(0u - (uint32_t)kg_ws_mpos())" % rs
        if ws.has("branch_keep", a):
            cond = "kg_ws_branch_keep(%s)" % cond
        if op == 5:
            e = WsSites.first(ws.masked, a, ins.word)
            if e:
                cond = "kg_ws_masked(%s, %su, %s)" % (rs, hex(e[2]), cond)
        if op in (1, 6, 7) and ws.precise_nclip:
            cond = "kg_ws_nclip(%s, %s, %s, %s)" % (h(a), h(ins.word), rs, cond)
        return cond

    # ---- instructions ----

    def insn(self, em, ins, plain):
        """The instruction's lines with its hooks, or None for the plain ones
        (plain(ins) gives those)."""
        if not self.active or ins.word == 0 or not ins.valid():
            return None
        op, f = ins.op, ins.funct
        if op == 0:
            return self._special(em, ins, plain)
        if 0x08 <= op <= 0x0F:
            return self._immediate(em, ins, plain)
        if op == 0x10:
            return self._cop0(em, ins, plain)
        if op == 0x12:
            return self._cop2(em, ins, plain)
        if 0x20 <= op <= 0x26:
            return self._load(em, ins, plain)
        if op in (0x28, 0x29, 0x2A, 0x2B, 0x2E):
            return self._store(em, ins, plain)
        if op in (0x32, 0x3A):
            return self._cop2_memory(em, ins, plain)
        return None

    def _alu(self, em, ins, dest, expr, x, y, ws_lines=(), trap=None, pgxp_dest=None):
        """One ALU result: operands read first, the plain value, the
        widescreen rewrite, the register, then the precision hook."""
        body = ["    const uint32_t vs = %s, vt = %s;" % (em.reg(ins.rs), em.reg(ins.rt)),
                "    (void)vs;", "    (void)vt;"]
        if trap:
            body += ["    if (%s) {" % trap,
                     "        c->pc = %s; /* names the instruction in the report */" % h(ins.addr),
                     "        psx_arith_overflow(c);", "    }"]
        body.append("    uint32_t v = %s;" % expr)
        body += ["    " + s for s in ws_lines]
        body += ["    " + s for s in em.set_reg(dest, "v")]
        d = dest if pgxp_dest is None else pgxp_dest
        if self.pgxp and d != 0:
            body.append("    KG_PGXP_ALU(c, %s, v, %s, %s);" % (h(ins.word), x, y))
        return em.step(ins) + ["{"] + body + ["}"]

    def _special(self, em, ins, plain):
        f, a, ws = ins.funct, ins.addr, self.ws
        sh = ins.shamt
        shifts = {0x00: ("vt << %d" % sh, "vt", "%du" % sh), 0x02: ("vt >> %d" % sh, "vt", "%du" % sh),
                  0x03: ("(uint32_t)((int32_t)vt >> %d)" % sh, "vt", "%du" % sh),
                  0x04: ("vt << (vs & 31u)", "vt", "vs"), 0x06: ("vt >> (vs & 31u)", "vt", "vs"),
                  0x07: ("(uint32_t)((int32_t)vt >> (vs & 31u))", "vt", "vs")}
        regs = {0x21: "vs + vt", 0x23: "vs - vt", 0x24: "vs & vt", 0x25: "vs | vt", 0x26: "vs ^ vt",
                0x27: "~(vs | vt)", 0x20: "vs + vt", 0x22: "vs - vt"}
        traps = {0x20: "~(vs ^ vt) & (vs ^ (vs + vt)) & 0x80000000u",
                 0x22: "(vs ^ vt) & (vs ^ (vs - vt)) & 0x80000000u"}
        if f in shifts:
            if not self.pgxp:
                return None
            e, x, y = shifts[f]
            return self._alu(em, ins, ins.rd, e, x, y)
        if f in regs:
            lines = []
            if f in (0x22, 0x23) and ins.rs == 0 and ws is not None and ws.has("negsub", a):
                lines = ["v = 0u - ((uint32_t)kg_ws_m() + vt);"]
            elif not self.pgxp:
                return None
            return self._alu(em, ins, ins.rd, regs[f], "vs", "vt", lines, traps.get(f))
        if f in (0x2A, 0x2B):
            slt = f == 0x2A
            vanilla = "(int32_t)vs < (int32_t)vt ? 1u : 0u" if slt else "vs < vt ? 1u : 0u"
            lines = []
            sc = WsSites.first(ws.scale, a, ins.word) if ws else None
            cn = WsSites.first(ws.cone, a, ins.word) if ws and slt else None
            kp = WsSites.first(ws.keep, a, ins.word) if ws else None
            if sc:
                x = "kg_ws_scale(vs, %d)" % sc[3] if sc[2] == 0 else "vs"
                y = "kg_ws_scale(vt, %d)" % sc[3] if sc[2] == 1 else "vt"
                cmp_ = "(int32_t)x_ < (int32_t)y_" if slt else "x_ < y_"
                lines = ["{", "    const uint32_t x_ = %s, y_ = %s;" % (x, y),
                         "    v = %s ? 1u : 0u;" % cmp_, "}"]
            elif cn:
                lines = [self._cone(em, ins, cn)]
            elif kp:
                lines = ["v = kg_ws_keep(v, %d);" % kp[2]]
            elif not self.pgxp:
                return None
            return self._alu(em, ins, ins.rd, vanilla, "vs", "vt", lines)
        if not self.pgxp:
            return None
        base = plain(ins)
        W = h(ins.word)
        if f in (0x10, 0x12):
            if ins.rd == 0:
                return base
            src = "c->hi" if f == 0x10 else "c->lo"
            return base + ["KG_PGXP_ALU(c, %s, %s, %s, 0u);" % (W, src, src)]
        if f in (0x11, 0x13):
            src = "c->hi" if f == 0x11 else "c->lo"
            return base + ["KG_PGXP_ALU(c, %s, %s, %s, 0u);" % (W, src, src)]
        if 0x18 <= f <= 0x1B:
            assert base[-1] == "}"
            return base[:-1] + ["    KG_PGXP_MULDIV(c, %s, c->hi, c->lo, x, y);" % W, "}"]
        return None

    @staticmethod
    def _cone(em, ins, site):
        """The view-cone decision from the site's registers, read before the
        instruction writes its result."""
        _, _, obj, x, z, y = site
        return ("v = kg_ws_cone(%s, v, %s, (int16_t)%s, (int16_t)%s, (int16_t)%s);" %
                (h(ins.addr), em.reg(obj), em.reg(x), em.reg(z), em.reg(y)))

    def _immediate(self, em, ins, plain):
        op, a, ws, w = ins.op, ins.addr, self.ws, ins.word
        simm = "KG_SEXT16(%su)" % hex(ins.imm)
        zimm = "%su" % hex(ins.imm)
        lines = []
        if op in (0x08, 0x09):
            trap = "~(vs ^ %s) & (vs ^ (vs + %s)) & 0x80000000u" % (simm, simm) if op == 0x08 else None
            if ws is not None:
                if op == 0x09 and ins.rs == 0 and ins.rt != 0 and WsSites.first(ws.signed, a, w):
                    lines = ["v = (uint32_t)kg_ws_i32(kg_t->ws_screen_x_bound, (int32_t)%s);" % simm]
                elif ws.has("bias_lower", a):
                    lines = ["v -= kg_ws_act(%d);" % ws.activation_guard]
                elif ws.has("bias", a):
                    lines = ["v += kg_ws_act(%d);" % ws.activation_guard]
            if not lines and not self.pgxp:
                return None
            return self._alu(em, ins, ins.rt, "vs + %s" % simm, "vs", simm, lines, trap)
        if op in (0x0A, 0x0B):
            signed = op == 0x0A
            vanilla = ("(int32_t)vs < (int32_t)%s ? 1u : 0u" if signed else "vs < %s ? 1u : 0u") % simm
            if ws is not None:
                cn = WsSites.first(ws.cone, a, w) if signed else None
                kp = WsSites.first(ws.keep, a, w)
                if cn:
                    lines = [self._cone(em, ins, cn)]
                elif kp:
                    lines = ["v = kg_ws_keep(v, %d);" % kp[2]]
                elif ws.has("depth", a):
                    b = "kg_ws_i32(kg_t->ws_depth_bound, (int32_t)%s)" % simm
                    lines = ["v = %s ? 1u : 0u;" % ("(int32_t)vs < %s" % b if signed else "vs < (uint32_t)%s" % b)]
                elif signed and ws.has("slti_lower", a):
                    lines = ["v = (int32_t)vs < (int32_t)(%s - (uint32_t)kg_ws_m()) ? 1u : 0u;" % simm]
                elif signed and ws.has("slti", a):
                    lines = ["v = (int32_t)vs < (int32_t)(%s + (uint32_t)kg_ws_m()) ? 1u : 0u;" % simm]
                elif not signed and ws.has("vxrange", a):
                    lines = ["{", "    const int m_ = kg_ws_m();",
                             "    if (m_ <= 0) v = (uint32_t)(uint16_t)vs < %s ? 1u : 0u;" % simm,
                             "    else v = (uint32_t)(uint16_t)(vs + (uint32_t)m_) < %s + 2u * (uint32_t)m_ ? 1u : 0u;"
                             % simm, "}"]
                elif not signed and ws.has("range", a):
                    lines = ["v = vs < %s + 2u * kg_ws_act(%d) ? 1u : 0u;" % (simm, ws.activation_guard)]
            if not lines and not self.pgxp:
                return None
            return self._alu(em, ins, ins.rt, vanilla, "vs", simm, lines)
        if op in (0x0C, 0x0D, 0x0E):
            o = {0x0C: "&", 0x0D: "|", 0x0E: "^"}[op]
            if op == 0x0D and ws is not None and ins.rs == 0 and ins.rt != 0 and WsSites.first(ws.signed, a, w):
                lines = ["v = (uint32_t)kg_ws_i32(kg_t->ws_screen_x_bound, (int32_t)%s);" % zimm]
            if not lines and not self.pgxp:
                return None
            return self._alu(em, ins, ins.rt, "vs %s %s" % (o, zimm), "vs", zimm, lines)
        if op == 0x0F:
            if ws is not None and WsSites.first(ws.signed, a, w):
                lines = ["v = (uint32_t)kg_ws_i32(kg_t->ws_player_x_bound, (int32_t)v);"]
            if not lines and not self.pgxp:
                return None
            return self._alu(em, ins, ins.rt, h(ins.imm << 16), "0u", "0u", lines)
        return None

    def _cop0(self, em, ins, plain):
        base = plain(ins)
        if not self.pgxp or ins.rs not in (0, 2) or ins.rt == 0:
            return None
        assert base[-1] == "}"
        return base[:-1] + ["    KG_PGXP_ALU(c, %s, v, 0u, 0u);" % h(ins.word), "}"]

    def _cop2(self, em, ins, plain):
        if not self.pgxp:
            return None
        base = plain(ins)
        W = h(ins.word)
        if ins.rs & 0x10:
            return base + ["KG_PGXP_COP2(c, %s, 0u, 0u);" % W]
        if ins.rs in (0, 2):
            assert base[-1] == "}"
            return base[:-1] + ["    KG_PGXP_COP2(c, %s, v, 0u);" % W, "}"]
        return base + ["KG_PGXP_COP2(c, %s, %s, 0u);" % (W, em.reg(ins.rt))]

    def _cop2_memory(self, em, ins, plain):
        if not self.pgxp:
            return None
        addr = "%s + KG_SEXT16(%su)" % (em.reg(ins.rs), hex(ins.imm))
        W, pc = h(ins.word), h(ins.addr)
        if ins.op == 0x32:
            return em.step(ins) + ["{", "    const uint32_t ea = %s;" % addr, "    psx_gte_stall(c);",
                                   "    const uint32_t v = psx_cyc_lwc2_read(c, ea);",
                                   "    gte_write_data(c, %du, v);" % ins.rt,
                                   "    KG_PGXP_COP2(c, %s, v, ea);" % W, "}"]
        return em.step(ins) + ["{", "    const uint32_t ea = %s;" % addr, "    psx_gte_stall(c);",
                               "    if (ea & 3u) psx_unaligned_access(c, ea, %s);" % pc,
                               "    g_debug_last_store_pc = %s;" % pc,
                               "    const uint32_t v = gte_read_data(c, %du);" % ins.rt,
                               "    c->write_word(ea, v);",
                               "    gte_precision_store_word(ea, %du);" % ins.rt,
                               "    KG_PGXP_COP2(c, %s, v, ea);" % W, "}"]

    def _load(self, em, ins, plain):
        op, a, ws = ins.op, ins.addr, self.ws
        rewrite = []
        if ws is not None:
            if op in (0x21, 0x25, 0x23) and ws.has("clip_edge_x_load", a):
                rewrite = ["v = kg_ws_clip_edge(v, %d);" % ws.clip_width]
            if op == 0x23:
                if ws.has("plane_nx", a):
                    rewrite = ["v = kg_ws_u32(kg_t->ws_plane_nx, v);"]
                elif ws.has("xclip_load", a):
                    rewrite = ["v = kg_ws_u32(kg_t->ws_xclip_bound, v);"]
        if not rewrite and not self.pgxp:
            return None
        addr = "%s + KG_SEXT16(%su)" % (em.reg(ins.rs), hex(ins.imm))
        pc, srcm = h(a), "%su" % hex(1 << ins.rs)
        body = ["    const uint32_t ea = %s;" % addr]
        if op in (0x20, 0x24):
            body.append("    uint32_t v = psx_cyc_load_byte(c, ea, %du, %s) & 0xFFu;" % (ins.rt, srcm))
            if op == 0x20:
                body.append("    v = KG_SEXT8(v);")
        elif op in (0x21, 0x25):
            body += ["    if (ea & 1u) psx_unaligned_access(c, ea, %s);" % pc,
                     "    uint32_t v = psx_cyc_load_half(c, ea, %du, %s) & 0xFFFFu;" % (ins.rt, srcm)]
            if op == 0x21:
                body.append("    v = KG_SEXT16(v);")
        elif op == 0x23:
            body += ["    if (ea & 3u) psx_unaligned_access(c, ea, %s);" % pc,
                     "    uint32_t v = psx_cyc_load_word(c, ea, %du, %s);" % (ins.rt, srcm)]
        else:
            fn = "psx_lwl" if op == 0x22 else "psx_lwr"
            body.append("    uint32_t v = %s(c, ea, %s, %du, %s);" % (fn, em.reg(ins.rt), ins.rt, srcm))
        body += ["    " + s for s in rewrite]
        body += ["    " + s for s in em.set_reg(ins.rt, "v")]
        if self.pgxp:
            body.append("    KG_PGXP_LOAD(c, %s, ea, v);" % h(ins.word))
        return ["{"] + body + ["}"]

    def _store(self, em, ins, plain):
        op, a, ws = ins.op, ins.addr, self.ws
        backdrop = ws is not None and op == 0x29 and (a & 0x1FFFFFFF) in ws.backdrop
        if not backdrop and not self.pgxp:
            return None
        W, pc = h(ins.word), h(a)
        addr = "%s + KG_SEXT16(%su)" % (em.reg(ins.rs), hex(ins.imm))
        rt = em.reg(ins.rt)
        out = em.step(ins) + ["{", "    const uint32_t ea = %s;" % addr]
        if op in (0x2A, 0x2E):
            fn = "psx_swl" if op == 0x2A else "psx_swr"
            out += ["    g_debug_last_store_pc = %s;" % pc, "    %s(c, ea, %s);" % (fn, rt),
                    "    KG_PGXP_STORE(c, %s, ea, %s);" % (W, rt), "}"]
            return out
        fn, al = {0x28: ("write_byte", 0), 0x29: ("write_half", 1), 0x2B: ("write_word", 3)}[op]
        if al:
            out.append("    if (ea & %du) psx_unaligned_access(c, ea, %s);" % (al, pc))
        if op == 0x29:
            out.append("    uint32_t v = %s & 0xFFFFu;" % rt)
            if backdrop:
                out.append("    v = (uint32_t)kg_ws_i32(kg_t->ws_backdrop_x, (int32_t)(int16_t)v) & 0xFFFFu;")
            val, hook = "v", "v"
        else:
            val = rt if op == 0x2B else "%s & 0xFFu" % rt
            hook = rt
        out += ["    g_debug_last_store_pc = %s;" % pc, "    c->%s(ea, %s);" % (fn, val)]
        if self.pgxp:
            out.append("    KG_PGXP_STORE(c, %s, ea, %s);" % (W, hook))
        return out + ["}"]
