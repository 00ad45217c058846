"""MIPS R3000A instruction decoding for the generator: fields, instruction
classes, the registers each instruction names (for the cycle step mask) and
branch targets. Pure functions over 32-bit words."""

# Register roles of the cycle step mask: rs, rt, rd, r31.
R_S, R_T, R_D, R_31 = 1, 2, 4, 8

SPECIAL_ROLES = [
    R_T | R_D, 0, R_T | R_D, R_T | R_D, R_S | R_T | R_D, 0, R_S | R_T | R_D, R_S | R_T | R_D,
    R_S | R_D, R_S | R_D, 0, 0, 0, 0, 0, 0,
    R_D, R_S, R_D, R_S, 0, 0, 0, 0,
    R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, 0, 0, 0, 0,
    R_S | R_T | R_D, R_S | R_T | R_D, R_S | R_T | R_D, R_S | R_T | R_D,
    R_S | R_T | R_D, R_S | R_T | R_D, R_S | R_T | R_D, R_S | R_T | R_D,
    0, 0, R_S | R_T | R_D, R_S | R_T | R_D, 0, 0, 0, 0,
] + [0] * 16

OP_ROLES = [
    0, R_S, 0, R_31, R_S | R_T, R_S | R_T, R_S, R_S,
    R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, R_T,
] + [0] * 16 + [
    R_S, R_S, R_S, R_S, R_S, R_S, R_S, 0,
    R_S | R_T, R_S | R_T, R_S | R_T, R_S | R_T, 0, 0, R_S | R_T, 0,
] + [0] * 16

SPECIAL_OK = {0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x08, 0x09, 0x0C, 0x0D, 0x10, 0x11, 0x12,
              0x13, 0x18, 0x19, 0x1A, 0x1B, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
              0x2A, 0x2B}
PRIMARY_OK = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
              0x0F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x28, 0x29, 0x2A, 0x2B, 0x2E,
              0x32, 0x3A}


class Insn:
    """One decoded instruction at a guest address."""

    __slots__ = ("addr", "word", "op", "rs", "rt", "rd", "shamt", "funct", "imm", "simm")

    def __init__(self, addr, word):
        self.addr = addr
        self.word = word
        self.op = word >> 26
        self.rs = (word >> 21) & 31
        self.rt = (word >> 16) & 31
        self.rd = (word >> 11) & 31
        self.shamt = (word >> 6) & 31
        self.funct = word & 63
        self.imm = word & 0xFFFF
        self.simm = self.imm - 0x10000 if self.imm & 0x8000 else self.imm

    # --- classes -------------------------------------------------------
    def valid(self):
        op = self.op
        if op == 0:
            return self.funct in SPECIAL_OK
        if op == 1:
            return self.rt in (0, 1, 0x10, 0x11)
        if op == 0x10:  # COP0: MFC0, CFC0, MTC0, CTC0, RFE; any other encoding is a no-op
            return True
        if op == 0x12:  # COP2: moves and commands
            return bool(self.rs & 0x10) or self.rs in (0, 2, 4, 6)
        return op in PRIMARY_OK

    def is_cond_branch(self):
        return self.op in (1, 4, 5, 6, 7)

    def is_jump(self):  # J / JAL
        return self.op in (2, 3)

    def is_reg_jump(self):  # JR / JALR
        return self.op == 0 and self.funct in (8, 9)

    def is_control(self):
        return self.is_cond_branch() or self.is_jump() or self.is_reg_jump()

    def is_call(self):
        return self.op == 3 or (self.op == 0 and self.funct == 9)

    def is_load(self):
        return 0x20 <= self.op <= 0x26

    def always_taken(self):
        """`b` written as beq r,r or bgez $zero (bgezal $zero links, like a call)."""
        return (self.op == 4 and self.rs == self.rt) or (self.op == 1 and self.rt == 1 and self.rs == 0)

    def ends_flow(self):
        """No straight-line successor after the delay slot (J, JR, b) or at all (BREAK)."""
        return self.op == 2 or (self.op == 0 and self.funct in (8, 0x0D)) or self.always_taken()

    def branch_target(self):
        return (self.addr + 4 + (self.simm << 2)) & 0xFFFFFFFF

    def jump_target(self):
        return ((self.word & 0x3FFFFFF) << 2) | ((self.addr + 4) & 0xF0000000)

    def links(self):
        """Register written with the return address, or 0."""
        if self.op == 3:
            return 31
        if self.op == 1 and (self.rt & 0x10):
            return 31
        if self.op == 0 and self.funct == 9:
            return self.rd
        return 0

    def step_mask(self):
        roles = SPECIAL_ROLES[self.funct] if self.op == 0 else OP_ROLES[self.op]
        if self.op == 1 and (self.rt & 0x10):
            roles |= R_31
        m = 0
        if roles & R_S:
            m |= 1 << self.rs
        if roles & R_T:
            m |= 1 << self.rt
        if roles & R_D:
            m |= 1 << self.rd
        if roles & R_31:
            m |= 1 << 31
        return m

    def charged_by_step(self):
        """GPR loads charge their own issue cycle; everything else steps."""
        return not self.is_load()


def decode(addr, word):
    return Insn(addr & 0xFFFFFFFF, word & 0xFFFFFFFF)


_SPECIAL_NAMES = {0x00: "sll", 0x02: "srl", 0x03: "sra", 0x04: "sllv", 0x06: "srlv", 0x07: "srav",
                  0x08: "jr", 0x09: "jalr", 0x0C: "syscall", 0x0D: "break", 0x10: "mfhi",
                  0x11: "mthi", 0x12: "mflo", 0x13: "mtlo", 0x18: "mult", 0x19: "multu",
                  0x1A: "div", 0x1B: "divu", 0x20: "add", 0x21: "addu", 0x22: "sub",
                  0x23: "subu", 0x24: "and", 0x25: "or", 0x26: "xor", 0x27: "nor",
                  0x2A: "slt", 0x2B: "sltu"}
_PRIMARY_NAMES = {0x02: "j", 0x03: "jal", 0x04: "beq", 0x05: "bne", 0x06: "blez", 0x07: "bgtz",
                  0x08: "addi", 0x09: "addiu", 0x0A: "slti", 0x0B: "sltiu", 0x0C: "andi",
                  0x0D: "ori", 0x0E: "xori", 0x0F: "lui", 0x10: "cop0", 0x12: "cop2",
                  0x20: "lb", 0x21: "lh", 0x22: "lwl", 0x23: "lw", 0x24: "lbu", 0x25: "lhu",
                  0x26: "lwr", 0x28: "sb", 0x29: "sh", 0x2A: "swl", 0x2B: "sw", 0x2E: "swr",
                  0x32: "lwc2", 0x3A: "swc2"}


def mnemonic(insn):
    if insn.word == 0:
        return "nop"
    if insn.op == 0:
        return _SPECIAL_NAMES.get(insn.funct, "?")
    if insn.op == 1:
        return {0: "bltz", 1: "bgez", 0x10: "bltzal", 0x11: "bgezal"}.get(insn.rt, "?")
    return _PRIMARY_NAMES.get(insn.op, "?")
