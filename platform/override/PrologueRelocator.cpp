/*
 * Decodes whole instructions from a function's start until they cover the patch, then emits each
 * again for its new address. These are two passes, because a branch can be judged only once the
 * end of the moved range is known. Relative calls and branches go through a full 8-byte address,
 * so their targets may lie anywhere; RIP-relative operands get a new 32-bit displacement; other
 * instructions are copied byte for byte.
 */
#include "override/PrologueRelocator.h"

#include <capstone/capstone.h>

#include <cstring>
#include <limits>
#include <memory>

#include "override/OverrideFunction.h"

namespace override {

namespace {

// Longest x86 instruction: how far the decoder may look past what it has consumed.
constexpr std::size_t kMaxInstructionLength = 15;

void appendBytes(std::vector<std::uint8_t>& code, std::initializer_list<std::uint8_t> bytes) {
  code.insert(code.end(), bytes.begin(), bytes.end());
}

void appendAddress(std::vector<std::uint8_t>& code, std::uintptr_t address) {
  std::uint8_t bytes[sizeof address];
  std::memcpy(bytes, &address, sizeof address);
  code.insert(code.end(), bytes, bytes + sizeof address);
}

bool inGroup(const cs_insn& instruction, cs_group_type group) {
  const cs_detail& detail = *instruction.detail;
  for (std::uint8_t index = 0; index < detail.groups_count; ++index) {
    if (detail.groups[index] == group) return true;
  }
  return false;
}

// Control does not continue to the next instruction: what follows may not belong to the function.
bool endsFlow(const cs_insn& instruction) {
  switch (instruction.id) {
    case X86_INS_JMP:
    case X86_INS_LJMP:
    case X86_INS_RET:
    case X86_INS_RETF:
    case X86_INS_IRET:
    case X86_INS_IRETD:
    case X86_INS_IRETQ:
    case X86_INS_INT3:
    case X86_INS_UD0:
    case X86_INS_UD2:
    case X86_INS_HLT:
      return true;
    default:
      return false;
  }
}

// Owns one Capstone session; `open` is true only if the detail option was accepted too, as the
// relocation reads `detail` throughout. The destructor tests `handle` instead, so a session whose
// option call failed is still closed.
struct CapstoneHandle {
  csh handle = 0;
  bool open = false;
  CapstoneHandle() {
    open = cs_open(CS_ARCH_X86, CS_MODE_64, &handle) == CS_ERR_OK &&
           cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON) == CS_ERR_OK;
  }
  ~CapstoneHandle() {
    if (handle) cs_close(&handle);
  }
};

// Appends one decoded instruction rewritten for `newAddress`; an OverrideError.
int appendRelocated(std::vector<std::uint8_t>& code, const cs_insn& instruction, std::uintptr_t newAddress,
                    std::uintptr_t movedStart, std::uintptr_t movedEnd) {
  const cs_x86& x86 = instruction.detail->x86;
  if (inGroup(instruction, CS_GRP_BRANCH_RELATIVE)) {
    if (x86.op_count != 1 || x86.operands[0].type != X86_OP_IMM) return kOverrideErrorUnmovable;
    // Capstone gives a relative branch's immediate as the absolute target, computed from the
    // original address passed to the decoder.
    const auto target = static_cast<std::uintptr_t>(x86.operands[0].imm);
    // The patch overwrites these bytes, so the instruction the branch meant is no longer there.
    if (target >= movedStart && target < movedEnd) return kOverrideErrorBranchIntoPatch;
    if (instruction.id == X86_INS_CALL) {
      // call [rip+2]; jmp over the address; the address. The callee returns into the trampoline.
      appendBytes(code, {0xFF, 0x15, 0x02, 0x00, 0x00, 0x00, 0xEB, 0x08});
      // The address must follow directly: the call reads it 2 bytes past its own end, and on
      // return the EB 08 there skips these 8 bytes.
      appendAddress(code, target);
      return kOverrideSuccess;
    }
    if (instruction.id == X86_INS_JMP) {
      appendAbsoluteJump(code, target);
      return kOverrideSuccess;
    }
    // Jcc: the inverted condition jumps over an absolute jump to the target.
    std::uint8_t condition = 0;
    if (x86.opcode[0] >= 0x70 && x86.opcode[0] <= 0x7F) {
      condition = x86.opcode[0] & 0x0F;
    } else if (x86.opcode[0] == 0x0F && x86.opcode[1] >= 0x80 && x86.opcode[1] <= 0x8F) {
      condition = x86.opcode[1] & 0x0F;
    } else {
      return kOverrideErrorUnmovable;  // loop, jrcxz, xbegin: no inverted form
    }
    // Condition codes come in pairs that differ in the lowest bit, so XOR 1 inverts them. A je,
    // whether 74 or 0F 84, has condition 4 and becomes 75 0E: a jne over the 14-byte jump.
    appendBytes(code, {static_cast<std::uint8_t>(0x70 | (condition ^ 1)), kAbsoluteJumpLength});
    appendAbsoluteJump(code, target);
    return kOverrideSuccess;
  }

  std::uint8_t bytes[kMaxInstructionLength];
  std::memcpy(bytes, instruction.bytes, instruction.size);
  for (std::uint8_t index = 0; index < x86.op_count; ++index) {
    const cs_x86_op& operand = x86.operands[index];
    if (operand.type != X86_OP_MEM || operand.mem.base != X86_REG_RIP) continue;
    // Only a 4-byte displacement at a known place in the instruction can be rewritten.
    if (x86.encoding.disp_size != 4 || x86.encoding.disp_offset == 0) return kOverrideErrorUnmovable;
    const auto target = static_cast<std::int64_t>(instruction.address + instruction.size) + operand.mem.disp;
    // Both displacements count from the end of the instruction, whose length stays the same. A
    // 7-byte instruction at 0x1000 with displacement 0x100 refers to 0x1107; moved to 0x3000 it
    // needs 0x1107 - 0x3007 = -0x1F00.
    const std::int64_t displacement = target - static_cast<std::int64_t>(newAddress + instruction.size);
    if (displacement < std::numeric_limits<std::int32_t>::min() ||
        displacement > std::numeric_limits<std::int32_t>::max()) {
      return kOverrideErrorOutOfRange;
    }
    const auto displacement32 = static_cast<std::int32_t>(displacement);
    std::memcpy(bytes + x86.encoding.disp_offset, &displacement32, sizeof displacement32);
  }
  code.insert(code.end(), bytes, bytes + instruction.size);
  return kOverrideSuccess;
}

}  // namespace

