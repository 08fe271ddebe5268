"""Decodes, with Debian's libzydis, an instruction capstone 4 cannot (AVX-512's broadcast forms,
such as vxorps (%rdi){1to4}), so that the rest of its function is read on: only what the reader
of code asks of it, its length, whether it can branch, and which registers it writes.

libzydis is called through ctypes, by the layout of Zydis 4.0's decoded records, which the
library's soname fixes; tests/instruments/reading/zydis_layout_test.py checks each offset against
Zydis's headers.
Without the library, such an instruction ends the decoding of its function, as before.
"""

import ctypes

LIBRARY = "libZydis.so.4.0"

# ZydisDecodedInstruction (328 bytes): the fields read, by offset.
INSTRUCTION_SIZE = 328
MNEMONIC = 4  # ZydisMnemonic, 4 bytes
LENGTH = 8  # ZyanU8
OPERAND_COUNT = 24  # ZyanU8: every operand, the hidden ones (flags, stack) included
CATEGORY = 92  # meta.category, ZydisInstructionCategory, 4 bytes
BRANCH_TYPE = 104  # meta.branch_type, ZydisBranchType, 4 bytes
# ZydisDecodedOperand (80 bytes), ZYDIS_MAX_OPERAND_COUNT of them.
OPERAND_SIZE = 80
MAX_OPERANDS = 10
OPERAND_ACTIONS = 8  # ZyanU8
OPERAND_TYPE = 32  # ZydisOperandType, 4 bytes
OPERAND_REGISTER = 40  # reg.value, ZydisRegister, 4 bytes
DECODER_SIZE = 20

MACHINE_MODE_LONG_64 = 0
STACK_WIDTH_64 = 2
OPERAND_TYPE_REGISTER = 1
WRITES = 0x2 | 0x8  # ZYDIS_OPERAND_ACTION_WRITE and _CONDWRITE
BRANCHING_CATEGORIES = {20, 28, 75, 96}  # CALL, COND_BR, RET, UNCOND_BR
BRANCH_TYPE_NONE = 0

# The largest x86 instruction.
LONGEST = 15


class Decoded:
    """An instruction that Zydis decoded and capstone could not, as much of a capstone
    instruction as the reader of code asks of one that does not branch: no operand it would read
    a value from, and the registers it writes, by names that a register id stands for here."""

    def __init__(self, address, size, mnemonic, written):
        self.address = address
        self.size = size
        self.mnemonic = mnemonic
        self.op_str = ""
        self.operands = []
        self.id = 0  # X86_INS_INVALID: no instruction the reader matches by id
        self._written = written

    def group(self, _):
        return False

    def regs_access(self):
        return [], list(range(len(self._written)))

    def reg_name(self, register):
        return self._written[register]


def _load():
    """The library with its functions' types and a decoder for x86-64, or None without it."""
    try:
        library = ctypes.CDLL(LIBRARY)
    except OSError:
        return None
    pointer, number = ctypes.c_void_p, ctypes.c_uint32
    library.ZydisDecoderInit.argtypes = [pointer, number, number]
    library.ZydisDecoderInit.restype = number
    library.ZydisDecoderDecodeFull.argtypes = [pointer, pointer, ctypes.c_size_t, pointer, pointer]
    library.ZydisDecoderDecodeFull.restype = number
    library.ZydisRegisterGetString.argtypes = [number]
    library.ZydisRegisterGetString.restype = ctypes.c_char_p
    library.ZydisMnemonicGetString.argtypes = [number]
    library.ZydisMnemonicGetString.restype = ctypes.c_char_p
    decoder = ctypes.create_string_buffer(DECODER_SIZE)
    status = library.ZydisDecoderInit(decoder, MACHINE_MODE_LONG_64, STACK_WIDTH_64)
    if status & 0x80000000:  # ZYAN_FAILED
        return None
    return library, decoder


# Loaded as this module is, once for the process: the library and its decoder hold nothing of any
# program read.
_LOADED = _load()


def available():
    return _LOADED is not None


def decode(code, address):
    """The instruction at the start of `code`, at address, or None where Zydis is not installed,
    cannot decode it, or finds that it can branch (a jump or call whose target this reading
    cannot give)."""
    loaded = _LOADED
    if loaded is None:
        return None
    library, decoder = loaded
    instruction = ctypes.create_string_buffer(INSTRUCTION_SIZE)
    operands = ctypes.create_string_buffer(OPERAND_SIZE * MAX_OPERANDS)
    code = bytes(code[:LONGEST])
    status = library.ZydisDecoderDecodeFull(decoder, code, len(code), instruction, operands)
    if status & 0x80000000:
        return None
    raw = instruction.raw

    def word(offset):
        return int.from_bytes(raw[offset : offset + 4], "little")

    if word(CATEGORY) in BRANCHING_CATEGORIES or word(BRANCH_TYPE) != BRANCH_TYPE_NONE:
        return None
    written = []
    for index in range(min(raw[OPERAND_COUNT], MAX_OPERANDS)):
        operand = operands.raw[index * OPERAND_SIZE : (index + 1) * OPERAND_SIZE]
        kind = int.from_bytes(operand[OPERAND_TYPE : OPERAND_TYPE + 4], "little")
        if kind == OPERAND_TYPE_REGISTER and operand[OPERAND_ACTIONS] & WRITES:
            register = int.from_bytes(operand[OPERAND_REGISTER : OPERAND_REGISTER + 4], "little")
            name = library.ZydisRegisterGetString(register)
            written.append(name.decode() if name else "")
    mnemonic = library.ZydisMnemonicGetString(word(MNEMONIC))
    return Decoded(address, raw[LENGTH], mnemonic.decode() if mnemonic else "", written)