// This form needs no register and changes no flags, so whatever the surrounding code holds there
// survives the jump.
void appendAbsoluteJump(std::vector<std::uint8_t>& code, std::uintptr_t target) {
  appendBytes(code, {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00});
  appendAddress(code, target);
}

RelocatedPrologue PrologueRelocator::relocate(const std::uint8_t* function, std::uintptr_t trampolineAddress,
                                              std::size_t patchLength) {
  RelocatedPrologue result;
  CapstoneHandle capstone;
  if (!capstone.open) {
    result.error = kOverrideErrorUndecodable;
    return result;
  }
  // Allocated after the detail option is on, since cs_malloc reserves room for the detail only
  // then.
  std::unique_ptr<cs_insn, void (*)(cs_insn*)> instruction(cs_malloc(capstone.handle),
                                                           [](cs_insn* i) { cs_free(i, 1); });
  const auto start = reinterpret_cast<std::uintptr_t>(function);

  // Measure first: a moved branch is checked against the whole moved range.
  std::vector<cs_insn> moved;
  // The decoder reuses one instruction and one detail for each step, so both are copied. The
  // copied instructions still point at the reused detail until the second pass sets their
  // pointers.
  std::vector<cs_detail> details;
  moved.reserve(8);
  details.reserve(8);
  const std::uint8_t* cursor = function;
  std::uint64_t address = start;
  // Stops at the first instruction boundary at or past the patch: instructions of 1, 3 and 4 bytes
  // give a movedLength of 8 for a 5-byte patch.
  while (result.movedLength < patchLength) {
    std::size_t window = kMaxInstructionLength;
    if (!cs_disasm_iter(capstone.handle, &cursor, &window, &address, instruction.get())) {
      result.error = kOverrideErrorUndecodable;
      return result;
    }
    result.movedLength += instruction->size;
    // An instruction that ends the flow is accepted if it completes the patch: for 5 bytes, a
    // leading 5-byte jmp can be moved, while a leading 1-byte ret is refused.
    if (endsFlow(*instruction) && result.movedLength < patchLength) {
      result.error = kOverrideErrorFunctionTooShort;
      return result;
    }
    details.push_back(*instruction->detail);
    moved.push_back(*instruction);
  }

  for (std::size_t index = 0; index < moved.size(); ++index) {
    // Done after `details` has stopped growing, as growth could move its elements and leave the
    // pointers dangling.
    moved[index].detail = &details[index];
    // Emitted code can be longer than its source (a 5-byte call becomes 16 bytes), so the address
    // follows from the output so far, not from the original offset.
    const std::uintptr_t newAddress = trampolineAddress + result.code.size();
    result.error = appendRelocated(result.code, moved[index], newAddress, start, start + result.movedLength);
    if (result.error != kOverrideSuccess) {
      result.code.clear();
      return result;
    }
  }
  // After a final jmp or ret, control would not reach a jump back.
  if (!endsFlow(moved.back())) appendAbsoluteJump(result.code, start + result.movedLength);
  return result;
}

}  // namespace override
